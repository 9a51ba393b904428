/*
 * Formats one frame as a single line of text, whatever bytes it holds.
 */
#include "host/frame_trace.h"

namespace vantrel::host {

QString TraceLine(const LocalTime &at, const char *direction, const QByteArray &bytes) {
  QString ascii;
  ascii.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    ascii += byte >= 0x20 && byte < 0x7F ? QLatin1Char(static_cast<char>(byte)) : QLatin1Char('.');
  }
  // One arg call fills every place in a single pass, so a "%1" among the frame's characters is not
  // replaced.
  return QStringLiteral("%1 %2 %3  |%4|")
      .arg(TimeOfDay(at), QLatin1String(direction), QString::fromLatin1(bytes.toHex(' ').toUpper()),
           ascii);
}

}  // namespace vantrel::host
