// The configuration editor's text form of an integer address.
#ifndef VANTREL_EDITOR_ADDRESS_TEXT_H
#define VANTREL_EDITOR_ADDRESS_TEXT_H

#include <QtCore/QString>

#include <cstdint>

#include "protocol/area.h"

namespace vantrel {

// P, M, K, L and F: the word number in decimal followed by the bit as one upper-case hex digit
// (202 is "12A", 5 is "05"); every other area: the number in decimal. For address >= 0.
QString AddressText(Area area, std::uint32_t address);

}  // namespace vantrel

#endif  // VANTREL_EDITOR_ADDRESS_TEXT_H
