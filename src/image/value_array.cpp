/*
 * Copies values between an area's storage and byte arrays. Each of the four transfer functions has
 * Clip reduce the request to the indices that fall inside the area, so the loops need no bounds
 * checks of their own. Writes first limit the count to what values holds. Reads first call
 * PrepareOutput, which sizes and zeroes the output, so the indices Clip leaves out read as 0.
 */
#include "image/value_array.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

// The indices i in [0, count) for which first + i lies in [0, size): [begin, end).
struct InArea {
  std::int64_t begin;
  std::int64_t end;
};

// With size 256 and count 10, first = -3 gives [3, 10), which reaches elements 0 to 6, and first =
// 250 gives [0, 6).
InArea Clip(std::int64_t first, std::int64_t count, std::int64_t size) {
  const std::int64_t begin = std::max<std::int64_t>(0, -first);
  const std::int64_t end = std::min(count, size - first);
  // A request wholly outside, such as first = 300 with size 256, makes end -44; raising it to
  // begin yields an empty range.
  return {begin, std::max(begin, end)};
}

// Makes out at least bytes long (new bytes zero) and zeroes positions 0 .. bytes - 1, so that
// elements outside the area read as 0; returns the number of bytes that may be written.
std::int64_t PrepareOutput(QByteArray &out, std::int64_t bytes) {
  // A negative count becomes 0 and leaves out untouched; the upper bound also keeps the cast to
  // int below in range.
  bytes = std::clamp<std::int64_t>(bytes, 0, kMaxValueBytes);
  // Only grows: a longer out keeps its length and its bytes past the request. resize does not
  // initialise the bytes it adds, so the memset must follow.
  if (out.size() < bytes) out.resize(static_cast<int>(bytes));
  if (bytes > 0) std::memset(out.data(), 0, static_cast<std::size_t>(bytes));
  return bytes;
}

}  // namespace

template <typename Element>
void WriteBits(std::span<Element> area, std::int64_t first, const QByteArray &values,
               std::int64_t count) {
  constexpr int kBits = sizeof(Element) * 8;
  const std::int64_t size = static_cast<std::int64_t>(area.size()) * kBits;
  const InArea span = Clip(first, std::min<std::int64_t>(count, values.size()), size);
  for (std::int64_t i = span.begin; i < span.end; ++i) {
    const std::int64_t n = first + i;
    // Bit 37 is bit 5 of word 2 in 16-bit storage, or bit 5 of byte 4 in contact bytes; the mask
    // is 0x20 in both.
    const auto mask = static_cast<Element>(1u << (n % kBits));
    Element &element = area[static_cast<std::size_t>(n / kBits)];
    if (values[static_cast<int>(i)] == 1) {
      element = static_cast<Element>(element | mask);
    } else {
      element = static_cast<Element>(element & ~mask);
    }
  }
}

template <typename Element>
void ReadBits(std::span<const Element> area, std::int64_t first, std::int64_t count,
              QByteArray &out) {
  constexpr int kBits = sizeof(Element) * 8;
  const std::int64_t size = static_cast<std::int64_t>(area.size()) * kBits;
  const std::int64_t produced = PrepareOutput(out, count);
  // Clipped against produced, not count, since out has room for no more than that.
  const InArea span = Clip(first, produced, size);
  char *bytes = out.data();
  for (std::int64_t i = span.begin; i < span.end; ++i) {
    const std::int64_t n = first + i;
    bytes[i] = static_cast<char>((area[static_cast<std::size_t>(n / kBits)] >> (n % kBits)) & 1);
  }
}

void WriteWords(std::span<std::uint16_t> area, std::int64_t first, const QByteArray &values,
                std::int64_t count) {
  const std::int64_t size = static_cast<std::int64_t>(area.size());
  const InArea span = Clip(first, std::min<std::int64_t>(count, values.size() / 2), size);
  // Read as unsigned, because a signed low byte of 0x80 or more would extend its sign into the
  // high byte when combined.
  const auto *bytes = reinterpret_cast<const unsigned char *>(values.constData());
  for (std::int64_t k = span.begin; k < span.end; ++k) {
    area[static_cast<std::size_t>(first + k)] =
        static_cast<std::uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
  }
}

void ReadWords(std::span<const std::uint16_t> area, std::int64_t first, std::int64_t count,
               QByteArray &out) {
  const std::int64_t size = static_cast<std::int64_t>(area.size());
  // The count is capped before it is doubled, so a huge one cannot overflow; the halving turns
  // bytes back into words.
  const std::int64_t produced = PrepareOutput(out, 2 * std::min(count, kMaxValueBytes / 2)) / 2;
  const InArea span = Clip(first, produced, size);
  char *bytes = out.data();
  for (std::int64_t k = span.begin; k < span.end; ++k) {
    const std::uint16_t word = area[static_cast<std::size_t>(first + k)];
    bytes[2 * k] = static_cast<char>(word & 0xFF);
    bytes[2 * k + 1] = static_cast<char>(word >> 8);
  }
}

// The template bodies are visible only here, so another Element type needs its own instantiation
// here and a matching extern declaration in the header.
template void WriteBits<std::uint16_t>(std::span<std::uint16_t>, std::int64_t, const QByteArray &,
                                       std::int64_t);
template void WriteBits<std::uint8_t>(std::span<std::uint8_t>, std::int64_t, const QByteArray &,
                                      std::int64_t);
template void ReadBits<std::uint16_t>(std::span<const std::uint16_t>, std::int64_t, std::int64_t,
                                      QByteArray &);
template void ReadBits<std::uint8_t>(std::span<const std::uint8_t>, std::int64_t, std::int64_t,
                                     QByteArray &);

}  // namespace vantrel
