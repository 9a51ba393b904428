// The polling pair under any settings and any replies: the host's settings, its cyclic
// variables, a few queued writes and one-shot reads, then polling steps each answered by the
// controller model (the good reply to the actual request), by that reply with one byte, its
// length or its block check spoiled, by nothing, or by raw bytes. Checked: every frame handed
// out is consistent (requestLen, replyLen, the data inside the reply) and a request the
// controller accepts; DataCom's result is 1 for the good reply, otherwise 0 or the abandoned
// request's base (bad reply, no reply, wrong length: what this reply is) plus its kind, and 0
// exactly while the failures stay within maxRetries; a request that is to be sent again comes
// again unchanged; with nothing outstanding DataCom gives -1; callbacks run inside the polling
// pair with status 1 or 2 for requests this input queued; after a good read the image holds the
// controller's values, after an acknowledged write the controller holds what was written, and
// so does the image unless the host wrote it meanwhile.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "driver_steps.h"
#include "fuzz_input.h"
#include "protocol/area.h"
#include "sim/model/controller.h"
#include "sim/model/memory.h"
#include "vantrel.h"

namespace {

using vantrel::fuzz::FuzzInput;

const QString kTen[] = {"T", "C", "P", "M", "K", "L", "F", "D", "TV", "CV"};
const QString kOthers[] = {"X", "", "d", "TVX", "t", " D"};
// The driver keeps an image per station number it sees (some 24 KiB each, for as long as it is
// loaded): a small set of stations keeps the memory bounded over millions of inputs.
const int kStations[] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, INT32_MIN, INT32_MAX};

// The ten names mostly, now and then another.
QString AnyArea(FuzzInput &in) {
  const int how = in.U8() % 8;
  if (how < 6) return in.Pick(kTen);
  if (how == 6) return in.Pick(kOthers);
  return in.Text(3);
}

// Characters of requests and replies per input.
constexpr int kLineBudget = 1 << 16;

int SmallOrAny(FuzzInput &in, int min, int max) {
  return in.U8() % 4 == 0 ? in.AnyInt32() : in.Int(min, max);
}

// What the callback may see, and whether it is called where the driver says it is.
struct Events {
  bool inDriver = false;  // inside ComCommunication or DataCom
  bool draining = false;  // leftovers of the previous input
  int tag = 0;
  std::vector<std::pair<int, int>> queued;  // (kind, varId) this input queued
} events;

void OnDriverEvent(int tag, int kind, int varId, int status) {
  FUZZ_REQUIRE(status == vantrel::kStatusDone || status == vantrel::kStatusAbandoned);
  FUZZ_REQUIRE(events.inDriver);
  FUZZ_REQUIRE(tag == events.tag);
  if (events.draining) return;
  bool known = false;
  for (const auto &pair : events.queued) known = known || pair == std::pair{kind, varId};
  FUZZ_REQUIRE(known);
}

ComFrame *Next() {
  return vantrel::fuzz::NextFrame(events.inDriver);
}

int Judge(QByteArray reply) {
  return vantrel::fuzz::JudgeReply(std::move(reply), events.inDriver);
}

// A fresh record, no cyclic list, and whatever the last input left queued or outstanding
// abandoned at its first failure.
void Reset(ComInfo &info) {
  info = ComInfo{};
  SetComInfo(&info);
  RegistCallBackFuncIntf(OnDriverEvent, 0);
  QList<VarConfig> none;
  ReCreatReadVarList(&none);
  events.tag = 0;
  events.draining = true;
  vantrel::fuzz::DrainQueues(events.inDriver);
  events.draining = false;
  events.queued.clear();
}

// After a good reply to a read block: its elements inside the area read as the controller's.
void CheckReadInImage(const VarInfo &block, const vantrel::sim::Memory &memory) {
  const auto area = vantrel::FindArea(block.area);
  FUZZ_REQUIRE(area.has_value());
  const vantrel::AreaInfo &info = vantrel::Info(*area);
  std::int64_t first = block.addr;
  std::int64_t end = first + block.count;
  if (info.kind == vantrel::AreaKind::Contact) {
    first = 8 * (std::int64_t{block.addr} >> 3);
    end = first + 8 * std::int64_t{block.count};
  } else if (info.kind == vantrel::AreaKind::Bit) {
    first *= 16;
    end *= 16;
  }
  first = std::max<std::int64_t>(first, 0);
  end = std::min<std::int64_t>(end, info.addresses);
  if (first >= end) return;
  const int n = static_cast<int>(end - first);
  QByteArray values;
  GetRegisterData(block.area, static_cast<int>(first), block.station, values, n);
  const bool words = info.kind == vantrel::AreaKind::Word;
  FUZZ_REQUIRE(values.size() == (words ? 2 * n : n));
  const auto *bytes = reinterpret_cast<const unsigned char *>(values.constData());
  for (int i = 0; i < n; ++i) {
    const int got = words ? bytes[2 * i] | (bytes[2 * i + 1] << 8) : bytes[i];
    FUZZ_REQUIRE(got == memory.Value(*area, static_cast<std::uint32_t>(first + i)));
  }
}

