// The controller's line as every host program drives it: the driver set up as an HMI runtime
// sets it up, and one step at a time on the communication thread: ask the driver for a frame,
// send it, collect the reply (pieces, echo, noise, the inter-character time, the drain after a
// failure), hand it to the driver, and tell the program's observer what happened. The line's ups
// and downs are the ReconnectingLine's. The runner keeps the counters and the frame trace, so
// that every program says the same of its line.
//
//   LineRunner runner(api, settings, opener, pacer, output, stop);
//   runner.Open(error);
//   const int blocks = runner.SetUp(pollList);
//   while (...) runner.Step(observer);
//
// Writes to a socket whose peer has gone raise SIGPIPE: a program using it ignores it.
#ifndef VANTREL_HOST_LINE_RUNNER_H
#define VANTREL_HOST_LINE_RUNNER_H

#include <QtCore/QList>
#include <QtCore/QString>

#include <atomic>
#include <chrono>

#include "host/abandoned_cause.h"
#include "host/driver_api.h"
#include "host/exchange_stats.h"
#include "host/line_health.h"
#include "host/line_settings.h"
#include "host/local_clock.h"
#include "host/output.h"
#include "host/pacer.h"
#include "host/reconnecting_line.h"
#include "host/reply_time_histogram.h"
#include "host/request_kinds.h"
#include "host/spin_wait.h"

namespace vantrel::host {

// One exchange on the line, as the observer hears of it. Valid during the call only.
struct Exchange {
  const VarInfo &record;   // the request's record (a copy of the frame's)
  const StepResult &step;  // what went out, what came, DataCom's result
  bool sent = false;       // the request went out on the live line
  bool wasUp = false;      // the line was up when the step began
  bool lineUp = false;     // and is up after it (a link that broke is down)
  // The exchange takes the line down (not answering, or lost): OnLineState follows it. An
  // observer that serves the image stops serving it here, before it notes the exchange, so
  // that no other thread is answered from it in between.
  bool outage = false;

  bool cyclic() const { return IsCyclic(record); }
  bool abandoned() const { return IsAbandoned(step.result); }
  // DataCom's result in words, for an abandoned request: "no reply", "bad reply", ...
  QString Why() const;
};

class LineObserver {
 public:
  virtual ~LineObserver() = default;
  // Before each step: the moment to hand the driver what waits for it (writes, reads).
  virtual void BeforeStep() {}
  // The driver had nothing to send.
  virtual void OnIdle() {}
  // An exchange ended; a run stopped while it waited for the reply hears nothing of it.
  virtual void OnExchange(const Exchange &exchange) = 0;
  // The line's state changed (after the exchange that changed it was told): up, not answering
  // or lost, since when.
  virtual void OnLineState(const LineHealth &health) { static_cast<void>(health); }
  // Whom a request is for, for the trace ("poll", "client 3"); empty: nobody is named.
  virtual QString Who(const VarInfo &record) const {
    static_cast<void>(record);
    return {};
  }
};

// What the line did, for --stats and the programs' status. Read from any thread.
struct LineCounts {
  long framesSent = 0;            // requests that went out on the line
  long goodReplies = 0;           // DataCom 1
  long retries = 0;               // DataCom 0: the same request again
  long abandoned = 0;             // DataCom above 1
  long noiseBytes = 0;            // skipped before replies
  long echoBytes = 0;             // of requests' echoes, skipped
  AbandonedCounts abandonedBy{};  // the abandoned, by cause
};

// An abandoned request's result in words: "bad reply", "no reply", "reply of the wrong length",
// or "failed".
QString AbandonedWhy(int result, int kind);

// When the scan after one that ran from start to end begins: an interval after its start, or, when
// it overran (a slow reply, a reconnect), at the next interval's start, never at once: two scans
// never come together, however late the first. With no interval, at once.
Pacer::Clock::time_point NextScan(Pacer::Clock::time_point start, Pacer::Clock::time_point end,
                                  std::chrono::milliseconds interval);

class LineRunner {
 public:
  using Clock = Pacer::Clock;

  // stop ends a step under way (a reply awaited, a pause); any thread or a signal handler sets it.
  LineRunner(const DriverApi &api, LineSettings settings, ReconnectingLine::Opener opener,
             Pacer &pacer, Output &output, std::atomic<bool> &stop);
  ~LineRunner();
  LineRunner(const LineRunner &) = delete;
  LineRunner &operator=(const LineRunner &) = delete;

