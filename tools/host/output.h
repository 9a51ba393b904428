// Everything the program says, on one writer thread: the values on the output stream, messages,
// traces and the counters on the error stream, in the order they were posted, encoded as UTF-8.
// The communication thread only posts; what takes time to make is made by the writer (a scan
// from its values, a trace line by a function posted for it), so formatting and writing happen
// while the next exchange is on the line.
#ifndef VANTREL_HOST_OUTPUT_H
#define VANTREL_HOST_OUTPUT_H

#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/read_status.h"

namespace vantrel::host {

class Output {
 public:
  using Maker = std::function<QString()>;
  using Clock = std::chrono::steady_clock;
  // Appends a scan's text, as UTF-8, to out: the values as they were read, at that time, and
  // how each was come by (a status per value).
  using ScanFormatter =
      std::function<void(std::string &out, Clock::time_point at, int scan, const quint16 *values,
                         const ReadStatus *statuses, qsizetype count)>;

  // A table drawn in place on the output stream (a terminal), kept below the error stream's
  // text when both streams go to that terminal: before such text the writer has lift take the
  // table off the screen (appending to the output stream's bytes; false when none is drawn in
  // place), and once the text is written it has redraw draw it again below, unless a scan
  // comes first and draws the next one there. Called on the writer thread, as the formatter.
  struct DrawnTable {
    std::function<bool(std::string &out)> lift;
    std::function<void(std::string &out)> redraw;
  };

  // Writes to the two streams; stopOnFailure, when given, is set once the output stream fails
  // (nobody reads the values any more).
  Output(std::FILE *out, std::FILE *err, std::atomic<bool> *stopOnFailure = nullptr);
  ~Output();  // writes whatever is still queued
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // Text for the output stream, as it is (its lines end with '\n').
  void Out(QString text);
  void Out(Maker make);
  // A scan for the output stream, made into text on the writer thread by the formatter. The
  // values are copied into a buffer that is used again: posting a scan allocates nothing once
  // the run is under way. Set the formatter, and the table it draws in place if it does, while
  // no scan is queued.
  void SetScanFormatter(ScanFormatter formatter, DrawnTable table = {});
  // statuses: one per value; null when every value was read well.
  void OutScan(Clock::time_point at, int scan, const quint16 *values, qsizetype count,
               const ReadStatus *statuses = nullptr);
  // A line on the error stream, as it is ("write D100=1: done").
  void Note(QString line);
  void Note(Maker make);
  // A complaint on the error stream: "vantrel-poll: " and the line.
  void Complain(const QString &line);

  // Waits until everything posted so far is written and flushed.
  void Flush();

  // "vantrel-poll: " and the line: how the program's own messages begin.
  static QString Prefixed(const QString &line);
  // The program's name in them (a literal: it is kept), "vantrel-poll" unless set.
  static void SetProgram(const char *name);

 private:
  struct Item {
    bool toErr = false;
    bool scan = false;  // a scan: the fields below, its values in values_
    QString text;
    Maker make;
    Clock::time_point at{};
    int number = 0;
    size_t first = 0;  // where its values start
    qsizetype count = 0;
  };

  template <typename Fill>
  void Post(Fill fill);
  void Write();
  void WriteBatch();

  std::FILE *out_;
  std::FILE *err_;
  std::atomic<bool> *stopOnFailure_;
  bool sharedTarget_;  // both streams go to the same place: their order there is kept
  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable written_;
  std::condition_variable room_;
  ScanFormatter formatter_;
  DrawnTable table_;
  std::vector<Item> queue_;
  std::vector<quint16> values_;       // the queued scans' values
  std::vector<ReadStatus> statuses_;  // and their statuses, alongside
  // The writer's: the batch it writes and the bytes for each stream, kept for their room.
  std::vector<Item> batch_;
  std::vector<quint16> batchValues_;
  std::vector<ReadStatus> batchStatuses_;
  std::string bytes_[2];
  long long posts_ = 0;  // items posted, ever
  long long done_ = 0;   // items written and flushed, ever
  bool closing_ = false;
  bool idle_ = false;         // the writer waits for posts
  bool flushWanted_ = false;  // someone waits in Flush
  std::thread writer_;
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_OUTPUT_H
