/*
 * Refuses keys with marks or control characters, then has Qt decode the rest as the only string of
 * an array.
 */
#include "common/json_key.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

namespace vantrel::common {

std::optional<QString> DecodeJsonKey(const QByteArray &raw) {
  if (raw.contains("\xEF\xBB\xBF")) return std::nullopt;
  for (const char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }
  if (raw.toLower().contains("\\ufeff")) return std::nullopt;
  const QJsonDocument one = QJsonDocument::fromJson("[\"" + raw + "\"]");
  const QString key = one.array().at(0).toString();
  for (const QChar c : key) {
    if (c.unicode() < 0x20) return std::nullopt;  // an escaped control character
  }
  return key;
}

}  // namespace vantrel::common
