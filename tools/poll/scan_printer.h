// The values of a scan on standard output, as a table, CSV rows or JSON lines.
#ifndef VANTREL_HOST_SCAN_PRINTER_H
#define VANTREL_HOST_SCAN_PRINTER_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <optional>

#include "poll/local_clock.h"

namespace vantrel::host {

enum class OutputFormat { Table, Csv, Json };
enum class ValueType { Int16, Uint16, Hex, Bits };

std::optional<OutputFormat> ParseFormat(const QString &text);
std::optional<ValueType> ParseValueType(const QString &text);

// One value of the output: an element of a variable.
struct Column {
  QString name;      // "D100", or the tag's name ("speed", "speed[1]")
  QString address;   // the element: "D100", "M12A"
  bool bit = false;  // a bit or contact: 0 or 1 whatever the type
};

// A word as the type shows it: int16 "-2", uint16 "65534", hex "0xFFFE", bits
// "1111111111111110" (bit 15 first). A bit is "0" or "1".
QString FormatValue(quint16 value, bool bit, ValueType type);

class ScanPrinter {
 public:
  // redraw: a terminal, where each table replaces the one before it.
  ScanPrinter(OutputFormat format, ValueType type, bool redraw, QList<Column> columns);

  // The text before the first scan: the CSV header row; nothing for the other formats.
  QString Header() const;
  // One scan's text: values holds a value per column. Lines end with '\n'.
  QString Scan(const LocalTime &time, int scan, const QVector<quint16> &values);

  qsizetype columns() const { return columns_.size(); }

 private:
  QString Table(const LocalTime &time, int scan, const QVector<quint16> &values);
  QString Csv(const LocalTime &time, const QVector<quint16> &values) const;
  QString Json(const LocalTime &time, const QVector<quint16> &values) const;

  OutputFormat format_;
  ValueType type_;
  bool redraw_;
  QList<Column> columns_;
  int linesShown_ = 0;  // the table on screen, to be drawn over
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_SCAN_PRINTER_H
