#include "support/test_controller.h"

#include <optional>

namespace vantrel::testing_support {

namespace {

std::optional<int> Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::optional<int> HexByte(const QByteArray &bytes, int at) {
  if (at + 1 >= bytes.size()) return std::nullopt;
  const auto high = Nibble(bytes[at]);
  const auto low = Nibble(bytes[at + 1]);
  if (!high || !low) return std::nullopt;
  return *high * 16 + *low;
}

// Four characters, the low byte's two first.
std::optional<int> LowFirst(const QByteArray &bytes, int at) {
  const auto low = HexByte(bytes, at);
  const auto high = HexByte(bytes, at + 2);
  if (!low || !high) return std::nullopt;
  return *high * 256 + *low;
}

// Four characters, most significant first.
std::optional<int> HighFirst(const QByteArray &bytes, int at) {
  const auto high = HexByte(bytes, at);
  const auto low = HexByte(bytes, at + 2);
  if (!low || !high) return std::nullopt;
  return *high * 256 + *low;
}

QByteArray Hex(int byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  return QByteArray(1, kDigits[(byte >> 4) & 15]).append(kDigits[byte & 15]);
}

int Sum(const QByteArray &bytes, int first, int last) {
  int sum = 0;
  for (int i = first; i <= last; ++i) sum += static_cast<unsigned char>(bytes[i]);
  return sum & 0xFF;
}

QByteArray Reply(const QByteArray &data) {
  QByteArray reply;
  reply.append('\x06').append('0').append(data);
  reply.append(Hex(Sum(reply, 1, reply.size() - 1))).append('\x04');
  return reply;
}

}  // namespace

std::uint16_t TestController::Word(int byteAddress) const {
  return static_cast<std::uint16_t>(Byte(byteAddress) | (Byte(byteAddress + 1) << 8));
}

void TestController::SetWord(int byteAddress, std::uint16_t value) {
  SetByte(byteAddress, static_cast<std::uint8_t>(value & 0xFF));
  SetByte(byteAddress + 1, static_cast<std::uint8_t>(value >> 8));
}

QByteArray TestController::Answer(const QByteArray &request) {
  ++requests_;
  const Fault fault = faults_.empty() ? Fault::None : faults_.front();
  if (!faults_.empty()) faults_.pop_front();
  if (fault == Fault::Drop) return {};
  QByteArray reply = Serve(request);
  if (reply.isEmpty()) return reply;
  if (fault == Fault::BadBcc) reply[reply.size() - 2] = reply[reply.size() - 2] == '0' ? '1' : '0';
  if (fault == Fault::Truncate) reply.chop(1);
  return reply;
}

QByteArray TestController::Serve(const QByteArray &request) {
  const int n = request.size();
  if (n < 14 || request[0] != '\x02' || request[n - 1] != '\x03' || request[2] != 'M') return {};
  const auto bcc = HexByte(request, n - 3);
  if (!bcc || *bcc != Sum(request, 1, n - 4)) return {};
  const auto address = LowFirst(request, 3);
  if (!address) return {};

  switch (request[1]) {
    case 'r': {
      const auto count = HighFirst(request, 7);
      if (n != 14 || !count) return {};
      QByteArray data;
      for (int i = 0; i < *count; ++i) data.append(Hex(Byte(*address + i)));
      return Reply(data);
    }
    case 'w': {
      const auto count = HighFirst(request, 7);
      if (!count || n != 14 + 2 * *count) return {};
      for (int i = 0; i < *count; ++i) {
        const auto value = HexByte(request, 11 + 2 * i);
        if (!value) return {};
        SetByte(*address + i, static_cast<std::uint8_t>(*value));
      }
      return Reply({});
    }
    case 'o':
    case 'n': {
      const auto mask = LowFirst(request, 9);
      if (n != 16 || request[7] != '0' || request[8] != '0' || !mask) return {};
      const std::uint16_t word = Word(*address);
      SetWord(*address,
              static_cast<std::uint16_t>(request[1] == 'o' ? word | *mask : word & *mask));
      return Reply({});
    }
    default:
      return {};
  }
}

}  // namespace vantrel::testing_support
