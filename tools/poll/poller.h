// The host's polling run: the driver set up as an HMI runtime sets it up, one communication
// thread alternating ComCommunication and DataCom over the line, scans of the configured
// variables read from the register image and handed to the output, writes queued and reported.
// The line's ups and downs are the ReconnectingLine's, the interactive commands the
// CommandShell's (on a second thread when asked for).
//
// Writes to a socket whose peer has gone raise SIGPIPE: a program using Poller ignores it.
#ifndef VANTREL_HOST_POLLER_H
#define VANTREL_HOST_POLLER_H

#include <QtCore/QList>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "poll/command_shell.h"
#include "poll/driver_api.h"
#include "poll/exchange_stats.h"
#include "poll/local_clock.h"
#include "poll/output.h"
#include "poll/pacer.h"
#include "poll/read_status.h"
#include "poll/reconnecting_line.h"
#include "poll/scan_printer.h"
#include "poll/variable.h"
#include "poll/write_queue.h"
#include "poll/write_request.h"

namespace vantrel::host {

struct PollSettings {
  std::chrono::milliseconds interval{1000};  // from the start of one scan to the next
  int scans = 0;                             // 0: until stopped
  std::chrono::milliseconds timeout{1000};   // for each reply, when timeoutGiven
  bool timeoutGiven = false;  // else each request's own, from its frame and the line's speed
  int baud = 9600;            // the line's speed, for the requests' own timeouts
  int bitsPerCharacter = 10;
  int retries = 2;     // ComInfo maxRetries
  int blockSize = 32;  // ComInfo blockSize
  int station = 0;     // ComInfo defaultStation
  std::chrono::milliseconds interFrameDelay{0};
  // Once a reply has started it ends when the line is quiet this long; 0: from the line's speed.
  std::chrono::milliseconds charTimeout{0};
  bool network = false;      // the line is TCP: its pieces come further apart than a serial line's
  bool echo = false;         // the line echoes every request (a two-wire adapter)
  bool trace = false;        // every frame on the error stream
  bool stats = false;        // the counters on the error stream at the end
  bool interactive = false;  // commands from inputFd on a second thread
  int inputFd = 0;
  OutputFormat format = OutputFormat::Csv;
  ValueType type = ValueType::Uint16;
  bool redraw = false;  // a terminal: each table is drawn over the one before (not interactive)
  QString lineName;     // the line, for messages: "/dev/ttyUSB0", "127.0.0.1:5000"
};

struct PollStats {
  long framesSent = 0;   // requests that went out on the line
  long goodReplies = 0;  // DataCom 1
  long retries = 0;      // DataCom 0: the same request again
  long abandoned = 0;    // DataCom above 1
  long noiseBytes = 0;   // skipped before replies
  long echoBytes = 0;    // of requests' echoes, skipped
  long scans = 0;
  std::chrono::steady_clock::duration scanTime{};  // all scans together
  std::chrono::steady_clock::duration lineTime{};  // sending and waiting; with stats or trace
  std::chrono::steady_clock::duration wallTime{};  // the whole run
};

class Poller {
 public:
  // stop ends the run after the exchange under way; any thread or a signal handler sets it.
  Poller(const DriverApi &api, PollSettings settings, ReconnectingLine::Opener opener,
         QList<Variable> variables, QList<WriteRequest> writes, Output &output,
         std::atomic<bool> &stop, Pacer &pacer);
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
  QString StatsText() const;

 private:
  using Clock = Pacer::Clock;

  // An element of the output and where it lies, in the host's units: which cyclic block
  // covers it is told by its area and address.
  struct Cover {
    QString area;
    ElementKind kind = ElementKind::Word;
    qint64 addr = 0;
  };

  void SetUpDriver();
  bool Scan();  // false: stopped (or quitting) before the scan was complete
  // Waits until the given time, sending the writes that come meanwhile; false when stopped.
  bool WaitSendingWrites(Clock::time_point until);
  void FinishWrites();
  bool Ending() const { return stop_.load() || shell_.Quitting(); }
  void Step(int &cyclicDone);
  void NoteBlock(const VarInfo &block, int result);
  void Trace(const class MonitoredLine &line, const StepResult &step, const ComFrame &form);
  void DrainEvents();
  void PostScan(int scan, Clock::time_point at);

  const DriverApi &api_;
  PollSettings settings_;
  QList<Variable> variables_;
  Output &output_;
  std::atomic<bool> &stop_;
  Pacer &pacer_;
  ReconnectingLine line_;
  WriteQueue writes_;
  CommandShell shell_;

  ComInfo info_{};      // handed to the driver; stays in place while the run's driver uses it
  int tag_;             // ComInfo callbackTag: this run's callback events
  int blocks_ = 0;      // cyclic blocks, from ReCreatReadVarList
  bool setUp_ = false;  // the driver has the ComInfo record and the callback
  bool exchanged_ = false;
  Clock::time_point lastExchange_{};  // when the last exchange ended

  std::vector<Cover> covers_;         // a column each
  std::vector<ReadStatus> statuses_;  // this scan's, a column each

  // Kept from step to step and scan to scan, so that polling allocates nothing of its own.
  StepResult step_;
  Collecting collecting_;        // how replies are taken off the line
  QByteArray image_;             // a variable's bytes out of the register image
  std::vector<quint16> values_;  // a scan's values, a column each

  // Used on the output's thread only: scans and traces are made into text there.
  ScanPrinter printer_;
  LocalClock clock_;
  PollStats stats_;
  ExchangeStats exchangeStats_;  // with stats: reply times and failures, on the line's thread
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_POLLER_H