// After an acknowledged write record: the controller holds its values (a word record's words;
// a bit record's one bit, on when its first data byte is 1), and so does the image, unless the
// host wrote the image itself while the record was on its way (the later write stands).
void CheckWriteInImage(const VarInfo &record, const vantrel::sim::Memory &memory, bool hostWrote) {
  const auto area = vantrel::FindArea(record.area);
  FUZZ_REQUIRE(area.has_value() && record.addr >= 0);
  const bool words = vantrel::Info(*area).kind == vantrel::AreaKind::Word;
  FUZZ_REQUIRE(words ? record.data.size() >= 2 * std::int64_t{record.count}
                     : !record.data.isEmpty());
  const int n = words ? record.count : 1;
  QByteArray values;
  GetRegisterData(record.area, record.addr, record.station, values, n);
  FUZZ_REQUIRE(values.size() == (words ? 2 * n : n));
  const auto *data = reinterpret_cast<const unsigned char *>(record.data.constData());
  const auto *got = reinterpret_cast<const unsigned char *>(values.constData());
  for (int i = 0; i < n; ++i) {
    const int want = words ? data[2 * i] | (data[2 * i + 1] << 8) : (data[0] == 1 ? 1 : 0);
    FUZZ_REQUIRE(hostWrote || (words ? got[2 * i] | (got[2 * i + 1] << 8) : got[i]) == want);
    FUZZ_REQUIRE(memory.Value(*area, static_cast<std::uint32_t>(record.addr + i)) == want);
  }
}

QList<VarConfig> Variables(FuzzInput &in, int most) {
  QList<VarConfig> vars;
  const int n = in.Int(0, most);
  for (int i = 0; i < n; ++i) {
    VarConfig var;
    var.area = AnyArea(in);
    var.addr = SmallOrAny(in, -2, 300);
    var.count = SmallOrAny(in, -1, 300);
    var.addrText = QStringLiteral("v%1").arg(i);
    vars.append(var);
  }
  return vars;
}

VarInfo Record(FuzzInput &in, int op) {
  VarInfo var;
  var.op = op;
  var.kind = in.Int(-2, 13);
  var.varId = in.Int(0, 7);
  var.area = AnyArea(in);
  var.addr = SmallOrAny(in, -2, 300);
  var.station = in.Pick(kStations);
  return var;
}

void QueueWrite(FuzzInput &in) {
  VarInfo write = Record(in, vantrel::kOpWrite);
  write.count = in.Int(-1, 40);
  write.data = in.Bytes(80);
  events.queued.emplace_back(write.kind, write.varId);
  AddListWriteVar(&write);
}

void QueueOnceRead(FuzzInput &in) {
  VarInfo read = Record(in, vantrel::kOpRead);
  // A chunk per blockSize units: a small count keeps the queue short.
  read.count = in.Int(-1, 16);
  events.queued.emplace_back(read.kind, read.varId);
  AddListOnceReadVar(&read);
}

// The ways a reply comes back.
enum class Answer { Good, Byte, Length, Check, None, Raw };

