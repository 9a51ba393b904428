// The host's polling run: the driver set up as an HMI runtime sets it up, one communication
// thread alternating ComCommunication and DataCom over the line, scans of the configured
// variables printed from the register image, writes queued and reported, a lost line reopened
// with back-off, and, when asked, commands read from an input descriptor on a second thread.
//
// A run writes to descriptors given as FILE streams, so it can be driven without a process.
// Writes to a socket whose peer has gone raise SIGPIPE: a program using Poller ignores it.
#ifndef VANTREL_HOST_POLLER_H
#define VANTREL_HOST_POLLER_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "poll/driver_api.h"
#include "poll/scan_printer.h"
#include "poll/transport.h"
#include "poll/variable.h"
#include "poll/write_request.h"

namespace vantrel::host {

struct PollSettings {
  std::chrono::milliseconds interval{1000};  // from the start of one scan to the next
  int scans = 0;                             // 0: until stopped
  std::chrono::milliseconds timeout{1000};   // for each reply
  int retries = 2;                           // ComInfo maxRetries
  int blockSize = 32;                        // ComInfo blockSize
  int station = 0;                           // ComInfo defaultStation
  std::chrono::milliseconds interFrameDelay{0};
  bool trace = false;        // every frame on the error stream
  bool stats = false;        // the counters on the error stream at the end
  bool interactive = false;  // commands from inputFd on a second thread
  int inputFd = 0;
  OutputFormat format = OutputFormat::Csv;
  ValueType type = ValueType::Uint16;
  bool redraw = false;  // a terminal: each table is drawn over the one before (not interactive)
  QString lineName;     // the line, for messages: "/dev/ttyUSB0", "127.0.0.1:5000"
};

// The reply timeout the line needs: twice the transmission time of the longest reply (a read of
// blockSize words) plus 200 ms, and at least a second.
std::chrono::milliseconds DefaultTimeout(int baud, int bitsPerCharacter, int blockSize);

struct PollStats {
  long framesSent = 0;   // requests that went out on the line
  long goodReplies = 0;  // DataCom 1
  long retries = 0;      // DataCom 0: the same request again
  long abandoned = 0;    // DataCom above 1
  long scans = 0;
  std::chrono::steady_clock::duration scanTime{};  // all scans together
  std::chrono::steady_clock::duration lineTime{};  // sending and waiting for replies
  std::chrono::steady_clock::duration wallTime{};  // the whole run
};

class Poller {
 public:
  // Opens the line, at the start and after it was lost; null with the reason on failure.
  using LineOpener = std::function<std::unique_ptr<Transport>(QString &error)>;

  Poller(const DriverApi &api, PollSettings settings, LineOpener opener, QList<Variable> variables,
         QList<WriteRequest> writes, std::FILE *out = stdout, std::FILE *err = stderr);
  ~Poller();
  Poller(const Poller &) = delete;
  Poller &operator=(const Poller &) = delete;

  // Opens the line; false with "cannot open ..." in error.
  bool Open(QString &error);
  // Sets up the driver and polls until the scans are done or Stop() is called. Returns the exit
  // status: 0 when every request ended well and every write was done, else 1.
  int Run();
  // Ends the run after the exchange under way. Any thread; safe in a signal handler.
  void Stop() { stop_.store(true); }
  std::atomic<bool> &stopFlag() { return stop_; }

  // One interactive command ("get NAME [COUNT]", "set NAME V[,V...]", "quit", "help"); the
  // answer goes to the output stream, complaints to the error stream. False for quit.
  bool Command(const QString &line);

  const PollStats &stats() const { return stats_; }
  QString StatsText() const;

 private:
  using Clock = std::chrono::steady_clock;

  void SetUpDriver();
  bool Scan();  // false: stopped before the scan was complete
  void Step(int &cyclicDone);
  void Trace(const class MonitoredLine &line, const StepResult &step);
  void ReportAbandoned(const QString &what, int kind, int result);
  void LineLost();
  void WaitForLine();
  void DrainEvents();
  bool WritesPending() const;
  void PrintScan(int scan);
  void ReadCommands();
  bool SleepUntil(Clock::time_point until);  // false when stopped
  void Out(const QString &text);
  void Err(const QString &text);

  const DriverApi &api_;
  PollSettings settings_;
  LineOpener opener_;
  QList<Variable> variables_;
  QList<WriteRequest> writes_;
  std::FILE *out_;
  std::FILE *err_;
  std::mutex outputMutex_;

  ComInfo info_{};      // handed to the driver; stays in place while the run's driver uses it
  int tag_;             // ComInfo callbackTag: this run's callback events
  int blocks_ = 0;      // cyclic blocks, from ReCreatReadVarList
  bool setUp_ = false;  // the driver has the ComInfo record and the callback
  std::atomic<bool> stop_{false};

  std::unique_ptr<Transport> line_;  // null while the line is down
  std::unique_ptr<Transport> down_;  // stands in for the line while it is down
  std::chrono::milliseconds backoff_{200};
  Clock::time_point nextAttempt_{};
  bool exchanged_ = false;

  std::vector<int> writeStatus_;  // per write: 0 not reported, 1 done, 2 failed
  mutable std::mutex setsMutex_;
  QStringList pendingSets_;  // interactive writes not reported yet
  int setsFailed_ = 0;

  std::optional<ScanPrinter> printer_;
  QList<Column> columns_;
  PollStats stats_;
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_POLLER_H
