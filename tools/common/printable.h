// Text from outside (a URL, a payload, a topic) as a log line may show it: control characters
// would let the sender move the cursor, clear the line or start a line of its own on the
// terminal that shows the log, and so forge what it says.
#ifndef VANTREL_TOOLS_COMMON_PRINTABLE_H
#define VANTREL_TOOLS_COMMON_PRINTABLE_H

#include <QtCore/QString>

namespace vantrel::common {

// text with every control character (C0, DEL, C1, NEL among them) and Unicode's own line and
// paragraph separators (U+2028, U+2029) as '?': the one cleaning for whatever outside text a log
// line quotes.
QString Printable(const QString &text);

}  // namespace vantrel::common

#endif  // VANTREL_TOOLS_COMMON_PRINTABLE_H
