// Elements named in the configuration editor's form: an area name and its address text,
// "D100", "M12A" (bit areas: decimal word, one hex bit digit), "TV3", "T5". Built on the
// driver's editor functions and area table, so that the names mean what the editor means.
//
//   common::ParseElement(u"M12A")           // {Area::M, 202}
//   common::ElementName(Area::TV, 3)        // "TV3"
#ifndef VANTREL_TOOLS_COMMON_ELEMENT_H
#define VANTREL_TOOLS_COMMON_ELEMENT_H

#include <QtCore/QString>

#include <optional>

#include "protocol/area.h"

namespace vantrel::common {

// The area whose name begins text: the longest such name ("TV3" is TV, not T), with the
// name's length. Nothing when no area's name begins it.
struct AreaAtStart {
  Area area;
  int length;
};
std::optional<AreaAtStart> FindAreaAtStart(QStringView text);

struct Element {
  Area area;
  int address;  // in the host's units: bit, contact or word number
};

// The area is the longest name that starts the text and matches exactly (TV and CV before T
// and C); the rest must be an address of that area, as the editor's CheckAddrCorrect takes it.
// Nothing when the name is no area or the address lies outside it.
std::optional<Element> ParseElement(const QString &name);

// The editor's name of an element ("M12A" for M 202); address >= 0.
QString ElementName(Area area, int address);

// Why a run of count elements that starts at first, inside its area, is refused when it reaches
// past the area's end: what fits from the start ("... from D9998, 2 words fit (D9998 to D9999),
// not 5").
QString PastTheEnd(Area area, int first, qint64 count);

}  // namespace vantrel::common

#endif  // VANTREL_TOOLS_COMMON_ELEMENT_H
