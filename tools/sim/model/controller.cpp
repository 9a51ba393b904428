/*
 * Cuts the incoming byte stream into request frames, checks each one and carries it out on the
 * memory, giving a reply or a count of the malformed. Receive finds the frame limits and keeps an
 * unfinished frame in pending_ between calls; Handle checks framing, block check, header and
 * length in that order before it touches memory. Rejected frames go through Malformed, which
 * leaves the reply empty. The Describe functions only make trace text and have no effect on
 * replies.
 */
#include "sim/model/controller.h"

#include <cstring>

#include <optional>

#include "protocol/constants.h"
#include "protocol/frame.h"
#include "protocol/hex.h"

namespace vantrel::sim {

namespace {

std::optional<int> Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Only capital hex digits count; a lowercase one makes the field invalid.
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::optional<int> HexByte(const QByteArray &bytes, int at) {
  // A field running past the end is reported as missing, so Handle may parse fields before it has
  // compared the frame's length with its command.
  if (at < 0 || at + 1 >= bytes.size()) return std::nullopt;
  const auto high = Nibble(bytes[at]);
  const auto low = Nibble(bytes[at + 1]);
  if (!high || !low) return std::nullopt;
  return *high * 16 + *low;
}

// Addresses, masks and data: low byte first.
std::optional<int> WordLowFirst(const QByteArray &bytes, int at) {
  // "3412" gives 0x1234.
  const auto low = HexByte(bytes, at);
  const auto high = HexByte(bytes, at + 2);
  if (!low || !high) return std::nullopt;
  return *high * 256 + *low;
}

// Byte counts: high byte first.
std::optional<int> WordHighFirst(const QByteArray &bytes, int at) {
  // "000A" gives 10.
  const auto high = HexByte(bytes, at);
  const auto low = HexByte(bytes, at + 2);
  if (!low || !high) return std::nullopt;
  return *high * 256 + *low;
}

// The area a controller byte address falls in, and the byte's offset into it.
struct Place {
  const AreaInfo *area = nullptr;
  int offset = 0;
};

Place Locate(int address) {
  std::uint32_t offset = 0;
  const AreaInfo *owner = OwnerOf(static_cast<std::uint32_t>(address), offset);
  return {owner, static_cast<int>(offset)};
}

QString Outside(int address) {
  return QStringLiteral("@%1").arg(address, 4, 16, QLatin1Char('0'));
}

// "r D100 x10" (words), "r T8 x2" (contact bytes), "r M12 x1" (the word of bits 192 to 207).
QString DescribeRead(char command, int address, int bytes) {
  // Handle uses this for writes too, with the command letter telling them apart.
  const Place place = Locate(address);
  const QString what = QStringLiteral("%1 ").arg(QLatin1Char(command));
  if (place.area == nullptr)
    return what + Outside(address) + QStringLiteral(" x%1 bytes").arg(bytes);
  const AreaInfo &info = *place.area;
  if (info.kind == AreaKind::Contact) {
    // A contact byte holds eight contacts and is named after its first, so offset 1 becomes
    // contact 8.
    return what + ElementName(info.area, 8 * place.offset) + QStringLiteral(" x%1").arg(bytes);
  }
  const QString name = QString::fromLatin1(info.name) + QString::number(place.offset / 2);
  return what + name + QStringLiteral(" x%1").arg(bytes / 2) +
         (bytes % 2 != 0 ? QStringLiteral(" and a byte") : QString());
}

// "o M bit 202", "n T bit 13": the bit in the host's numbering.
QString DescribeBit(char command, int address, int mask) {
  const bool on = command == kCmdBitOn;
  // Bit-on sends the bit to set as a 1, bit-off sends a mask with a 0 at the bit to clear.
  // Inverting the latter, 0xFFFB becomes 0x0004, which is bit 2.
  const int bits = on ? mask : (~mask & 0xFFFF);
  int bit = -1;
  for (int b = 0; b < 16; ++b) {
    // Matches only when exactly one bit is named; otherwise bit stays -1 and the raw mask is
    // printed.
    if (bits == (1 << b)) bit = b;
  }
  const Place place = Locate(address);
  const QString what = QStringLiteral("%1 ").arg(QLatin1Char(command));
  if (place.area == nullptr || place.area->kind == AreaKind::Word || bit < 0) {
    return what + (place.area ? QString::fromLatin1(place.area->name) : Outside(address)) +
           QStringLiteral(" mask %1").arg(mask, 4, 16, QLatin1Char('0'));
  }
  // Offset 24 is word 12, so mask 0x0400 there gives 12 x 16 + 10 = bit 202.
  return what + QString::fromLatin1(place.area->name) +
         QStringLiteral(" bit %1").arg(place.offset / 2 * 16 + bit);
}

}  // namespace

QByteArray ReplyFrame(const QByteArray &data) {
  return ReplyFrame(static_cast<int>(data.size()),
                    [&data](int i) { return static_cast<std::uint8_t>(data[i]); });
}

QString DescribeReply(const QByteArray &reply) {
  if (reply.isEmpty()) return QStringLiteral("no reply");
  const int data = (reply.size() - kReplyOverhead) / 2;
  if (data <= 0) return QStringLiteral("ack");
  return QStringLiteral("data %1 bytes").arg(data);
}

// pending_ is either empty or starts with an STX, and that tells the loop whether it is between
// frames or inside one. A single call may complete several frames, or none.
const std::vector<Handled> &Controller::Receive(const QByteArray &bytes) {
  std::vector<Handled> &handled = handled_;
  handled.clear();
  // No request is this long: its ETX was lost.
  constexpr int kLongest = 4 * 0xFFFF;
  const char *p = bytes.constData();
  const char *const end = p + bytes.size();
  while (p < end) {
    if (pending_.isEmpty()) {
      // Between frames only an STX counts.
      p = static_cast<const char *>(std::memchr(p, kStx, static_cast<std::size_t>(end - p)));
      if (p == nullptr) break;
      // A whole frame within these bytes, as requests mostly come, is handled from them.
      const char *stop = p + 1;
      while (stop < end && stop - p <= kLongest && *stop != kStx && *stop != kEtx) ++stop;
      // If the scan ended on anything but an ETX, only the STX is moved to pending_ and the rest
      // is scanned again below, where cut and overlong frames are dealt with.
      if (stop < end && *stop == kEtx) {
        handled.push_back(Handle(QByteArray(p, static_cast<int>(stop + 1 - p))));
        p = stop + 1;
        continue;
      }
      pending_.append(*p++);
      continue;
    }
    // Inside a frame: up to the next STX or ETX, in one piece.
    const char *stop = p;
    while (stop < end && *stop != kStx && *stop != kEtx) ++stop;
    // Caps pending_ at kLongest + 1 characters, so a line that never sends an ETX cannot make it
    // grow without end. Once it is dropped, the rest of that frame lies outside any frame and is
    // skipped up to the next STX.
    const std::ptrdiff_t room = kLongest + 1 - pending_.size();
    if (stop - p >= room) {
      pending_.append(p, static_cast<int>(room));
      p += room;
      handled.push_back(Malformed(pending_, QStringLiteral("too long")));
      pending_.clear();
      continue;
    }
    pending_.append(p, static_cast<int>(stop - p));
    p = stop;
    // The bytes ran out inside the frame; pending_ keeps it for the next call.
    if (p == end) break;
    if (*p == kStx) {
      // The new STX is not consumed, so the next round starts a frame with it.
      handled.push_back(Malformed(pending_, QStringLiteral("cut short")));
      pending_.clear();
      continue;
    }
    pending_.append(*p++);  // ETX
    handled.push_back(Handle(pending_));
    pending_.clear();
  }
  return handled;
}

Handled Controller::Malformed(const QByteArray &frame, const QString &why) {
  // Handle counts a request itself only when it succeeds, so a frame is counted once on either
  // path.
  ++counters_.requests;
  ++counters_.malformed;
  return {frame, {}, describe_ ? QStringLiteral("no reply: ") + why : QString(), true};
}

Handled Controller::Handle(const QByteArray &frame) {
  const int n = frame.size();
  // The length is tested first because the checks after it index the frame from both ends.
  if (n < kReadRequestLen || frame[0] != kStx || frame[n - 1] != kEtx) {
    return Malformed(frame, QStringLiteral("bad framing"));
  }
  // The block check covers the n - 4 characters left without the STX, its own two characters and
  // the ETX.
  const std::array<char, 2> bcc = ComputeBcc(frame, 1, n - 4);
  if (frame[n - 3] != bcc[0] || frame[n - 2] != bcc[1]) {
    return Malformed(frame, QStringLiteral("bad block check"));
  }
  const std::optional<int> address = WordLowFirst(frame, 3);
  if (frame[2] != kCmdMemory || !address) return Malformed(frame, QStringLiteral("bad header"));

  Handled handled{frame, {}, {}, false};
  switch (frame[1]) {
    case kCmdRead: {
      const std::optional<int> count = WordHighFirst(frame, 7);
      if (n != kReadRequestLen || !count) return Malformed(frame, QStringLiteral("bad length"));
      handled.reply = ReplyFrame(*count, [&](int i) { return memory_.Byte(*address + i); });
      if (describe_) handled.meaning = DescribeRead(kCmdRead, *address, *count);
      break;
    }
    case kCmdWrite: {
      const std::optional<int> count = WordHighFirst(frame, 7);
      // The count must agree with the frame's real length, at two characters per byte.
      if (!count || n != kWordWriteBaseLen + 2 * *count) {
        return Malformed(frame, QStringLiteral("bad length"));
      }
      // All data is decoded before the first byte is stored, so a bad character near the end
      // leaves memory unchanged.
      QByteArray data;
      for (int i = 0; i < *count; ++i) {
        const std::optional<int> byte = HexByte(frame, 11 + 2 * i);
        if (!byte) return Malformed(frame, QStringLiteral("bad data"));
        data.append(static_cast<char>(*byte));
      }
      for (int i = 0; i < data.size(); ++i) {
        memory_.SetByte(*address + i, static_cast<std::uint8_t>(data[i]));
      }
      handled.reply = ReplyFrame({});
      if (describe_) handled.meaning = DescribeRead(kCmdWrite, *address, *count);
      break;
    }
    case kCmdBitOn:
    case kCmdBitOff: {
      const std::optional<int> mask = WordLowFirst(frame, 9);
      // A bit request carries "00" between the address and the mask.
      if (n != kBitRequestLen || frame[7] != '0' || frame[8] != '0' || !mask) {
        return Malformed(frame, QStringLiteral("bad length"));
      }
      const bool on = frame[1] == kCmdBitOn;
      const std::uint16_t word = memory_.Word(*address);
      // The whole word is read, changed and written back: OR with 0x0400 sets bit 10, AND with
      // 0xFBFF clears it, and the other bits keep their values.
      memory_.SetWord(*address, static_cast<std::uint16_t>(on ? word | *mask : word & *mask));
      handled.reply = ReplyFrame({});
      if (describe_) handled.meaning = DescribeBit(frame[1], *address, *mask);
      break;
    }
    default:
      return Malformed(frame, QStringLiteral("unknown command"));
  }
  ++counters_.requests;
  return handled;
}

}  // namespace vantrel::sim
