// The gateway's run: one communication thread owns the controller's line through the driver and
// reads the poll list cyclically; the Modbus TCP server's thread answers each request from the
// driver's image when every element it asks for is polled and was read well in its last read,
// with exception 0x0B when one of them failed, and otherwise hands it to the communication
// thread as a one-shot read or a write of its own. Those go through the driver's queues, so
// every client's requests share the line with the poll list as the driver shares it; each is
// answered only once the controller has answered (or failed to: 0x0B when it did not respond,
// 0x04 when its reply was refused).
//
// Every record a request puts into the driver has a varId of its own: the driver reports a
// request split into records of one kind and varId once, with how its last record ended, and a
// client must never hear "done" for a write of which one part failed.
//
// Writes to a socket whose peer has gone raise SIGPIPE: a program using Gateway ignores it.
#ifndef VANTREL_GATEWAY_GATEWAY_H
#define VANTREL_GATEWAY_GATEWAY_H

#include <QtCore/QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "gateway/console_model.h"
#include "gateway/modbus_map.h"
#include "gateway/modbus_server.h"
#include "gateway/mqtt_bridge.h"
#include "gateway/poll_coverage.h"
#include "gateway/web_console.h"
#include "poll/driver_api.h"
#include "poll/driver_events.h"
#include "poll/exchange_stats.h"
#include "poll/local_clock.h"
#include "poll/output.h"
#include "poll/pacer.h"
#include "poll/poller.h"
#include "poll/reconnecting_line.h"

namespace vantrel::gateway {

// A value published on MQTT: a tag of the tag file, or an element of the poll list.
struct PublishedTag {
  QString name;           // PREFIX/<name>
  host::Variable value;   // what is read, and how it is shown (type, word order, scale)
  bool writable = false;  // PREFIX/<name>/set writes it
};

struct GatewaySettings {
  // The line and how requests go on it, the time from one scan of the poll list to the next
  // (interval), trace and stats. Scans, format and the interactive fields are not used.
  host::PollSettings line;
  ModbusMap map;  // its poll list is what is read cyclically (the tags' elements among it)
  std::optional<MqttSettings> mqtt;           // the broker, when values go to one
  std::vector<PublishedTag> tags;             // what goes to it
  std::chrono::milliseconds mqttInterval{0};  // a tag is published at most this often
  std::optional<WebSettings> web;             // the web console, when served
  QString listenAddress;  // the Modbus server's host ("[::1]" for IPv6), for the console
};

// What went on, for --stats and the tests.
struct GatewayCounts {
  std::uint64_t imageReads = 0;     // answered from the image: polled and read well
  std::uint64_t pollFailed = 0;     // refused with 0x0B: a polled element's last read failed
  std::uint64_t onDemandReads = 0;  // read from the controller for the request
  std::uint64_t readsFailed = 0;    // of those, failed (0x0B)
  std::uint64_t writes = 0;         // writes (and read/writes) sent to the controller
  std::uint64_t writesFailed = 0;   // of those, failed (0x0B or 0x04)
  long framesSent = 0;              // requests that went out on the line
  long goodReplies = 0;
  long retries = 0;
  long abandoned = 0;
  long scans = 0;  // of the poll list, complete
};

class Gateway : public RequestHandler {
 public:
  // The callback kinds of the records the clients' requests put into the driver.
  static constexpr int kReadKind = 3;
  static constexpr int kWriteKind = 4;

  // stop ends the run; any thread or a signal handler sets it.
  Gateway(const host::DriverApi &api, GatewaySettings settings,
          host::ReconnectingLine::Opener opener, host::Output &output, std::atomic<bool> &stop,
          host::Pacer &pacer);
  ~Gateway() override;
  Gateway(const Gateway &) = delete;
  Gateway &operator=(const Gateway &) = delete;

  // Opens the controller's line; false with "cannot open ..." in error.
  bool Open(QString &error);
  // Opens the Modbus TCP listening socket; false with the reason in error. Without it the
  // gateway serves no Modbus client (it publishes on MQTT only).
  bool Listen(const ServerOptions &options, QString &error);
  // Starts the MQTT bridge when the settings name a broker; false with the reason in error
  // (a spool that cannot be opened). Before Serve.
  bool StartMqtt(QString &error);
  int port() const { return server_.port(); }

  // Serves until stop is set: the Modbus server on its own thread, the line on the caller's.
  // Returns the exit status: 0, or 1 when the server could not be started.
  int Serve();

  GatewayCounts Counts() const;
  ServerStats ServerCounts() const { return server_.Stats(); }
  QString StatsText() const;

  // A write from the MQTT bridge to a tag: done(failure, why) on the communication thread once
  // the controller answered (failure 0: done). From any thread.
  void SubmitWrite(const host::Variable &target, std::vector<std::uint16_t> values,
                   std::function<void(std::uint8_t failure, const QString &why)> done);

  // Starts the web console when the settings ask for it; false with the reason in error.
  bool StartWeb(QString &error);
  int webPort() const { return web_ ? web_->port() : 0; }
  // The line, the Modbus server and the MQTT bridge as the console shows them (JSON). Any
  // thread.
  QByteArray LineJson(bool writes) const;
  const PublishedTag &Tag(std::size_t index) const { return settings_.tags.at(index); }

  // The server's: on its loop thread.
  void OnRequest(ClientId client, const Request &request) override;
  void OnClientGone(ClientId client) override;

 private:
  using Clock = host::Pacer::Clock;
  using JobId = std::uint64_t;

