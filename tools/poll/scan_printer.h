// The values of a scan on standard output, as a table, CSV rows or JSON lines.
#ifndef VANTREL_POLL_SCAN_PRINTER_H
#define VANTREL_POLL_SCAN_PRINTER_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <optional>
#include <string>
#include <vector>

#include "host/local_clock.h"
#include "host/read_status.h"
#include "host/typed_value.h"

namespace vantrel::poll {

enum class OutputFormat { Table, Csv, Json };

std::optional<OutputFormat> ParseFormat(const QString &text);

// One value of the output: an element of a variable, or two consecutive words of a 32-bit one.
struct Column {
  QString name;      // "D100", or the tag's name ("speed", "speed[1]")
  QString address;   // the element (the first, for a 32-bit value): "D100", "M12A"
  bool bit = false;  // a bit or contact: 0 or 1 whatever the type
  // The value's own type, word order and scale; without, the printer's type, one word.
  std::optional<host::ValueFormat> format = std::nullopt;
};

class ScanPrinter {
 public:
  // redraw: a terminal, where each table replaces the one before it. terminal: the output
  // stream's descriptor, whose window size is read on each scan: a table that does not fit the
  // window (with the cursor's line below it) scrolls instead. -1: the size is not known, and
  // every table is drawn in place.
  ScanPrinter(OutputFormat format, host::ValueType type, bool redraw, QList<Column> columns,
              int terminal = -1);

  // The text before the first scan: the CSV header row; nothing for the other formats.
  QString Header() const;
  // One scan's text appended to out as UTF-8: count words, one per column, or two for a
  // column of a 32-bit type (0 for the words past them). Lines end with '\n'. What does not change
  // from scan to scan is made once, here in the constructor, so that a scan costs the numbers and
  // little else. statuses: one per value, how it was come by; null when every value was read well.
  // A value not read well is never shown as data: an empty CSV field; null in JSON, named with its
  // reason under "errors"; "-" in the table, its reason under STATUS (left empty when good).
  void AppendScan(std::string &out, const host::LocalTime &time, int scan, const quint16 *values,
                  qsizetype count, const host::ReadStatus *statuses = nullptr);
  // The same as text.
  QString Scan(const host::LocalTime &time, int scan, const QVector<quint16> &values,
               const QVector<host::ReadStatus> &statuses = {});

  // For text written to the same terminal as the table drawn in place, so that it ends up
  // above the table rather than under the next one. AppendLift appends what takes that table
  // off the screen, the cursor left where the table began, and returns false (appending
  // nothing) when no table is drawn in place. AppendRedraw then draws it again at the cursor,
  // to be drawn over by the next scan as before.
  bool AppendLift(std::string &out);
  void AppendRedraw(std::string &out);

  qsizetype columns() const { return static_cast<qsizetype>(columns_.size()); }
  // The words a scan gives: one per column, two for a 32-bit one.
  qsizetype words() const { return words_; }

 private:
  struct Shown {
    std::string lead;  // json: the quoted name and ':'; table: the padded name and address
    bool bit = false;
    std::optional<host::ValueFormat> format = std::nullopt;
    qsizetype first = 0;  // its first word among a scan's values
    int words = 1;
  };

  // Column i's status: the first of its words' that is not good.
  host::ReadStatus StatusOf(size_t i, const host::ReadStatus *statuses, qsizetype count) const;
  // Column i's text into buffer (room for kMaxTypedChars); its first word in word.
  host::TypedText ValueText(size_t i, const quint16 *values, qsizetype count, char *buffer,
                            quint16 &word) const;

  void Table(std::string &out, const host::LocalTime &time, int scan, const quint16 *values,
             qsizetype count, const host::ReadStatus *statuses);
  void Csv(std::string &out, const host::LocalTime &time, const quint16 *values, qsizetype count,
           const host::ReadStatus *statuses) const;
  void Json(std::string &out, const host::LocalTime &time, const quint16 *values, qsizetype count,
            const host::ReadStatus *statuses) const;
  bool FitsTheWindow(size_t lines) const;

  OutputFormat format_;
  host::ValueType type_;
  bool redraw_;
  int terminal_;
  QString header_;
  std::vector<Shown> columns_;
  qsizetype words_ = 0;
  std::string titles_;  // the table's line of column titles
  int valueWidth_ = 0;  // the table's value column
  int linesShown_ = 0;  // the table drawn in place, to be drawn over; 0: none
  // The last table drawn in place, to be drawn again once lifted.
  bool lifted_ = false;
  host::LocalTime lastTime_{};
  int lastScan_ = 0;
  std::vector<quint16> lastValues_;
  std::vector<host::ReadStatus> lastStatuses_;
};

}  // namespace vantrel::poll

#endif  // VANTREL_POLL_SCAN_PRINTER_H
