#include "gateway/site/utf8_text.h"

#include <cstddef>
#include <cstdint>

namespace vantrel::gateway::site {

namespace {

// Whether bytes is well-formed UTF-8, by the table of well-formed sequences: the second byte's
// range depends on the first, which rules out overlong forms, surrogates and what lies past
// U+10FFFF; every further byte is 80..BF.
bool WellFormed(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length) return false;
    const auto b1 = static_cast<std::uint8_t>(bytes[i + 1]);
    if (b1 < low || b1 > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(bytes[i + k]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::string TextFault(std::string_view text, const char *what) {
  if (!WellFormed(text)) return std::string("invalid UTF-8 in a ") + what;
  if (text.find('\0') != std::string_view::npos) return std::string("a NUL in a ") + what;
  return {};
}

}  // namespace vantrel::gateway::site
