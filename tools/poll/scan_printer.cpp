/*
 * Turns a scan's words and statuses into a padded table, a CSV row or a line of JSON. The
 * constructor works out titles, lead texts and word offsets from the columns; AppendScan then
 * hands the scan to the writer of its format, which asks StatusOf about a column before ValueText,
 * so that a badly read value never reaches the output as a number. The table drawn in place
 * carries state from call to call: linesShown_ says how far the next drawing moves the cursor up,
 * and AppendRedraw draws the copy kept by AppendScan, but only after AppendLift.
 */
#include "poll/scan_printer.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <charconv>

namespace vantrel::poll {

namespace {

// A CSV field, quoted when it holds a separator, a quote or a line break.
QString CsvField(const QString &text) {
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
      !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
    return text;
  }
  // Inner quotes are doubled before the outer pair goes on, or the outer ones would be doubled
  // too: a"b becomes "a""b".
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

// Text longer than width is kept whole, not cut.
QString Pad(const QString &text, int width) {
  return text.leftJustified(width, QLatin1Char(' '));
}

std::string Utf8(const QString &text) {
  return text.toUtf8().toStdString();
}

// The width of the table's HEX column, "0x04D2".
constexpr int kHexWidth = 6;

// A null array, or an index at or past count, reads as Good. count is the number of the scan's
// values, so an array that is given must hold at least that many statuses.
host::ReadStatus StatusAt(const host::ReadStatus *statuses, qsizetype count, size_t i) {
  if (statuses == nullptr || static_cast<qsizetype>(i) >= count) return host::ReadStatus::Good;
  return statuses[i];
}

const char *Reason(host::ReadStatus status) {
  const char *text = ReadStatusText(status);
  return text[0] != '\0' ? text : "not read";  // a status this build does not know
}

// The longest long long takes 20 characters with its sign, so 24 are enough for to_chars. It
// writes no terminator; the length comes from the end pointer it returns.
void AppendNumber(std::string &out, long long number) {
  char text[24];
  out.append(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, number).ptr - text));
}

}  // namespace

// The match is exact, case included: "CSV" gives nullopt.
std::optional<OutputFormat> ParseFormat(const QString &text) {
  if (text == QLatin1String("table")) return OutputFormat::Table;
  if (text == QLatin1String("csv")) return OutputFormat::Csv;
  if (text == QLatin1String("json")) return OutputFormat::Json;
  return std::nullopt;
}

