// The run's writes to the controller, from the command line (--write) and from the command
// shell (set): each is fed to the driver's write queue as its room allows, and reported once,
// truthfully: done, failed, not confirmed (it was on its way when the run ended) or not sent.
//
// The driver's queue holds kMaxQueueEntries records and says nothing when it drops one, so the
// records in it are counted here: a write's records leave the count when the driver reports
// the write (its callback comes when the last queued record of the same kind and varId has
// left). Each write has a varId of its own, so that it is reported on its own.
#ifndef VANTREL_POLL_WRITE_QUEUE_H
#define VANTREL_POLL_WRITE_QUEUE_H

#include <QtCore/QList>
#include <QtCore/QString>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "host/driver_api.h"
#include "host/driver_events.h"
#include "host/output.h"
#include "host/request_kinds.h"
#include "host/write_request.h"

namespace vantrel::poll {

class WriteQueue {
 public:
  enum class Source {
    Option,  // --write: "write D100=1: done" on the error stream
    Set,     // the shell's set: "set D100=1: queued" on the output stream, then the report
  };
  WriteQueue(const host::DriverApi &api, host::Output &output) : api_(api), output_(output) {}

  // Takes a write, from any thread; false once the queue is closed (the run is ending), when
  // the caller refuses it. A set is said to be queued here.
  bool Add(Source source, const host::WriteRequest &write);
  // No more writes are taken from now on.
  void Close();

  // On the communication thread, before each step: offers the driver as many records as its
  // queue has room for, in order. refusal, when given ("not sent: line not answering"): the
  // writes not yet begun are reported with it instead.
  void Feed(const ComInfo &info, const QString &refusal = {});
  // On the communication thread, after each exchange of a write's record (kind and varId as
  // fed): whether its request went out, and, when the record was given up, why.
  void Attempted(int kind, int varId, bool sent, const QString &why);
  // On the communication thread: an event of the driver's callback; false when it was not one
  // of these writes'. A write given up after its request went out is "not confirmed" (the
  // controller may have taken it: only its acknowledgement is missing), one never sent "failed".
  bool Take(const host::DriverEvent &event);

  // Writes not yet reported (waiting here or in the driver). Any thread.
  bool Pending() const { return pending_.load() > 0; }
  // Writes not yet in the driver at all.
  bool Waiting() const;
  // Ends the writes that were not reported: those on their way as "not confirmed", the others
  // as "not sent". On the communication thread, after the last step.
  void Abandon();
  // Writes that did not end done.
  int failed() const { return failed_; }

 private:
  struct Write {
    Source source;
    host::WriteRequest request;
    QList<VarInfo> records;  // built when the write is first fed
    int fed = 0;             // records given to the driver so far
    int inDriver = 0;        // of those, not yet reported by the driver
    bool anyFailed = false;
    bool reported = false;
    bool sent = false;  // a request of it went out: the controller may have taken it
    QString why;        // why its last record was given up: "no reply", "bad reply", ...
  };

  void Report(Write &write, const char *outcome);
  void Report(Write &write, const QString &outcome);
  // Moves the writes taken since into writes_, in order.
  void TakeIncoming();

  const host::DriverApi &api_;
  host::Output &output_;

  mutable std::mutex mutex_;  // guards incoming_ and closed_
  std::deque<Write> incoming_;
  bool closed_ = false;
  std::atomic<int> pending_{0};

  // The communication thread's.
  std::vector<Write> writes_;  // by varId - 1
  std::size_t nextToFeed_ = 0;
  int inDriver_ = 0;  // records in the driver's queue
  int failed_ = 0;
};

}  // namespace vantrel::poll

#endif  // VANTREL_POLL_WRITE_QUEUE_H
