/*
 * Matches area names character by character; the base address lookup builds on that match and the
 * area table, so both accept the same names.
 */
#include "protocol/area.h"

namespace vantrel {

std::optional<Area> FindArea(QStringView name) {
  if (name.size() == 1) {
    switch (name[0].unicode()) {
      case 'T':
        return Area::T;
      case 'C':
        return Area::C;
      case 'P':
        return Area::P;
      case 'M':
        return Area::M;
      case 'K':
        return Area::K;
      case 'L':
        return Area::L;
      case 'F':
        return Area::F;
      case 'D':
        return Area::D;
      default:
        return std::nullopt;
    }
  }
  // The size test comes first because name[1] must exist before it is read.
  if (name.size() == 2 && name[1] == u'V') {
    if (name[0] == u'T') return Area::TV;
    if (name[0] == u'C') return Area::CV;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> AreaBase(QStringView name) {
  const std::optional<Area> area = FindArea(name);
  if (!area) return std::nullopt;
  // Info uses the enum value as index, so kAreas must keep the enum's order.
  return Info(*area).base;
}

}  // namespace vantrel