ScanPrinter::ScanPrinter(OutputFormat format, host::ValueType type, bool redraw,
                         QList<Column> columns, int terminal)
    : format_(format), type_(type), redraw_(redraw), terminal_(terminal) {
  // Built whatever the format, though Header gives it out for CSV alone. Columns D100 and speed
  // make "time,D100,speed" and a line break.
  header_ = QStringLiteral("time");
  for (const Column &column : columns) header_ += QLatin1Char(',') + CsvField(column.name);
  header_ += QLatin1Char('\n');

  // Widths count as QString counts them, as the tables have always been laid out.
  const QString nameTitle = QStringLiteral("NAME");
  const QString addressTitle = QStringLiteral("ADDRESS");
  int nameWidth = static_cast<int>(nameTitle.size());
  int addressWidth = static_cast<int>(addressTitle.size());
  // A starting width, which the columns' own formats can widen but not narrow. 6 holds -32768, the
  // longest signed 16-bit number; a single Int32 column raises it to 11, the length of
  // -2147483648.
  valueWidth_ = type_ == host::ValueType::Bits ? 16 : 6;
  for (const Column &column : columns) {
    nameWidth = std::max(nameWidth, static_cast<int>(column.name.size()));
    addressWidth = std::max(addressWidth, static_cast<int>(column.address.size()));
    if (column.format && !column.bit) {
      switch (column.format->type) {
        case host::DataType::Bits:
          valueWidth_ = std::max(valueWidth_, 16);
          break;
        case host::DataType::Int32:
        case host::DataType::Uint32:
          valueWidth_ = std::max(valueWidth_, 11);
          break;
        case host::DataType::Float32:
          valueWidth_ = std::max(valueWidth_, 14);
          break;
        default:
          break;
      }
    }
  }
  // The two-space gaps and the widths here are repeated by the rows in Table; a change to one must
  // be made in the other, or titles and cells no longer line up.
  titles_ = Utf8(Pad(nameTitle, nameWidth) + QStringLiteral("  ") +
                 Pad(addressTitle, addressWidth) + QStringLiteral("  ") +
                 QStringLiteral("VALUE").rightJustified(valueWidth_) + QStringLiteral("  ") +
                 Pad(QStringLiteral("HEX"), kHexWidth) + QStringLiteral("  STATUS"));
  // Offsets run on from column to column, since a 32-bit value takes two words: a plain word, an
  // Int32 and another plain word start at 0, 1 and 3, and words_ ends as 4.
  qsizetype first = 0;
  for (const Column &column : columns) {
    Shown shown;
    shown.bit = column.bit;
    shown.format = column.format;
    shown.first = first;
    shown.words = column.format && !column.bit ? WordsPerValue(column.format->type) : 1;
    first += shown.words;
    words_ = first;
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

void ScanPrinter::AppendScan(std::string &out, const host::LocalTime &time, int scan,
                             const quint16 *values, qsizetype count,
                             const host::ReadStatus *statuses) {
  // Must come before the conversions to size_t, which would turn a negative count into a huge one.
  if (count < 0) count = 0;
  switch (format_) {
    case OutputFormat::Table:
      if (redraw_) {
        // Kept for drawing again after text written above it; the buffers are used again.
        const size_t kept = std::min(static_cast<size_t>(count), static_cast<size_t>(words_));
        lastTime_ = time;
        lastScan_ = scan;
        // Words beyond those the columns use are not kept. If a scan gave 3 words where 4 are
        // needed, 3 are kept, and the fourth shows as 0 in the redrawn table as it did in the
        // first.
        lastValues_.assign(values, values + kept);
        lastStatuses_.resize(kept);
        // Filled in even when no statuses were given, so that this array is as long as
        // lastValues_, as AppendRedraw needs when it passes both under one count.
        for (size_t i = 0; i < kept; ++i) lastStatuses_[i] = StatusAt(statuses, count, i);
      }
      Table(out, time, scan, values, count, statuses);
      return;
    case OutputFormat::Csv:
      Csv(out, time, values, count, statuses);
      return;
    case OutputFormat::Json:
      Json(out, time, values, count, statuses);
      return;
  }
}

QString ScanPrinter::Scan(const host::LocalTime &time, int scan, const QVector<quint16> &values,
                          const QVector<host::ReadStatus> &statuses) {
  std::string out;
  // A status list shorter than the values is dropped whole, because StatusAt checks its index
  // against the count of values and would read past the list's end.
  AppendScan(out, time, scan, values.constData(), values.size(),
             statuses.size() >= values.size() ? statuses.constData() : nullptr);
  return QString::fromUtf8(out.data(), static_cast<int>(out.size()));
}

bool ScanPrinter::AppendLift(std::string &out) {
  // Zero before the first table, after one that scrolled, and after a lift that no table has
  // followed.
  if (linesShown_ <= 0) return false;
  // Up to the table's first line, and everything from there down cleared.
  out += "\r\x1b[";
  AppendNumber(out, linesShown_);
  out += "A\x1b[J";
  // With the count at 0 the next table starts at the cursor, below whatever was written meanwhile,
  // instead of moving up over it.
  linesShown_ = 0;
  lifted_ = true;
  return true;
}

// One lift allows one redraw, as Table clears lifted_. Table also measures the window again, so a
// table that no longer fits comes back as a scrolling one.
void ScanPrinter::AppendRedraw(std::string &out) {
  if (!lifted_) return;
  Table(out, lastTime_, lastScan_, lastValues_.data(), static_cast<qsizetype>(lastValues_.size()),
        lastStatuses_.data());
}

// Ten columns make a table of 12 lines, which fits a window of 13 rows but not one of 12.
bool ScanPrinter::FitsTheWindow(size_t lines) const {
  if (terminal_ < 0) return true;
  struct winsize size {};
  // Not a terminal any more, or one that does not say: drawn in place as it always was.
  if (::ioctl(terminal_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return true;
  // The cursor ends on the line below the table: a table as tall as the window would push its
  // first line off the top, out of reach of the next scan's cursor movement.
  return lines < size.ws_row;
}

// A 32-bit value whose second word failed is bad as a whole, so a number made of half-read data is
// not shown.
host::ReadStatus ScanPrinter::StatusOf(size_t i, const host::ReadStatus *statuses,
                                       qsizetype count) const {
  const Shown &column = columns_[i];
  for (int w = 0; w < column.words; ++w) {
    const host::ReadStatus status =
        StatusAt(statuses, count, static_cast<size_t>(column.first + w));
    if (status != host::ReadStatus::Good) return status;
  }
  return host::ReadStatus::Good;
}

host::TypedText ScanPrinter::ValueText(size_t i, const quint16 *values, qsizetype count,
                                       char *buffer, quint16 &word) const {
  const Shown &column = columns_[i];
  // Words past what the scan gave count as 0.
  quint16 words[2] = {0, 0};
  // The bound of 2 keeps the copy inside words, whatever the column's word count.
  for (int w = 0; w < column.words && w < 2; ++w) {
    const qsizetype at = column.first + w;
    if (at < count) words[w] = values[at];
  }
  // The raw first word, from which Table makes the HEX cell without formatting the value again.
  word = words[0];
  if (!column.format) {
    // Marks the text that Json must put in quotes; a bit column's stays bare.
    const bool strings = type_ == host::ValueType::Hex || type_ == host::ValueType::Bits;
    return {host::FormatValue(buffer, words[0], column.bit, type_), strings && !column.bit};
  }
  return host::FormatTypedValue(buffer, *column.format, words, column.words, 0);
}

void ScanPrinter::Table(std::string &out, const host::LocalTime &time, int scan,
                        const quint16 *values, qsizetype count, const host::ReadStatus *statuses) {
  // One line per column, plus the scan line and the titles.
  const size_t lines = columns_.size() + 2;
  const bool inPlace = redraw_ && FitsTheWindow(lines);
  const char *clearLine = inPlace ? "\x1b[2K" : "";
  // Goes up by the height of the table drawn before. Lines are then cleared one by one as they are
  // rewritten, so that a shorter value leaves no tail of the old one.
  if (inPlace && linesShown_ > 0) {
    out += "\x1b[";
    AppendNumber(out, linesShown_);
    out += 'A';
  }
  out += clearLine;
  out += "scan ";
  AppendNumber(out, scan);
  out += "  ";
  host::AppendRfc3339(out, time);
  out += '\n';
  out += clearLine;
  out += titles_;
  out += '\n';
  char text[host::kMaxTypedChars];
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Shown &column = columns_[i];
    const host::ReadStatus status = StatusOf(i, statuses, count);
    out += clearLine;
    out += column.lead;
    if (status != host::ReadStatus::Good) {
      // "-" for the value and its hex (a bit has none), then why.
      out.append(static_cast<size_t>(valueWidth_ - 1), ' ');
      // Both kinds of column fill 11 characters from the first dash, 4 + 7 for a word and 3 + 8
      // for a bit, so that the reason starts under STATUS.
      out += column.bit ? "-  " : "-  -";
      out.append(static_cast<size_t>(column.bit ? kHexWidth + 2 : kHexWidth + 1), ' ');
      out += Reason(status);
      out += '\n';
      continue;
    }
    quint16 value = 0;
    // A negative length counts as empty text. A value wider than its column is written whole and
    // pushes the rest of its row to the right.
    const int length = std::max(ValueText(i, values, count, text, value).length, 0);
    if (length < valueWidth_) out.append(static_cast<size_t>(valueWidth_ - length), ' ');
    out.append(text, static_cast<size_t>(length));
    // The hex of a word; a 32-bit value shows its number only.
    if (!column.bit && column.words == 1) {
      out += "  ";
      out.append(text,
                 static_cast<size_t>(host::FormatValue(text, value, false, host::ValueType::Hex)));
    }
    out += '\n';
  }
  if (!inPlace) out += '\n';
  // Counted in lines of the table; the count of columns is bounded by what a scan can hold.
  linesShown_ = inPlace ? static_cast<int>(std::min<size_t>(lines, 1 << 30)) : 0;
  lifted_ = false;
}

void ScanPrinter::Csv(std::string &out, const host::LocalTime &time, const quint16 *values,
                      qsizetype count, const host::ReadStatus *statuses) const {
  host::AppendRfc3339(out, time);
  char text[host::kMaxTypedChars];
  for (size_t i = 0; i < columns_.size(); ++i) {
    out += ',';
    // The comma is already written, so a bad value leaves an empty field and those after it keep
    // their places: 5, bad, 7 gives ",5,,7" after the time.
    if (StatusOf(i, statuses, count) != host::ReadStatus::Good) continue;
    quint16 word = 0;
    const int length = std::max(ValueText(i, values, count, text, word).length, 0);
    out.append(text, static_cast<size_t>(length));
  }
  out += '\n';
}

void ScanPrinter::Json(std::string &out, const host::LocalTime &time, const quint16 *values,
                       qsizetype count, const host::ReadStatus *statuses) const {
  // Hex, bits, nan and inf are strings; neither they nor the time nor the reasons hold anything
  // to escape.
  out += "{\"time\":\"";
  host::AppendRfc3339(out, time);
  out += "\",\"values\":{";
  char text[host::kMaxTypedChars];
  bool errors = false;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Shown &column = columns_[i];
    if (i > 0) out += ',';
    out += column.lead;
    if (StatusOf(i, statuses, count) != host::ReadStatus::Good) {
      out += "null";
      errors = true;
      continue;
    }
    quint16 word = 0;
    const host::TypedText shown = ValueText(i, values, count, text, word);
    if (shown.string) out += '"';
    out.append(text, static_cast<size_t>(std::max(shown.length, 0)));
    if (shown.string) out += '"';
  }
  out += '}';
  // A second pass, since the reasons can follow only once "values" is closed. A scan without bad
  // values has no "errors" at all.
  if (errors) {
    out += ",\"errors\":{";
    // The index cannot decide the comma here as it does above: the first bad column need not be
    // column 0.
    bool first = true;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const host::ReadStatus status = StatusOf(i, statuses, count);
      if (status == host::ReadStatus::Good) continue;
      if (!first) out += ',';
      first = false;
      out += columns_[i].lead;
      out += '"';
      out += Reason(status);
      out += '"';
    }
    out += '}';
  }
  out += "}\n";
}

}  // namespace vantrel::poll