  // A client's request that needs the controller: writes first, then a read (function 23 has
  // both).
  struct Job {
    ClientId client = 0;
    RequestId request = 0;
    std::uint8_t function = 0;
    std::vector<Run> writeRuns;         // what is written, and
    std::vector<std::uint16_t> values;  // its values (bits 0 or 1)
    std::vector<VarInfo> writes;        // records, kind and varId set when fed
    std::vector<Run> reads;             // read once the writes are done
    std::vector<VarInfo> readRecords;   // built when the read starts
    bool reading = false;               // the writes are done (or there were none)
    std::size_t fed = 0;                // of this phase's records, given to the driver
    int outstanding = 0;                // of those, not yet reported
    std::uint8_t failure = 0;           // the exception to answer with, once a record failed
    bool gone = false;                  // the client has gone: nobody waits for the answer
    QString why;                        // the failure, in words
    // Set for a write from elsewhere than a Modbus client: called instead of the reply.
    std::function<void(std::uint8_t failure, const QString &why)> done;
  };
  // How a published tag last went out.
  struct TagState {
    std::vector<quint16> words;  // the value last published
    bool published = false;
    bool bad = false;  // a bad quality went out, and no good value since
    Clock::time_point at{};
    QString reason;  // of the last failed read of its elements
  };

  void SetUpDriver();
  void ServeJobsUntil(Clock::time_point until);
  void Step(int &cyclicDone);
  void Trace(const class host::MonitoredLine &line, const host::StepResult &step, QString who);
  // Gives the driver as many of the waiting jobs' records as its queues have room for, in the
  // order the requests came.
  void Feed();
  void TakeIncoming();
  bool JobsWaiting() const;
  // The driver's reports since the last look; failure: the exception a failed record gives.
  void DrainEvents(std::uint8_t failure, const QString &why = {});
  // After a scan: every tag whose value changed, or whose read failed, to the broker.
  void PublishTags();
  void NoteTagFailure(const VarInfo &block, const QString &reason);
  void OnSet(const QString &name, const QByteArray &payload);
  // Tag index as the console shows it after a scan at utcMs (timeText: the same as text).
  void ShowTag(std::size_t index, Coverage coverage, std::int64_t utcMs, const QString &timeText);
  // Why tag index's last read failed, as its samples say it.
  QString FailureReason(std::size_t index) const;
  void Advance(JobId id);
  // The job's writes have all been reported (done or failed).
  void WritesEnded(JobId id, Job &job);
  void Finish(Job &job);
  int NextVarId();
  QString ClientOf(int kind, int varId) const;
  void Say(ClientId client, const Request &request, const QString &how);

  const host::DriverApi &api_;
  GatewaySettings settings_;
  host::Output &output_;
  std::atomic<bool> &stop_;
  host::Pacer &pacer_;
  host::ReconnectingLine line_;
  PollCoverage coverage_;
  ModbusServer server_;

  ComInfo info_{};  // handed to the driver; stays in place while the driver uses it
  int tag_;         // ComInfo callbackTag: this run's callback events
  bool setUp_ = false;
  int blocks_ = 0;  // cyclic blocks, from ReCreatReadVarList

  // Requests handed over by the server's thread, and clients that have gone.
  mutable std::mutex incomingMutex_;
  std::condition_variable incomingCv_;
  std::deque<Job> incoming_;
  std::vector<ClientId> gone_;  // since the last look; each client's after its requests
  std::atomic<bool> anyIncoming_{false};
  std::atomic<bool> anyGone_{false};

  // The communication thread's.
  std::map<JobId, Job> jobs_;
  std::deque<JobId> toFeed_;               // jobs with records not yet in the driver, in order
  std::unordered_map<int, JobId> owners_;  // varId -> job, of records in the driver
  JobId nextJob_ = 1;
  int nextVarId_ = 1;
  int writesInDriver_ = 0;
  int readsInDriver_ = 0;
  host::StepResult step_;
  host::Collecting collecting_;
  QByteArray image_;
  std::vector<quint16> values_;
  int idleTurns_ = 0;  // ComCommunication gave nothing, in a row
  bool exchanged_ = false;
  Clock::time_point lastExchange_{};
  host::ExchangeStats exchangeStats_;

  // The server thread's scratch room for answers from the image.
  QByteArray serverImage_;

  host::LocalClock clock_;  // on the output's thread only: traces are made into text there

  bool listening_ = false;                   // a Modbus server is served
  std::unique_ptr<MqttBridge> bridge_;       // values to a broker
  std::map<QString, std::size_t> tagIndex_;  // by name; set up once, then only read
  std::vector<TagState> tagStates_;          // the communication thread's
  host::LocalClock publishClock_;            // the communication thread's, for samples' times

  // The web console: its copy of the tags, what each last showed, and the line's figures.
  std::unique_ptr<ConsoleModel> console_;
  std::unique_ptr<WebConsole> web_;
  struct Shown {
    std::vector<quint16> words;
    bool good = false;
  };
  std::vector<Shown> shown_;  // the communication thread's
  std::atomic<bool> lineUp_{true};
  std::atomic<std::int64_t> lineDownSinceMs_{0};
  mutable std::mutex lineMutex_;          // the fields below
  host::ExchangeStats exchangeSnapshot_;  // a copy, taken about once a second
  Clock::time_point snapshotAt_{};
  QByteArray lastAbandoned_ = "null";
  mutable Clock::time_point rateAt_{};
  mutable long rateFrames_ = 0;
  mutable double rate_ = 0;

  mutable std::mutex countsMutex_;
  GatewayCounts counts_;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_GATEWAY_H
