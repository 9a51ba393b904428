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

// STX, command, 'M' and the address; the caller adds the body, then Finish. The request's
// storage is kept when it is large enough (reserve marks it so, and emptying then frees
// nothing), so that encoding into the same frame again allocates nothing.
void StartRequest(QByteArray &request, char command, std::int64_t address, int length) {
  request.reserve(std::max(length, request.capacity()));
  request.resize(0);
  request.append(kStx).append(command).append(kCmdMemory);
  AppendHexWordLowFirst(request, Low16(address));
}

// The BCC over everything after STX, then ETX.
void Finish(QByteArray &request) {
  const std::array<char, 2> bcc = ComputeBcc(request, 1, request.size() - 1);
  request.append(bcc[0]).append(bcc[1]).append(kEtx);
}

void SetReply(ComFrame &frame, int replyLen, int dataPos, int dataLen, const VarInfo &var) {
  frame.requestLen = frame.request.size();
  frame.replyLen = replyLen;
  frame.dataPos = dataPos;
  frame.dataLen = dataLen;
  frame.var = var;
}

std::optional<ComFrame> Built(bool encoded, ComFrame frame) {
  if (!encoded) return std::nullopt;
  return frame;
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

  QByteArray &request = frame.request;
  StartRequest(request, kCmdRead, address, kReadRequestLen);
  AppendHexWordHighFirst(request, static_cast<std::uint16_t>(bytes));
  Finish(request);
  const int dataLen = static_cast<int>(2 * bytes);
  SetReply(frame, dataLen + kReplyOverhead, kReplyDataPos, dataLen, block);
  return true;
}

bool EncodeWriteRequest(const VarInfo &record, ComFrame &frame) {
  const std::optional<Area> area = FindArea(record.area);
  if (!area || record.addr < 0 || record.count < 0) return false;
  const AreaInfo &info = Info(*area);
  QByteArray &request = frame.request;

  // A write reaching past its area's end would land in whatever lies behind it in the
  // controller (D words from 10240 on are TV), so it is never sent.
  if (info.kind == AreaKind::Word) {
    const std::int64_t bytes = 2 * std::int64_t{record.count};
    if (bytes > kMaxByteCount || record.data.size() < bytes ||
        std::int64_t{record.addr} + record.count > info.addresses) {
      return false;
    }
    const int words = record.count;
    StartRequest(request, kCmdWrite, info.base + 2 * std::int64_t{record.addr},
                 kWordWriteBaseLen + 4 * words);
    AppendHexWordHighFirst(request, static_cast<std::uint16_t>(bytes));
    // Words are held low byte first and go out in that order.
    for (int i = 0; i < 2 * words; ++i) {
      AppendHexByte(request, static_cast<std::uint8_t>(record.data[i]));
    }
    Finish(request);
    SetReply(frame, kReplyOverhead, 0, 0, record);
    return true;
  }

  // One bit: the request names the 16-bit word holding bit n, and a mask that singles it out,
  // for contacts as for the bit areas.
  if (record.data.isEmpty() || record.addr >= info.addresses) return false;
  const std::int64_t n = record.addr;
  const auto bit = static_cast<std::uint16_t>(1u << (n % 16));
  const bool on = record.data[0] == 1;
  StartRequest(request, on ? kCmdBitOn : kCmdBitOff, info.base + 2 * (n / 16), kBitRequestLen);
  request.append('0').append('0');
  AppendHexWordLowFirst(request, on ? bit : static_cast<std::uint16_t>(~bit));
  Finish(request);
  SetReply(frame, kReplyOverhead, 0, 0, record);
  return true;
}

std::optional<ComFrame> BuildReadRequest(const VarInfo &block) {
  ComFrame frame;
  return Built(EncodeReadRequest(block, frame), std::move(frame));
}

std::optional<ComFrame> BuildWriteRequest(const VarInfo &record) {
  ComFrame frame;
  return Built(EncodeWriteRequest(record, frame), std::move(frame));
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
