// Everything the program says, on one writer thread: the values on the output stream, messages,
// traces and the counters on the error stream, in the order they were posted, encoded as UTF-8.
// The communication thread only posts; what takes time to make (a scan's text, a trace line) is
// posted as a function that the writer calls, so formatting and writing happen while the next
// exchange is on the line.
#ifndef VANTREL_HOST_OUTPUT_H
#define VANTREL_HOST_OUTPUT_H

#include <QtCore/QString>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantrel::host {

class Output {
 public:
  using Maker = std::function<QString()>;

  // Writes to the two streams; stopOnFailure, when given, is set once the output stream fails
  // (nobody reads the values any more).
  Output(std::FILE *out, std::FILE *err, std::atomic<bool> *stopOnFailure = nullptr);
  ~Output();  // writes whatever is still queued
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // Text for the output stream, as it is (its lines end with '\n').
  void Out(QString text);
  void Out(Maker make);
  // A line on the error stream, as it is ("write D100=1: done").
  void Note(QString line);
  void Note(Maker make);
  // A complaint on the error stream: "vantrel-poll: " and the line.
  void Complain(const QString &line);

  // Waits until everything posted so far is written and flushed.
  void Flush();

  // "vantrel-poll: " and the line: how the program's own messages begin.
  static QString Prefixed(const QString &line);

 private:
  struct Item {
    bool toErr = false;
    QString text;
    Maker make;
  };

  void Post(Item item);
  void Write();
  void WriteBatch(std::deque<Item> &batch);

  std::FILE *out_;
  std::FILE *err_;
  std::atomic<bool> *stopOnFailure_;
  bool sharedTarget_;  // both streams go to the same place: their order there is kept
  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable written_;
  std::condition_variable room_;
  std::deque<Item> queue_;
  long long posts_ = 0;  // items posted, ever
  long long done_ = 0;   // items written and flushed, ever
  bool closing_ = false;
  bool idle_ = false;         // the writer waits for posts
  bool flushWanted_ = false;  // someone waits in Flush
  std::thread writer_;
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_OUTPUT_H
