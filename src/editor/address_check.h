// Checking an address text for one area, with a message for the editor's user.
#ifndef VANTREL_EDITOR_ADDRESS_CHECK_H
#define VANTREL_EDITOR_ADDRESS_CHECK_H

#include <QtCore/QString>

namespace vantrel {

// Whether the address type (0 bit, 1 word) fits the area: 0 for P, M, K, L, F, T and C, 1 for
// every other name. 1 when it fits; -2 when not, with the type message put into message.
int CheckAddrTypeMatch(QString &message, const QString &area, int language, int addressType);

// The message for an address text, empty when it is acceptable: the type must fit, the text
// must be neither empty nor hold a space, and both the address and the address plus extra (the
// further addresses the variable occupies; a negative extra counts as 0) must lie in the area.
// The negative address of a signed text ("-5") lies below the area and so is rejected. value,
// unless null, receives the integer address once the text is parsed (-1 when it is no number).
// language 0 Chinese, 1 English, otherwise no message at all.
QString CheckAddrCorrect(const QString &area, const QString &text, int *value, int extra,
                         int language, int addressType);

}  // namespace vantrel

#endif  // VANTREL_EDITOR_ADDRESS_CHECK_H
