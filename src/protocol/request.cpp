#include "protocol/request.h"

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

// STX, command, 'M' and the address; the caller adds the body, then Finish.
QByteArray StartRequest(char command, std::int64_t address, int length) {
  QByteArray request;
  request.reserve(length);
  request.append(kStx).append(command).append(kCmdMemory);
  AppendHexWordLowFirst(request, Low16(address));
  return request;
}

// The BCC over everything after STX, then ETX.
void Finish(QByteArray &request) {
  const std::array<char, 2> bcc = ComputeBcc(request, 1, request.size() - 1);
  request.append(bcc[0]).append(bcc[1]).append(kEtx);
}

ComFrame MakeFrame(QByteArray request, int replyLen, int dataPos, int dataLen, const VarInfo &var) {
  ComFrame frame;
  frame.requestLen = request.size();
  frame.request = std::move(request);
  frame.replyLen = replyLen;
  frame.dataPos = dataPos;
  frame.dataLen = dataLen;
  frame.var = var;
  return frame;
}

}  // namespace

std::optional<ComFrame> BuildReadRequest(const VarInfo &block) {
  const std::optional<Area> area = FindArea(block.area);
  if (!area || block.addr < 0 || block.count < 0) return std::nullopt;
  const AreaInfo &info = Info(*area);
  // Contacts lie eight to a byte: contact byte b is at base + b. Every other area is read as
  // words, word w at base + 2w.
  const bool contacts = info.kind == AreaKind::Contact;
  const std::int64_t address =
      info.base + (contacts ? std::int64_t{block.addr} / 8 : 2 * std::int64_t{block.addr});
  const std::int64_t bytes = contacts ? std::int64_t{block.count} : 2 * std::int64_t{block.count};
  if (bytes > kMaxByteCount) return std::nullopt;

  QByteArray request = StartRequest(kCmdRead, address, kReadRequestLen);
  AppendHexWordHighFirst(request, static_cast<std::uint16_t>(bytes));
  Finish(request);
  const int dataLen = static_cast<int>(2 * bytes);
  return MakeFrame(std::move(request), dataLen + kReplyOverhead, kReplyDataPos, dataLen, block);
}

std::optional<ComFrame> BuildWriteRequest(const VarInfo &record) {
  const std::optional<Area> area = FindArea(record.area);
  if (!area || record.addr < 0) return std::nullopt;
  const AreaInfo &info = Info(*area);

  // A write reaching past its area's end would land in whatever lies behind it in the
  // controller (D words from 10240 on are TV), so it is never sent.
  if (info.kind == AreaKind::Word) {
    const std::int64_t bytes = 2 * std::int64_t{record.count};
    if (record.count < 0 || bytes > kMaxByteCount || record.data.size() < bytes ||
        std::int64_t{record.addr} + record.count > info.addresses) {
      return std::nullopt;
    }
    const int words = record.count;
    QByteArray request = StartRequest(kCmdWrite, info.base + 2 * std::int64_t{record.addr},
                                      kWordWriteBaseLen + 4 * words);
    AppendHexWordHighFirst(request, static_cast<std::uint16_t>(bytes));
    // Words are held low byte first and go out in that order.
    for (int i = 0; i < 2 * words; ++i) {
      AppendHexByte(request, static_cast<std::uint8_t>(record.data[i]));
    }
    Finish(request);
    return MakeFrame(std::move(request), kReplyOverhead, 0, 0, record);
  }

  // One bit: the request names the 16-bit word holding bit n, and a mask that singles it out,
  // for contacts as for the bit areas.
  if (record.data.isEmpty() || record.addr >= info.addresses) return std::nullopt;
  const std::int64_t n = record.addr;
  const auto bit = static_cast<std::uint16_t>(1u << (n % 16));
  const bool on = record.data[0] == 1;
  QByteArray request =
      StartRequest(on ? kCmdBitOn : kCmdBitOff, info.base + 2 * (n / 16), kBitRequestLen);
  request.append('0').append('0');
  AppendHexWordLowFirst(request, on ? bit : static_cast<std::uint16_t>(~bit));
  Finish(request);
  return MakeFrame(std::move(request), kReplyOverhead, 0, 0, record);
}

}  // namespace vantrel