  // Opens the line; false with "cannot open ..." in error.
  bool Open(QString &error);
  // Hands the driver its ComInfo record and the callback, and the cyclic list (also when it is
  // empty: no cyclic block of an earlier run may stay). Returns the number of cyclic blocks.
  int SetUp(const QList<VarConfig> &pollList);
  // After SetUp, between steps: the cyclic list alone rebuilt, the driver's image and queues
  // left as they are. Returns the number of cyclic blocks.
  int Repoll(const QList<VarConfig> &pollList);
  // The record handed to the driver: the block size, station and callback tag it uses.
  const ComInfo &info() const { return info_; }
  // The tag of this run's callback events (TakeDriverEvents).
  int eventTag() const { return tag_; }

  // Keeps the exchange figures (reply times, failures) also without --stats.
  void KeepFigures() { keepFigures_ = true; }
  // The reply times of the exchanges whose whole reply came (as ExchangeStats::replies counts
  // them), kept with the figures. From any thread.
  const ReplyTimeHistogram &replyTimes() const { return replyTimes_; }

  // One step; false when the driver had nothing to send or the run was stopped.
  bool Step(LineObserver &observer);

  bool Up() const { return line_.Up(); }
  // The line's health, on the line's thread; its state from any thread.
  const LineHealth &health() const { return health_; }
  LineState lineState() const { return state_.load(std::memory_order_relaxed); }
  // Why an abandoned exchange was: the line's reason while it is not up, else DataCom's
  // ("no reply", "bad reply", ...). The line's thread, from the observer's OnExchange.
  QString AbandonedReason(const Exchange &exchange) const;
  // The same as a cause; wasUp: the line was up as the step began.
  AbandonedCause CauseOf(int result, int kind, bool wasUp) const;
  const LineSettings &settings() const { return settings_; }
  LineCounts Counts() const;
  // The figures, on the line's thread (kept with --stats or KeepFigures).
  const ExchangeStats &exchangeStats() const { return exchangeStats_; }
  // Time spent sending and waiting for replies, over every exchange; with stats or trace.
  Clock::duration lineTime() const { return lineTime_; }

  // For --stats: "frames sent N, good replies N, retries N, abandoned N" and "skipped noise N
  // bytes, echo N bytes", each prefixed with the program's name.
  QString FramesText() const;
  QString SkippedText() const;

  // The trace's clock, for a program's own trace lines, so that all of them read one clock (two
  // clocks may round the same instant a millisecond apart). On the output's thread only.
  LocalClock &traceClock() { return clock_; }

 private:
  // The line's own reason while it is not up ("line not answering", "line lost", "line
  // refused: busy: ..."), else empty.
  QString DownReason() const;
  // The request's line, as it goes out; the rest once the exchange has ended.
  void TraceRequest(const class MonitoredLine &line, const StepResult &step, const QString &who);
  void Trace(const class MonitoredLine &line, const StepResult &step, const ComFrame &form,
             QString who);
  void SayState();

  const DriverApi &api_;
  LineSettings settings_;
  Pacer &pacer_;
  Output &output_;
  std::atomic<bool> &stop_;
  ReconnectingLine line_;

  ComInfo info_{};  // handed to the driver; stays in place while the driver uses it
  int tag_;
  bool setUp_ = false;
  bool keepFigures_ = false;
  bool exchanged_ = false;
  Clock::time_point lastExchange_{};  // when the last exchange ended
  int idleTurns_ = 0;                 // ComCommunication gave nothing, in a row

  // Kept from step to step, so that polling allocates nothing of its own.
  StepResult step_;
  Collecting collecting_;
  SpinWait replySpin_{settings_.spin};

  struct AtomicCounts {  // written on the line's thread only
    std::atomic<long> framesSent{0}, goodReplies{0}, retries{0}, abandoned{0}, noiseBytes{0},
        echoBytes{0};
    std::array<std::atomic<long>, kAbandonedCauses> abandonedBy{};
  } counts_;
  Clock::duration lineTime_{};
  LineHealth health_;
  bool wasNotAnswering_ = false;
  std::atomic<LineState> state_{LineState::Up};
  ExchangeStats exchangeStats_;
  ReplyTimeHistogram replyTimes_;
  LocalClock clock_;  // on the output's thread only: traces are made into text there
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_LINE_RUNNER_H
