/*
 * Escapes byte by byte: multi-byte UTF-8 characters pass through whole, since their bytes are all
 * 0x80 or above.
 */
#include "common/json_string.h"

namespace vantrel::common {

void AppendJsonString(QByteArray &out, const QByteArray &utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : utf8) {
    // As a signed char, 0xC3 would be negative and wrongly count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

QByteArray JsonString(const QString &text) {
  QByteArray out;
  AppendJsonString(out, text.toUtf8());
  return out;
}

}  // namespace vantrel::common
