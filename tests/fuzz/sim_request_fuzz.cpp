// The simulated controller's side of the line, as vantrel-sim runs it on whatever arrives: any
// bytes as one request frame, or a body framed here with its right block check so that the
// mutations reach past the check; and any byte stream cut into pieces where the input says.
// Promises: a reply is a well-formed frame (ACK, '0', upper-case hex pairs, the block check over
// the characters after ACK, EOT) or nothing, and nothing exactly when the frame is counted
// malformed; a frame that does not run STX to ETX with its own block check right gets no reply;
// a read's reply holds the bytes asked for as the memory holds them and changes nothing; a write
// or a bit request changes only the bytes it addresses, and a malformed frame nothing; a stream
// gives the same frames, replies and memory however it is cut, each frame a piece of the stream
// in order; a request has a meaning exactly when the controller is asked to describe.
//
// The first byte picks how the rest is taken: 'f' a frame, 'b' a body to frame, 's' a stream
// (any other byte picks one by its value); the second byte's low bit turns describing on.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "protocol/constants.h"
#include "sim/model/controller.h"
#include "sim/model/memory.h"

namespace {

using vantrel::fuzz::FuzzInput;
using vantrel::sim::Controller;
using vantrel::sim::Handled;
using vantrel::sim::Memory;

// A cut stream is compared with the same bytes in one piece: a bound on the frames it holds.
constexpr int kMaxStream = 512;

// A read of up to 64 KiB is answered with twice as many characters, each checked here: inputs
// that may ask for more than 1 KiB are skipped so that the fuzzer keeps its pace (a short read
// at the top of the memory still wraps past its end). The count's high byte follows "rM" and
// the address.
bool AsksForMuch(const QByteArray &bytes) {
  for (int at = bytes.indexOf("rM"); at >= 0 && at + 7 < bytes.size();
       at = bytes.indexOf("rM", at + 1)) {
    const QByteArray high = bytes.mid(at + 6, 2);
    bool hex = false;
    if (high.toInt(&hex, 16) >= 0x04 && hex) return true;
  }
  return false;
}

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The two characters of the low byte of the sum of bytes first .. last.
QByteArray CheckOver(const QByteArray &bytes, int first, int last) {
  unsigned sum = 0;
  for (int i = first; i <= last; ++i) sum += static_cast<unsigned char>(bytes[i]);
  return QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0');
}

bool WellFormedReply(const QByteArray &reply) {
  const int n = reply.size();
  if (n < vantrel::kReplyOverhead || (n - vantrel::kReplyOverhead) % 2 != 0) return false;
  if (reply[0] != vantrel::kAck || reply[1] != '0' || reply[n - 1] != vantrel::kEot) return false;
  for (int i = 2; i < n - 1; ++i) {
    if (!IsUpperHex(reply[i])) return false;
  }
  return reply.mid(n - 3, 2) == CheckOver(reply, 1, n - 4);
}

// STX .. ETX around at least a command, with the block check over the characters between.
bool CheckRight(const QByteArray &frame) {
  const int n = frame.size();
  return n >= 5 && frame[0] == vantrel::kStx && frame[n - 1] == vantrel::kEtx &&
         frame.mid(n - 3, 2) == CheckOver(frame, 1, n - 4);
}

int Nibble(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}
// A byte of hex characters at; only for frames the controller took and its replies, whose
// fields are upper-case hex.
int ByteAt(const QByteArray &frame, int at) {
  return Nibble(frame[at]) << 4 | Nibble(frame[at + 1]);
}
// Addresses and masks go low byte first, byte counts high byte first.
int LowFirstAt(const QByteArray &frame, int at) {
  return ByteAt(frame, at) | ByteAt(frame, at + 2) << 8;
}
int HighFirstAt(const QByteArray &frame, int at) {
  return ByteAt(frame, at) << 8 | ByteAt(frame, at + 2);
}

// Every byte not in [first, first + count) of the 64 KiB space is as it was.
bool OnlyChanged(const Memory &before, const Memory &after, std::uint32_t first,
                 std::uint32_t count) {
  if (std::memcmp(&before, &after, sizeof(Memory)) == 0) return true;
  for (std::uint32_t a = 0; a < 0x10000; ++a) {
    const bool named = ((a - first) & 0xFFFF) < count;
    if (!named && before.Byte(a) != after.Byte(a)) return false;
  }
  return true;
}

bool Same(const Memory &a, const Memory &b) {
  return std::memcmp(&a, &b, sizeof(Memory)) == 0;
}

// Every byte a value of its own, so that a read from the wrong place or a stray write shows.
const Memory &Baseline() {
  static const Memory memory = [] {
    Memory m;
    for (std::uint32_t a = 0; a < 0x10000; ++a) {
      m.SetByte(a, static_cast<std::uint8_t>((a * 31 + 7) ^ (a >> 8)));
    }
    return m;
  }();
  return memory;
}

void CheckHandled(const Handled &handled, bool describe) {
  FUZZ_REQUIRE(handled.malformed == handled.reply.isEmpty());
  FUZZ_REQUIRE(handled.reply.isEmpty() || WellFormedReply(handled.reply));
  FUZZ_REQUIRE(describe != handled.meaning.isEmpty());
}

void OneFrame(const QByteArray &frame, bool describe) {
  static Memory memory;
  memory = Baseline();
  Controller controller(memory, describe);
  const Handled handled = controller.Handle(frame);
  CheckHandled(handled, describe);
  FUZZ_REQUIRE(handled.request == frame);
  FUZZ_REQUIRE(controller.counters().requests == 1);
  FUZZ_REQUIRE(controller.counters().malformed == (handled.malformed ? 1 : 0));
  if (!CheckRight(frame)) FUZZ_REQUIRE(handled.malformed);
  if (handled.malformed) {
    FUZZ_REQUIRE(Same(memory, Baseline()));
    return;
  }
  const Memory &before = Baseline();
  const auto address = static_cast<std::uint32_t>(LowFirstAt(frame, 3));
  switch (frame[1]) {
    case vantrel::kCmdRead: {
      const int count = HighFirstAt(frame, 7);
      FUZZ_REQUIRE(handled.reply.size() == vantrel::kReplyOverhead + 2 * count);
      for (int i = 0; i < count; ++i) {
        FUZZ_REQUIRE(ByteAt(handled.reply, vantrel::kReplyDataPos + 2 * i) ==
                     before.Byte(address + static_cast<std::uint32_t>(i)));
      }
      FUZZ_REQUIRE(Same(memory, before));
      break;
    }
    case vantrel::kCmdWrite: {
      const int count = HighFirstAt(frame, 7);
      FUZZ_REQUIRE(handled.reply.size() == vantrel::kReplyOverhead);
      for (int i = 0; i < count; ++i) {
        FUZZ_REQUIRE(memory.Byte(address + static_cast<std::uint32_t>(i)) ==
                     ByteAt(frame, 11 + 2 * i));
      }
      FUZZ_REQUIRE(OnlyChanged(before, memory, address, static_cast<std::uint32_t>(count)));
      break;
    }
    case vantrel::kCmdBitOn:
    case vantrel::kCmdBitOff: {
      // o sets the mask's bits; n clears the bits outside it (its mask names every bit but the
      // one to clear).
      const auto mask = static_cast<std::uint16_t>(LowFirstAt(frame, 9));
      const std::uint16_t old = before.Word(address);
      const std::uint16_t now = memory.Word(address);
      FUZZ_REQUIRE(handled.reply.size() == vantrel::kReplyOverhead);
      if (frame[1] == vantrel::kCmdBitOn) {
        FUZZ_REQUIRE((now & mask) == mask && (now & ~mask & 0xFFFF) == (old & ~mask & 0xFFFF));
      } else {
        FUZZ_REQUIRE((now & ~mask & 0xFFFF) == 0 && (now & mask) == (old & mask));
      }
      FUZZ_REQUIRE(OnlyChanged(before, memory, address, 2));
      break;
    }
    default:
      FUZZ_REQUIRE(false);  // a command the protocol does not have was answered
  }
}

struct Seen {
  QByteArray request;
  QByteArray reply;
  QString meaning;
  bool malformed;
  bool operator==(const Seen &o) const {
    return request == o.request && reply == o.reply && meaning == o.meaning &&
           malformed == o.malformed;
  }
};

void Collect(const std::vector<Handled> &handled, std::vector<Seen> &seen) {
  for (const Handled &h : handled) seen.push_back({h.request, h.reply, h.meaning, h.malformed});
}

void Stream(FuzzInput &in, bool describe) {
  std::uint32_t cuts = in.U32();
  const int longest = 1 + static_cast<int>(cuts % 64);
  const QByteArray stream = in.Rest().left(kMaxStream);

  static Memory wholeMemory;
  static Memory cutMemory;
  wholeMemory = Baseline();
  cutMemory = Baseline();
  Controller whole(wholeMemory, describe);
  Controller cut(cutMemory, describe);

  std::vector<Seen> inOne;
  Collect(whole.Receive(stream), inOne);
  std::vector<Seen> inPieces;
  for (int at = 0; at < stream.size();) {
    cuts = cuts * 1664525u + 1013904223u;  // the points the input picks, spread by a small LCG
    int piece = static_cast<int>((cuts >> 16) % static_cast<unsigned>(longest + 1));
    if (piece == 0) {
      Collect(cut.Receive(QByteArray()), inPieces);  // a wakeup with nothing read
      piece = 1;
    }
    piece = std::min(piece, static_cast<int>(stream.size()) - at);
    Collect(cut.Receive(QByteArray::fromRawData(stream.constData() + at, piece)), inPieces);
    at += piece;
  }

  FUZZ_REQUIRE(inOne == inPieces);
  FUZZ_REQUIRE(Same(wholeMemory, cutMemory));
  FUZZ_REQUIRE(whole.counters().requests == cut.counters().requests);
  FUZZ_REQUIRE(whole.counters().malformed == cut.counters().malformed);
  FUZZ_REQUIRE(whole.counters().requests == static_cast<long>(inOne.size()));
  int from = 0;
  for (const Seen &seen : inOne) {
    const Handled handled{seen.request, seen.reply, seen.meaning, seen.malformed};
    CheckHandled(handled, describe);
    FUZZ_REQUIRE(!seen.request.isEmpty() && seen.request[0] == vantrel::kStx);
    const int at = stream.indexOf(seen.request, from);
    FUZZ_REQUIRE(at >= from);
    from = at + seen.request.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzInput in(data, size);
  const char modes[] = {'f', 'b', 's'};
  char mode = static_cast<char>(in.U8());
  if (std::memchr(modes, mode, sizeof modes) == nullptr) {
    mode = modes[static_cast<unsigned char>(mode) % sizeof modes];
  }
  const bool describe = in.Bool();
  if (AsksForMuch(
          QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size)))) {
    return 0;
  }
  if (mode == 's') {
    Stream(in, describe);
  } else if (mode == 'b') {
    const QByteArray body = in.Rest();
    OneFrame(QByteArray(1, vantrel::kStx) + body + CheckOver(body, 0, body.size() - 1) +
                 QByteArray(1, vantrel::kEtx),
             describe);
  } else {
    OneFrame(in.Rest(), describe);
  }
  return 0;
}
