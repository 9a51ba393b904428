#include "common/element.h"

#include <algorithm>

#include "editor/address_check.h"
#include "editor/address_text.h"

namespace vantrel::common {

// The area table and the editor's address texts are the driver's own (vantrel_shared). Sharing
// them is safe for the simulator, an independent model of the controller: the literal frames
// and byte layouts in the tests pin the table, and the editor's tests pin the texts.
std::optional<AreaAtStart> FindAreaAtStart(QStringView text) {
  // Two-letter names first.
  for (const int length : {2, 1}) {
    if (text.size() < length) continue;
    if (const std::optional<Area> area = FindArea(text.left(length))) {
      return AreaAtStart{*area, length};
    }
  }
  return std::nullopt;
}

std::optional<Element> ParseElement(const QString &name) {
  const std::optional<AreaAtStart> start = FindAreaAtStart(name);
  if (!start || name.size() <= start->length) return std::nullopt;
  int address = -1;
  const AreaInfo &info = Info(start->area);
  const int addressType = info.kind == AreaKind::Word ? 1 : 0;
  const QString message = CheckAddrCorrect(QString::fromLatin1(info.name), name.mid(start->length),
                                           &address, 0, 1, addressType);
  if (!message.isEmpty()) return std::nullopt;
  return Element{start->area, address};
}

QString ElementName(Area area, int address) {
  return QString::fromLatin1(Info(area).name) +
         AddressText(area, static_cast<std::uint32_t>(address));
}

namespace {

const char *UnitsOf(AreaKind kind, qint64 n) {
  switch (kind) {
    case AreaKind::Contact:
      return n == 1 ? "contact" : "contacts";
    case AreaKind::Bit:
      return n == 1 ? "bit" : "bits";
    case AreaKind::Word:
      break;
  }
  return n == 1 ? "word" : "words";
}

}  // namespace

QString PastTheEnd(Area area, int first, qint64 count) {
  const AreaInfo &info = Info(area);
  const qint64 fit = std::max<qint64>(0, info.addresses - qint64{first});
  const QString from = ElementName(area, first);
  const QString span =
      fit <= 1 ? from : QStringLiteral("%1 to %2").arg(from, ElementName(area, info.addresses - 1));
  return QStringLiteral("the count runs past the end of %1: from %2, %3 %4 %5 (%6), not %7")
      .arg(QLatin1String(info.name), from)
      .arg(fit)
      .arg(QLatin1String(UnitsOf(info.kind, fit)), QLatin1String(fit == 1 ? "fits" : "fit"), span)
      .arg(count);
}

}  // namespace vantrel::common
