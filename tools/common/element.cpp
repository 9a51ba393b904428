#include "common/element.h"

#include "editor/address_check.h"
#include "editor/address_text.h"

namespace vantrel::common {

// The area table and the editor's address texts are the driver's own (vantrel_shared). Sharing
// them is safe for the simulator, an independent model of the controller: the literal frames
// and byte layouts in the tests pin the table, and the editor's tests pin the texts.
std::optional<Element> ParseElement(const QString &name) {
  // Two-letter names first: "TV3" is TV 3, not T "V3".
  for (const int length : {2, 1}) {
    const std::optional<Area> area = FindArea(QStringView(name).left(length));
    if (!area || name.size() <= length) continue;
    int address = -1;
    const AreaInfo &info = Info(*area);
    const int addressType = info.kind == AreaKind::Word ? 1 : 0;
    const QString message = CheckAddrCorrect(QString::fromLatin1(info.name), name.mid(length),
                                             &address, 0, 1, addressType);
    if (!message.isEmpty()) return std::nullopt;
    return Element{*area, address};
  }
  return std::nullopt;
}

QString ElementName(Area area, int address) {
  return QString::fromLatin1(Info(area).name) +
         AddressText(area, static_cast<std::uint32_t>(address));
}

}  // namespace vantrel::common
