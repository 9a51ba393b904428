// A JSON object's key as Qt's object holds it, from its raw text in the file, for the programs'
// scans that find where each key stands (QJsonDocument keeps neither lines nor order).
#ifndef VANTREL_TOOLS_COMMON_JSON_KEY_H
#define VANTREL_TOOLS_COMMON_JSON_KEY_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace vantrel::common {

// The key of the raw text between its quotes. None for a key with a control character or a
// byte-order mark, raw or escaped: Qt keeps such a key under one spelling and lists it under
// another (a NUL ends it, a leading mark is dropped), so that the key checked would not be the
// key whose value is taken.
std::optional<QString> DecodeJsonKey(const QByteArray &raw);

}  // namespace vantrel::common

#endif  // VANTREL_TOOLS_COMMON_JSON_KEY_H
