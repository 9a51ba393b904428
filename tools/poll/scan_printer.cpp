#include "poll/scan_printer.h"

#include <algorithm>

namespace vantrel::host {

namespace {

QString Hex(quint16 value) {
  return QStringLiteral("0x") + QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

// A CSV field, quoted when it holds a separator, a quote or a line break.
QString CsvField(const QString &text) {
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
      !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
    return text;
  }
  QString quoted = text;
  quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString JsonString(const QString &text) {
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
      out += QLatin1Char('\\');
      out += c;
    } else if (c.unicode() < 0x20) {
      out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out + QLatin1Char('"');
}

QString Pad(const QString &text, int width) {
  return text.leftJustified(width, QLatin1Char(' '));
}

}  // namespace

std::optional<OutputFormat> ParseFormat(const QString &text) {
  if (text == QLatin1String("table")) return OutputFormat::Table;
  if (text == QLatin1String("csv")) return OutputFormat::Csv;
  if (text == QLatin1String("json")) return OutputFormat::Json;
  return std::nullopt;
}

std::optional<ValueType> ParseValueType(const QString &text) {
  if (text == QLatin1String("int16")) return ValueType::Int16;
  if (text == QLatin1String("uint16")) return ValueType::Uint16;
  if (text == QLatin1String("hex")) return ValueType::Hex;
  if (text == QLatin1String("bits")) return ValueType::Bits;
  return std::nullopt;
}

QString FormatValue(quint16 value, bool bit, ValueType type) {
  if (bit) return value != 0 ? QStringLiteral("1") : QStringLiteral("0");
  switch (type) {
    case ValueType::Int16:
      return QString::number(static_cast<qint16>(value));
    case ValueType::Uint16:
      return QString::number(value);
    case ValueType::Hex:
      return Hex(value);
    case ValueType::Bits:
      return QStringLiteral("%1").arg(value, 16, 2, QLatin1Char('0'));
  }
  return QString::number(value);
}

ScanPrinter::ScanPrinter(OutputFormat format, ValueType type, bool redraw, QList<Column> columns)
    : format_(format), type_(type), redraw_(redraw), columns_(std::move(columns)) {}

QString ScanPrinter::Header() const {
  if (format_ != OutputFormat::Csv) return {};
  QString line = QStringLiteral("time");
  for (const Column &column : columns_) line += QLatin1Char(',') + CsvField(column.name);
  return line + QLatin1Char('\n');
}

QString ScanPrinter::Scan(const LocalTime &time, int scan, const QVector<quint16> &values) {
  switch (format_) {
    case OutputFormat::Table:
      return Table(time, scan, values);
    case OutputFormat::Csv:
      return Csv(time, values);
    case OutputFormat::Json:
      return Json(time, values);
  }
  return {};
}

QString ScanPrinter::Table(const LocalTime &time, int scan, const QVector<quint16> &values) {
  const QString nameTitle = QStringLiteral("NAME");
  const QString addressTitle = QStringLiteral("ADDRESS");
  const QString valueTitle = QStringLiteral("VALUE");
  int nameWidth = static_cast<int>(nameTitle.size());
  int addressWidth = static_cast<int>(addressTitle.size());
  int valueWidth = type_ == ValueType::Bits ? 16 : 6;
  for (const Column &column : columns_) {
    nameWidth = std::max(nameWidth, static_cast<int>(column.name.size()));
    addressWidth = std::max(addressWidth, static_cast<int>(column.address.size()));
  }
  QStringList lines;
  lines << QStringLiteral("scan %1  %2").arg(scan).arg(Rfc3339(time));
  lines << Pad(nameTitle, nameWidth) + QStringLiteral("  ") + Pad(addressTitle, addressWidth) +
               QStringLiteral("  ") + valueTitle.rightJustified(valueWidth) +
               QStringLiteral("  HEX");
  for (int i = 0; i < columns_.size(); ++i) {
    const Column &column = columns_.at(i);
    const quint16 value = i < values.size() ? values.at(i) : 0;
    lines << Pad(column.name, nameWidth) + QStringLiteral("  ") +
                 Pad(column.address, addressWidth) + QStringLiteral("  ") +
                 FormatValue(value, column.bit, type_).rightJustified(valueWidth) +
                 (column.bit ? QString() : QStringLiteral("  ") + Hex(value));
  }
  QString out;
  if (redraw_ && linesShown_ > 0) out += QStringLiteral("\x1b[%1A").arg(linesShown_);
  for (const QString &line : lines) {
    if (redraw_) out += QStringLiteral("\x1b[2K");
    out += line + QLatin1Char('\n');
  }
  if (!redraw_) out += QLatin1Char('\n');
  linesShown_ = static_cast<int>(lines.size());
  return out;
}

QString ScanPrinter::Csv(const LocalTime &time, const QVector<quint16> &values) const {
  QString line = Rfc3339(time);
  for (int i = 0; i < columns_.size(); ++i) {
    const quint16 value = i < values.size() ? values.at(i) : 0;
    line += QLatin1Char(',') + FormatValue(value, columns_.at(i).bit, type_);
  }
  return line + QLatin1Char('\n');
}

QString ScanPrinter::Json(const LocalTime &time, const QVector<quint16> &values) const {
  const bool strings = type_ == ValueType::Hex || type_ == ValueType::Bits;
  QString line =
      QStringLiteral("{\"time\":") + JsonString(Rfc3339(time)) + QStringLiteral(",\"values\":{");
  for (int i = 0; i < columns_.size(); ++i) {
    const Column &column = columns_.at(i);
    const quint16 value = i < values.size() ? values.at(i) : 0;
    const QString text = FormatValue(value, column.bit, type_);
    if (i > 0) line += QLatin1Char(',');
    line += JsonString(column.name) + QLatin1Char(':') +
            (strings && !column.bit ? JsonString(text) : text);
  }
  return line + QStringLiteral("}}\n");
}

}  // namespace vantrel::host
