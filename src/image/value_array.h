// Reads and writes of one area's storage through value arrays: a byte per bit (1 = on) for bit
// and contact areas, two bytes per word, low byte first, for word areas.
//
// Addresses and counts come from the host or the line and are not trusted: an element outside
// the area is neither written nor read (a read yields 0 for it), and all arithmetic is done in
// 64 bits.
#ifndef VANTREL_IMAGE_VALUE_ARRAY_H
#define VANTREL_IMAGE_VALUE_ARRAY_H

#include <QtCore/QByteArray>

#include <cstdint>
#include <span>

namespace vantrel {

// The largest value array a read produces: Qt 5 cannot allocate a QByteArray of 1 GiB, so
// values asked for beyond this (which lie far outside every area and read as 0) are not given.
inline constexpr std::int64_t kMaxValueBytes = (std::int64_t{1} << 30) - 64;

// Bits held in 16-bit words (P, M, K, L, F: address n is bit n % 16 of word n / 16) or in bytes
// (T, C: contact n is bit n % 8 of byte n / 8). Writes min(count, values.size()) bits from
// address first: a value byte of 1 sets the bit, any other value clears it.
template <typename Element>
void WriteBits(std::span<Element> area, std::int64_t first, const QByteArray &values,
               std::int64_t count);
// Stores count values of 0 or 1 at positions 0 .. count - 1 of out, growing it as needed.
template <typename Element>
void ReadBits(std::span<const Element> area, std::int64_t first, std::int64_t count,
              QByteArray &out);

// Words from word first: word first + k takes values[2k] + 256 x values[2k + 1] for as many
// whole pairs as values holds, up to count; a trailing single byte is ignored.
void WriteWords(std::span<std::uint16_t> area, std::int64_t first, const QByteArray &values,
                std::int64_t count);
// Stores 2 x count bytes, low byte first, at positions 0 .. 2 x count - 1 of out.
void ReadWords(std::span<const std::uint16_t> area, std::int64_t first, std::int64_t count,
               QByteArray &out);

extern template void WriteBits<std::uint16_t>(std::span<std::uint16_t>, std::int64_t,
                                              const QByteArray &, std::int64_t);
extern template void WriteBits<std::uint8_t>(std::span<std::uint8_t>, std::int64_t,
                                             const QByteArray &, std::int64_t);
extern template void ReadBits<std::uint16_t>(std::span<const std::uint16_t>, std::int64_t,
                                             std::int64_t, QByteArray &);
extern template void ReadBits<std::uint8_t>(std::span<const std::uint8_t>, std::int64_t,
                                            std::int64_t, QByteArray &);

}  // namespace vantrel

#endif  // VANTREL_IMAGE_VALUE_ARRAY_H
