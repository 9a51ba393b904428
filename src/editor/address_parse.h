// Address texts typed into the configuration editor, turned into integer addresses.
#ifndef VANTREL_EDITOR_ADDRESS_PARSE_H
#define VANTREL_EDITOR_ADDRESS_PARSE_H

#include <QtCore/QString>

namespace vantrel {

// P, M, K, L and F: "dddh", a decimal word number and one hex digit for the bit (a single
// character is the bit of word 0), giving word x 16 + bit; every other area: a decimal number.
// Read with QString::toInt (an optional sign and surrounding white space are accepted), so a
// signed text gives its negative value: "-5" is -5, "-2F" on P is -2 x 16 + 15 = -17;
// CheckAddrCorrect rejects it. -1 for a text that is no such number, or whose value lies
// outside the 32-bit range; no range of an area is tested here.
int AddrStringToInt(const QString &area, const QString &text);

}  // namespace vantrel

#endif  // VANTREL_EDITOR_ADDRESS_PARSE_H
