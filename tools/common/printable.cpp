/*
 * Swaps control characters and line separators for '?' one for one in a copy, keeping the length.
 */
#include "common/printable.h"

namespace vantrel::common {

QString Printable(const QString &text) {
  QString shown = text;
  for (QChar &c : shown) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029) c = QLatin1Char('?');
  }
  return shown;
}

}  // namespace vantrel::common