Answer AnswerOf(std::uint8_t how) {
  static const Answer kAnswers[] = {Answer::Good,   Answer::Good,  Answer::Good, Answer::Byte,
                                    Answer::Length, Answer::Check, Answer::None, Answer::Raw};
  return kAnswers[how % 8];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static ComInfo info;
  static vantrel::sim::Memory memory;
  static vantrel::sim::Controller controller(memory, false);
  Reset(info);
  FuzzInput in(data, size);

  info.blockSize = in.U8() % 4 == 0 ? in.AnyInt32() : in.Int(-1, 64);
  info.maxRetries = in.U8() % 8 == 0 ? in.AnyInt32() : in.Int(-1, 3);
  info.multiStation = in.Bool() ? 0 : in.AnyInt32();
  info.writeMode = in.Int(-1, 3);
  info.defaultStation = in.Pick(kStations);
  info.varTagA = in.AnyInt32();
  info.varTagB = in.AnyInt32();
  info.callbackTag = in.AnyInt32();
  events.tag = info.callbackTag;

  // The controller's memory, a few runs of bytes anywhere.
  for (int runs = in.Int(0, 3); runs > 0; --runs) {
    const std::uint32_t at = in.U32() & 0xFFFF;
    const QByteArray bytes = in.Bytes(16);
    for (int i = 0; i < bytes.size(); ++i)
      memory.SetByte(at + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(bytes[i]));
  }

  QList<VarConfig> vars = Variables(in, 4);
  ReCreatReadVarList(&vars);
  for (int n = in.Int(0, 1); n > 0; --n) {
    VarInfo block = Record(in, vantrel::kOpRead);
    block.varId = -1;
    block.count = in.Int(-1, 64);
    AddListReadVar(&block);
  }
  for (int n = in.Int(0, 3); n > 0; --n) QueueWrite(in);
  for (int n = in.Int(0, 3); n > 0; --n) QueueOnceRead(in);

  int failures = 0;  // failed exchanges of the outstanding request
  const ComFrame *again = nullptr;
  QByteArray againRequest;
  bool hostWrote = false;  // the host wrote the image since the request was handed out
  // The characters on the line are bounded too: a D block of a large blockSize is 40,000.
  int line = kLineBudget;
  for (int steps = in.Int(1, 24); steps > 0 && line > 0; --steps) {
    ComFrame *frame = Next();
    if (again == nullptr) hostWrote = false;  // a new request
    if (again != nullptr) {
      // The same request is to be sent again: the same frame, the same bytes.
      FUZZ_REQUIRE(frame == again && frame->request == againRequest);
      again = nullptr;
      againRequest.clear();
    }
    std::uint8_t how = in.U8();
    if (how >= 0xE0) {
      // The host's other threads, between the request and its reply.
      switch (how % 4) {
        case 0: {
          QList<VarConfig> rebuilt = Variables(in, 3);
          ReCreatReadVarList(&rebuilt);
          break;
        }
        case 1:
          QueueWrite(in);
          break;
        case 2:
          QueueOnceRead(in);
          break;
        default: {
          const QString area = AnyArea(in);
          const int address = in.Int(-2, 300);
          const int station = in.Pick(kStations);
          const QByteArray values = in.Bytes(8);
          events.queued.emplace_back(0, 0);  // the pair of the host's own writes
          hostWrote = true;
          SetRegisterData(area, address, station, values, in.Int(-1, 8));
          break;
        }
      }
      how = in.U8();
    }
    if (frame == nullptr) {
      FUZZ_REQUIRE(Judge(in.Bytes(8)) == vantrel::kResultNoRequest);
      continue;
    }

    const VarInfo var = frame->var;
    const int replyLen = frame->replyLen;
    line -= frame->requestLen + std::max(replyLen, 0);
    const QByteArray request = frame->request;
    // The controller takes every request the driver hands out; what comes back varies.
    const vantrel::sim::Handled handled = controller.Handle(request);
    FUZZ_REQUIRE(!handled.malformed && !handled.reply.isEmpty());
    QByteArray reply = handled.reply;
    const Answer answer = AnswerOf(how);
    switch (answer) {
      case Answer::Good:
        break;
      case Answer::Byte: {
        const int at = in.Int(0, reply.size() - 1);
        reply[at] = static_cast<char>(reply[at] ^ in.Int(1, 255));
      } break;
      case Answer::Length:
        if (in.Bool() && reply.size() > 1) {
          reply.truncate(in.Int(1, reply.size() - 1));
        } else {
          reply.append(static_cast<char>(in.U8()));
          reply.append(in.Bytes(7));
        }
        break;
      case Answer::Check: {
        // Another hex digit in one of the two check characters.
        const int at = reply.size() - 3 + in.Int(0, 1);
        static const char kHex[] = "0123456789ABCDEF";
        int digit = in.Int(0, 15);
        if (kHex[digit] == reply[at]) digit = (digit + 1) % 16;
        reply[at] = kHex[digit];
        break;
      }
      case Answer::None:
        reply.clear();
        break;
      case Answer::Raw:
        reply = in.Bytes(48);
        break;
    }

    const int result = Judge(reply);
    // The base this reply deserves when it fails; a good one gives 1.
    int base = vantrel::kResultBadReply;
    if (reply.isEmpty()) {
      base = vantrel::kResultNoReply;
    } else if (replyLen != -1 && reply.size() != replyLen) {
      base = vantrel::kResultWrongLength;
    }
    if (answer == Answer::Good) {
      FUZZ_REQUIRE(result == vantrel::kResultGood);
    } else if (answer != Answer::Raw || result != vantrel::kResultGood) {
      FUZZ_REQUIRE(result == vantrel::kResultRetry ||
                   result == vantrel::AbandonedResult(base, var.kind));
    } else {
      FUZZ_REQUIRE(base == vantrel::kResultBadReply);  // only a reply of the right length is good
    }

    if (result == vantrel::kResultGood) {
      failures = 0;
      if (var.op == vantrel::kOpWrite) {
        CheckWriteInImage(var, memory, hostWrote);
      } else if (answer == Answer::Good) {
        CheckReadInImage(var, memory);
      }
    } else if (result == vantrel::kResultRetry) {
      ++failures;
      FUZZ_REQUIRE(failures <= info.maxRetries);
      FUZZ_REQUIRE(info.retryCount == failures);
      again = frame;
      againRequest = request;
    } else {
      ++failures;
      FUZZ_REQUIRE(failures > info.maxRetries);
      failures = 0;
    }
  }
  // And again now: what an input leaves behind in the driver's lists is an allocation the
  // fuzzer's leak check would scan the whole heap for.
  Reset(info);
  return 0;
}
