// vantrel-poll's run: scans of the configured variables over the line runner, read from the
// register image and handed to the output, writes queued and reported. The line and its steps
// are the LineRunner's, the interactive commands the CommandShell's (on a second thread when
// asked for).
//
// Writes to a socket whose peer has gone raise SIGPIPE: a program using Poller ignores it.
#ifndef VANTREL_POLL_POLLER_H
#define VANTREL_POLL_POLLER_H

#include <QtCore/QList>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "host/driver_api.h"
#include "host/line_runner.h"
#include "host/line_settings.h"
#include "host/local_clock.h"
#include "host/output.h"
#include "host/pacer.h"
#include "host/read_status.h"
#include "host/reconnecting_line.h"
#include "host/variable.h"
#include "host/write_request.h"
#include "poll/block_elements.h"
#include "poll/command_shell.h"
#include "poll/scan_printer.h"
#include "poll/write_queue.h"

namespace vantrel::poll {

struct PollSettings {
  host::LineSettings line;                   // how requests go on the line, trace and stats
  std::chrono::milliseconds interval{1000};  // from the start of one scan to the next
  int scans = 0;                             // 0: until stopped
  bool interactive = false;                  // commands from inputFd on a second thread
  int inputFd = 0;
  OutputFormat format = OutputFormat::Csv;
  host::ValueType type = host::ValueType::Uint16;
  bool redraw = false;  // a terminal: each table is drawn over the one before (not interactive)
  host::WriteContext writes;  // how the interactive set takes typed and tag writes
};

struct PollStats {
  long scans = 0;
  std::chrono::steady_clock::duration scanTime{};  // all scans together
  std::chrono::steady_clock::duration wallTime{};  // the whole run
};

class Poller : host::LineObserver {
 public:
  // stop ends the run after the exchange under way; any thread or a signal handler sets it.
  Poller(const host::DriverApi &api, PollSettings settings, host::ReconnectingLine::Opener opener,
         QList<host::Variable> variables, QList<host::WriteRequest> writes, host::Output &output,
         std::atomic<bool> &stop, host::Pacer &pacer);
  ~Poller();
  Poller(const Poller &) = delete;
  Poller &operator=(const Poller &) = delete;

  // Opens the line; false with "cannot open ..." in error.
  bool Open(QString &error);
  // Sets up the driver and polls until the scans are done, a quit has come (and the writes
  // queued by then have ended) or stop is set. Without variables it only writes. Everything it
  // said is written when it returns. Returns the exit status: 0 when every request ended well
  // and every write was done, else 1.
  int Run();

  // Ends the writes taken after a quit at the latest after this long.
  static constexpr std::chrono::seconds kFinishWrites{10};

  CommandShell &shell() { return shell_; }
  const PollStats &stats() const { return stats_; }
  host::LineCounts lineCounts() const { return runner_.Counts(); }
  QString StatsText() const;

 private:
  using Clock = host::Pacer::Clock;

  void SetUpDriver();
  bool Scan();  // false: stopped (or quitting) before the scan was complete
  void Step() { runner_.Step(*this); }
  // Waits until the given time, sending the writes and gets that come meanwhile; false when
  // stopped.
  bool WaitSendingWrites(Clock::time_point until);
  void FinishWrites();
  bool Ending() const { return stop_.load() || shell_.Quitting(); }
  // While the line does not answer (and there are blocks to find out when it answers again),
  // the writes and gets not yet begun are answered "not sent" instead of being queued.
  void RefuseWhileDown();
  // The line runner's.
  void BeforeStep() override;
  void OnExchange(const host::Exchange &exchange) override;
  void OnLineState(const host::LineHealth &health) override;
  // The line is not up: what this scan has not read is marked with the line's reason.
  void MarkUnread();
  void NoteBlock(const VarInfo &block, int result);
  void DrainEvents();
  void PostScan(int scan, Clock::time_point at);

  const host::DriverApi &api_;
  PollSettings settings_;
  QList<host::Variable> variables_;
  host::Output &output_;
  std::atomic<bool> &stop_;
  host::Pacer &pacer_;
  host::LineRunner runner_;
  WriteQueue writes_;
  CommandShell shell_;

  int blocks_ = 0;            // cyclic blocks, from ReCreatReadVarList
  int cyclicDone_ = 0;        // of this scan's blocks, read (or given up)
  bool blockFailed_ = false;  // a block of this scan was given up

  BlockElements elements_;                  // a column each, found by block
  std::vector<host::ReadStatus> statuses_;  // this scan's, a column each

  // Kept from scan to scan, so that polling allocates nothing of its own.
  QByteArray image_;             // a variable's bytes out of the register image
  std::vector<quint16> values_;  // a scan's values, a column each

  // Used on the output's thread only: scans are made into text there.
  ScanPrinter printer_;
  host::LocalClock clock_;
  PollStats stats_;
};

}  // namespace vantrel::poll

#endif  // VANTREL_POLL_POLLER_H
