#include "poll/scan_printer.h"

#include <algorithm>
#include <charconv>

namespace vantrel::host {

namespace {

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

std::string Utf8(const QString &text) {
  return text.toUtf8().toStdString();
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

int FormatValue(char *buffer, quint16 value, bool bit, ValueType type) {
  if (bit) {
    buffer[0] = value != 0 ? '1' : '0';
    return 1;
  }
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  switch (type) {
    case ValueType::Int16:
      return static_cast<int>(
          std::to_chars(buffer, buffer + kMaxValueChars, static_cast<qint16>(value)).ptr - buffer);
    case ValueType::Uint16:
      break;
    case ValueType::Hex:
      buffer[0] = '0';
      buffer[1] = 'x';
      for (int i = 0; i < 4; ++i) buffer[2 + i] = kHexDigits[(value >> (12 - 4 * i)) & 0xF];
      return 6;
    case ValueType::Bits:
      for (int i = 0; i < 16; ++i) buffer[i] = (value >> (15 - i)) & 1 ? '1' : '0';
      return 16;
  }
  return static_cast<int>(std::to_chars(buffer, buffer + kMaxValueChars, value).ptr - buffer);
}

QString FormatValue(quint16 value, bool bit, ValueType type) {
  char buffer[kMaxValueChars];
  return QString::fromLatin1(buffer, FormatValue(buffer, value, bit, type));
}

ScanPrinter::ScanPrinter(OutputFormat format, ValueType type, bool redraw, QList<Column> columns)
    : format_(format), type_(type), redraw_(redraw) {
  header_ = QStringLiteral("time");
  for (const Column &column : columns) header_ += QLatin1Char(',') + CsvField(column.name);
  header_ += QLatin1Char('\n');

  // Widths count as QString counts them, as the tables have always been laid out.
  const QString nameTitle = QStringLiteral("NAME");
  const QString addressTitle = QStringLiteral("ADDRESS");
  int nameWidth = static_cast<int>(nameTitle.size());
  int addressWidth = static_cast<int>(addressTitle.size());
  valueWidth_ = type_ == ValueType::Bits ? 16 : 6;
  for (const Column &column : columns) {
    nameWidth = std::max(nameWidth, static_cast<int>(column.name.size()));
    addressWidth = std::max(addressWidth, static_cast<int>(column.address.size()));
  }
  titles_ = Utf8(Pad(nameTitle, nameWidth) + QStringLiteral("  ") +
                 Pad(addressTitle, addressWidth) + QStringLiteral("  ") +
                 QStringLiteral("VALUE").rightJustified(valueWidth_) + QStringLiteral("  HEX"));
  for (const Column &column : columns) {
    Shown shown;
    shown.bit = column.bit;
    if (format_ == OutputFormat::Json) {
      shown.lead = Utf8(JsonString(column.name) + QLatin1Char(':'));
    } else if (format_ == OutputFormat::Table) {
      shown.lead = Utf8(Pad(column.name, nameWidth) + QStringLiteral("  ") +
                        Pad(column.address, addressWidth) + QStringLiteral("  "));
    }
    columns_.push_back(std::move(shown));
  }
}

QString ScanPrinter::Header() const {
  if (format_ != OutputFormat::Csv) return {};
  return header_;
}

void ScanPrinter::AppendScan(std::string &out, const LocalTime &time, int scan,
                             const quint16 *values, qsizetype count, const ReadStatus *statuses) {
  (void)statuses;
  switch (format_) {
    case OutputFormat::Table:
      Table(out, time, scan, values, count);
      return;
    case OutputFormat::Csv:
      Csv(out, time, values, count);
      return;
    case OutputFormat::Json:
      Json(out, time, values, count);
      return;
  }
}

QString ScanPrinter::Scan(const LocalTime &time, int scan, const QVector<quint16> &values,
                          const QVector<ReadStatus> &statuses) {
  std::string out;
  AppendScan(out, time, scan, values.constData(), values.size(),
             statuses.size() >= values.size() ? statuses.constData() : nullptr);
  return QString::fromUtf8(out.data(), static_cast<int>(out.size()));
}

void ScanPrinter::Table(std::string &out, const LocalTime &time, int scan, const quint16 *values,
                        qsizetype count) {
  const char *clearLine = redraw_ ? "\x1b[2K" : "";
  char number[16];
  if (redraw_ && linesShown_ > 0) {
    out += "\x1b[";
    out.append(number,
               static_cast<size_t>(std::to_chars(number, number + sizeof number, linesShown_).ptr -
                                   number));
    out += 'A';
  }
  out += clearLine;
  out += "scan ";
  out.append(number,
             static_cast<size_t>(std::to_chars(number, number + sizeof number, scan).ptr - number));
  out += "  ";
  AppendRfc3339(out, time);
  out += '\n';
  out += clearLine;
  out += titles_;
  out += '\n';
  char text[kMaxValueChars];
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Shown &column = columns_[i];
    const quint16 value = static_cast<qsizetype>(i) < count ? values[i] : 0;
    out += clearLine;
    out += column.lead;
    const int length = FormatValue(text, value, column.bit, type_);
    if (length < valueWidth_) out.append(static_cast<size_t>(valueWidth_ - length), ' ');
    out.append(text, static_cast<size_t>(length));
    if (!column.bit) {
      out += "  ";
      out.append(text, static_cast<size_t>(FormatValue(text, value, false, ValueType::Hex)));
    }
    out += '\n';
  }
  if (!redraw_) out += '\n';
  linesShown_ = static_cast<int>(columns_.size()) + 2;
}

void ScanPrinter::Csv(std::string &out, const LocalTime &time, const quint16 *values,
                      qsizetype count) const {
  AppendRfc3339(out, time);
  char text[kMaxValueChars];
  for (size_t i = 0; i < columns_.size(); ++i) {
    const quint16 value = static_cast<qsizetype>(i) < count ? values[i] : 0;
    out += ',';
    out.append(text, static_cast<size_t>(FormatValue(text, value, columns_[i].bit, type_)));
  }
  out += '\n';
}

void ScanPrinter::Json(std::string &out, const LocalTime &time, const quint16 *values,
                       qsizetype count) const {
  // Hex and bits are strings; neither they nor the time hold anything to escape.
  const bool strings = type_ == ValueType::Hex || type_ == ValueType::Bits;
  out += "{\"time\":\"";
  AppendRfc3339(out, time);
  out += "\",\"values\":{";
  char text[kMaxValueChars];
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Shown &column = columns_[i];
    const quint16 value = static_cast<qsizetype>(i) < count ? values[i] : 0;
    if (i > 0) out += ',';
    out += column.lead;
    const bool quoted = strings && !column.bit;
    if (quoted) out += '"';
    out.append(text, static_cast<size_t>(FormatValue(text, value, column.bit, type_)));
    if (quoted) out += '"';
  }
  out += "}}\n";
}

}  // namespace vantrel::host
