#include "protocol/request.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "protocol/area.h"
#include "protocol/constants.h"
#include "protocol/frame.h"
#include "protocol/hex.h"

namespace vantrel {

namespace {

// The controller takes 16-bit addresses: values beyond are sent as their low 16 bits.
std::uint16_t Low16(std::int64_t value) {
  return static_cast<std::uint16_t>(value & 0xFFFF);
}

// Writes one request of a known length into the frame's storage: STX, command, 'M' and the
// address first, then the body, then Finish. The storage is kept when it is large enough
// (reserve marks it so, and resizing within it then frees and allocates nothing), so that
// encoding into the same frame again allocates nothing.
class RequestWriter {
 public:
  RequestWriter(QByteArray &request, char command, std::int64_t address, int length)
      : request_(request) {
    request.reserve(std::max(length, request.capacity()));
    request.resize(length);
    out_ = request.data();
    Char(kStx);
    Char(command);
    Char(kCmdMemory);
    WordLowFirst(Low16(address));
  }

  void Char(char c) { *out_++ = c; }
  void Byte(std::uint8_t byte) {
    Char(HexDigit(byte >> 4));
    Char(HexDigit(byte));
  }
  // Addresses, masks and word data go low byte first; byte counts high byte first.
  void WordLowFirst(std::uint16_t word) {
    Byte(static_cast<std::uint8_t>(word & 0xFF));
    Byte(static_cast<std::uint8_t>(word >> 8));
  }
  void WordHighFirst(std::uint16_t word) {
    Byte(static_cast<std::uint8_t>(word >> 8));
    Byte(static_cast<std::uint8_t>(word & 0xFF));
  }

  // The BCC over everything after STX, then ETX.
  void Finish() {
    const int end = static_cast<int>(out_ - request_.constData());
    const std::array<char, 2> bcc = ComputeBcc(request_, 1, end - 1);
    Char(bcc[0]);
    Char(bcc[1]);
    Char(kEtx);
  }

 private:
  QByteArray &request_;
  char *out_;
};

void SetReply(ComFrame &frame, int replyLen, int dataPos, int dataLen, const VarInfo &var) {
  frame.requestLen = frame.request.size();
  frame.replyLen = replyLen;
  frame.dataPos = dataPos;
  frame.dataLen = dataLen;
  frame.var = var;
}

}  // namespace

bool EncodeReadRequest(const VarInfo &block, ComFrame &frame) {
  const std::optional<Area> area = FindArea(block.area);
  if (!area || block.addr < 0 || block.count < 0) return false;
  const AreaInfo &info = Info(*area);
  // Contacts lie eight to a byte: contact byte b is at base + b. Every other area is read as
  // words, word w at base + 2w.
  const bool contacts = info.kind == AreaKind::Contact;
  const std::int64_t address =
      info.base + (contacts ? std::int64_t{block.addr} / 8 : 2 * std::int64_t{block.addr});
  const std::int64_t bytes = contacts ? std::int64_t{block.count} : 2 * std::int64_t{block.count};
  if (bytes > kMaxByteCount) return false;

  RequestWriter request(frame.request, kCmdRead, address, kReadRequestLen);
  request.WordHighFirst(static_cast<std::uint16_t>(bytes));
  request.Finish();
  const int dataLen = static_cast<int>(2 * bytes);
  SetReply(frame, dataLen + kReplyOverhead, kReplyDataPos, dataLen, block);
  return true;
}

bool EncodeWriteRequest(const VarInfo &record, ComFrame &frame) {
  const std::optional<Area> area = FindArea(record.area);
  if (!area || record.addr < 0 || record.count < 0) return false;
  const AreaInfo &info = Info(*area);

  // A write reaching past its area's end would land in whatever lies behind it in the
  // controller (D words from 10240 on are TV), so it is never sent.
  if (info.kind == AreaKind::Word) {
    const std::int64_t bytes = 2 * std::int64_t{record.count};
    if (bytes > kMaxByteCount || record.data.size() < bytes ||
        std::int64_t{record.addr} + record.count > info.addresses) {
      return false;
    }
    const int words = record.count;
    RequestWriter request(frame.request, kCmdWrite, info.base + 2 * std::int64_t{record.addr},
                          kWordWriteBaseLen + 4 * words);
    request.WordHighFirst(static_cast<std::uint16_t>(bytes));
    // Words are held low byte first and go out in that order.
    const char *data = record.data.constData();
    for (int i = 0; i < 2 * words; ++i) request.Byte(static_cast<std::uint8_t>(data[i]));
    request.Finish();
    SetReply(frame, kReplyOverhead, 0, 0, record);
    return true;
  }

  // One bit: the request names the 16-bit word holding bit n, and a mask that singles it out,
  // for contacts as for the bit areas.
  if (record.data.isEmpty() || record.addr >= info.addresses) return false;
  const std::int64_t n = record.addr;
  const auto bit = static_cast<std::uint16_t>(1u << (n % 16));
  const bool on = record.data[0] == 1;
  RequestWriter request(frame.request, on ? kCmdBitOn : kCmdBitOff, info.base + 2 * (n / 16),
                        kBitRequestLen);
  request.Char('0');
  request.Char('0');
  request.WordLowFirst(on ? bit : static_cast<std::uint16_t>(~bit));
  request.Finish();
  SetReply(frame, kReplyOverhead, 0, 0, record);
  return true;
}

std::optional<ComFrame> BuildReadRequest(const VarInfo &block) {
  ComFrame frame;
  if (!EncodeReadRequest(block, frame)) return std::nullopt;
  return frame;
}

std::optional<ComFrame> BuildWriteRequest(const VarInfo &record) {
  ComFrame frame;
  if (!EncodeWriteRequest(record, frame)) return std::nullopt;
  return frame;
}

VarInfo WrittenByRequest(const VarInfo &record) {
  const std::optional<Area> area = FindArea(record.area);
  if (!area || Info(*area).kind == AreaKind::Word) return record;
  VarInfo bit = record;
  bit.count = 1;
  bit.data.truncate(1);
  return bit;
}

}  // namespace vantrel
