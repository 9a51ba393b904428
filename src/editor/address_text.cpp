/*
 * Does the reverse of AddrStringToInt for addresses inside an area: 31 on P becomes "1F".
 */
#include "editor/address_text.h"

#include "protocol/hex.h"

namespace vantrel {

QString AddressText(Area area, std::uint32_t address) {
  if (Info(area).kind == AreaKind::Bit) {
    return QString::number(address / 16) + QLatin1Char(HexDigit(address % 16));
  }
  return QString::number(address);
}

}  // namespace vantrel
