// The fuzzer's bytes taken apart into the arguments of one call after another: integers in a
// range, any 32-bit integer, byte arrays and texts of a bounded length. Once the bytes are used
// up every value is zero or empty, so a short input is still a whole, if dull, run.
#ifndef VANTREL_FUZZ_FUZZ_INPUT_H
#define VANTREL_FUZZ_FUZZ_INPUT_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A promise of the interface that an input broke: said, then the run ends as a crash would, so
// that the fuzzer keeps the input.
#define FUZZ_REQUIRE(promise)                                                            \
  do {                                                                                   \
    if (!(promise)) {                                                                    \
      std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #promise); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace vantrel::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return size_ == 0; }
  std::size_t left() const { return size_; }

  std::uint32_t U32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4 && size_ > 0; ++i) value |= std::uint32_t{Take()} << (8 * i);
    return value;
  }
  std::uint8_t U8() { return size_ > 0 ? Take() : 0; }
  bool Bool() { return (U8() & 1) != 0; }

  // Any 32-bit value, the edges (0, -1, the extremes) more often than by chance.
  std::int32_t AnyInt32() {
    const std::uint8_t how = U8();
    switch (how % 8) {
      case 0:
        return 0;
      case 1:
        return -1;
      case 2:
        return INT32_MAX;
      case 3:
        return INT32_MIN;
      case 4:
        return static_cast<std::int8_t>(U8());
      case 5:
        return static_cast<std::int16_t>(U32() & 0xFFFF);
      default: {
        const std::uint32_t bits = U32();
        std::int32_t value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
    }
  }

  // A value from min to max (min <= max), uniform enough for a fuzzer.
  int Int(int min, int max) {
    const std::uint64_t span = static_cast<std::uint64_t>(std::int64_t{max} - min) + 1;
    const std::uint64_t pick = span > 256 ? U32() : U8();
    return static_cast<int>(std::int64_t{min} + static_cast<std::int64_t>(pick % span));
  }

  // Up to max bytes, the length taken from the input first.
  QByteArray Bytes(int max) {
    const int length = Int(0, std::max(max, 0));
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(length), size_));
    QByteArray bytes(reinterpret_cast<const char *>(data_), n);
    data_ += n;
    size_ -= static_cast<std::size_t>(n);
    return bytes;
  }
  // Everything that is left.
  QByteArray Rest() {
    QByteArray bytes(reinterpret_cast<const char *>(data_), static_cast<int>(size_));
    data_ += size_;
    size_ = 0;
    return bytes;
  }

  // A text of up to max bytes, read as UTF-8 (invalid sequences become replacement characters).
  QString Text(int max) { return QString::fromUtf8(Bytes(max)); }

  template <typename T, std::size_t N>
  const T &Pick(const T (&items)[N]) {
    return items[static_cast<std::size_t>(Int(0, static_cast<int>(N) - 1))];
  }

 private:
  std::uint8_t Take() {
    --size_;
    return *data_++;
  }

  const std::uint8_t *data_;
  std::size_t size_;
};

}  // namespace vantrel::fuzz

#endif  // VANTREL_FUZZ_FUZZ_INPUT_H
