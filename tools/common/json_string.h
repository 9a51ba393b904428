// Text as a JSON string, for what the programs write as JSON themselves (through JsonWriter): quotes, backslashes and control characters escaped, everything else as it stands (UTF-8).
#ifndef VANTREL_TOOLS_COMMON_JSON_STRING_H
#define VANTREL_TOOLS_COMMON_JSON_STRING_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace vantrel::common {

// Appends utf8 to out in quotes, escaped.
void AppendJsonString(QByteArray &out, const QByteArray &utf8);
// text in quotes, escaped.
QByteArray JsonString(const QString &text);

}  // namespace vantrel::common

#endif  // VANTREL_TOOLS_COMMON_JSON_STRING_H
