/*
 * Turns an address text into an integer: a decimal word and a hex bit digit for bit areas, plain
 * decimal for all others, unknown area names included.
 */
#include "editor/address_parse.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "protocol/area.h"

namespace vantrel {

namespace {

std::optional<int> ToInt(const QString &text, int base) {
  bool ok = false;
  const int value = text.toInt(&ok, base);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

int AddrStringToInt(const QString &area, const QString &text) {
  const std::optional<Area> found = FindArea(area);
  if (!found || Info(*found).kind != AreaKind::Bit) return ToInt(text, 10).value_or(-1);

  const int n = text.size();
  if (n == 0) return -1;
  if (n == 1) return ToInt(text, 16).value_or(-1);
  // The last character is the bit: "12A" splits into word 12 and bit 10.
  const std::optional<int> word = ToInt(text.left(n - 1), 10);
  const std::optional<int> bit = ToInt(text.right(1), 16);
  if (!word || !bit || *bit < 0 || *bit > 15) return -1;
  // Widened before multiplying: word 200000000 gives 3200000000, which is then rejected.
  const std::int64_t address = std::int64_t{*word} * 16 + *bit;
  if (address < std::numeric_limits<int>::min() || address > std::numeric_limits<int>::max()) {
    return -1;
  }
  return static_cast<int>(address);
}

}  // namespace vantrel
