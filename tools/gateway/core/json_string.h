// Text as a JSON string, for what the gateway writes as JSON by hand (samples, the console's
// API): quotes, backslashes and control characters escaped, everything else as it stands (UTF-8).
#ifndef VANTREL_GATEWAY_JSON_STRING_H
#define VANTREL_GATEWAY_JSON_STRING_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace vantrel::gateway {

// Appends utf8 to out in quotes, escaped.
void AppendJsonString(QByteArray &out, const QByteArray &utf8);
// text in quotes, escaped.
QByteArray JsonString(const QString &text);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_JSON_STRING_H
