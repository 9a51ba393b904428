// Hex characters on the wire: upper case, two characters per byte, high nibble first.
#ifndef VANTREL_PROTOCOL_HEX_H
#define VANTREL_PROTOCOL_HEX_H

#include <QtCore/QByteArray>

#include <cstdint>

namespace vantrel {

// The character of a 4-bit value: 0x30 + v for 0..9, 0x37 + v for 10..15 ('A'..'F').
constexpr char HexDigit(unsigned value) {
  const unsigned v = value & 0x0Fu;
  return static_cast<char>(v < 10 ? 0x30 + v : 0x37 + v);
}

inline void AppendHexByte(QByteArray &out, std::uint8_t byte) {
  out.append(HexDigit(byte >> 4));
  out.append(HexDigit(byte));
}

// Addresses, bit masks and word data go low byte first: 0x5C02 is sent as "025C".
inline void AppendHexWordLowFirst(QByteArray &out, std::uint16_t word) {
  AppendHexByte(out, static_cast<std::uint8_t>(word & 0xFF));
  AppendHexByte(out, static_cast<std::uint8_t>(word >> 8));
}

// Byte counts go high byte first: 0x0014 is sent as "0014".
inline void AppendHexWordHighFirst(QByteArray &out, std::uint16_t word) {
  AppendHexByte(out, static_cast<std::uint8_t>(word >> 8));
  AppendHexByte(out, static_cast<std::uint8_t>(word & 0xFF));
}

}  // namespace vantrel

#endif  // VANTREL_PROTOCOL_HEX_H
