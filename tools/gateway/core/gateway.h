// The gateway's run: one communication thread owns the controller's line through the line
// runner and reads the poll list cyclically; between the scans, and between the blocks of a
// scan as the driver chooses, the clients' requests that need the controller go on the line
// (ModbusRequests). After each scan the tags go to the MQTT broker (TagPublisher) and to the web
// console (ConsoleFeed). Gateway only wires these together.
//
// A reload (SetReload: SIGHUP) reads the map and tag files again between two scans, on the
// communication thread: a good map, poll list and tag list take over there at once, the clients,
// the broker's connection and the line kept; a bad one is refused with its message and the old
// stays.
//
// Writes to a socket whose peer has gone raise SIGPIPE: a program using Gateway ignores it.
#ifndef VANTREL_GATEWAY_GATEWAY_H
#define VANTREL_GATEWAY_GATEWAY_H

#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gateway/core/gateway_files.h"
#include "gateway/core/line_status.h"
#include "gateway/core/tag_slots.h"
#include "gateway/elements/poll_coverage.h"
#include "gateway/elements/published_tag.h"
#include "gateway/metrics/metrics_server.h"
#include "gateway/metrics/metrics_snapshot.h"
#include "gateway/modbus/modbus_map.h"
#include "gateway/modbus/modbus_requests.h"
#include "gateway/modbus/modbus_server.h"
#include "gateway/mqtt/mqtt_bridge.h"
#include "gateway/mqtt/tag_publisher.h"
#include "gateway/site/site_worker.h"
#include "gateway/web/console_feed.h"
#include "gateway/web/web_console.h"
#include "host/driver_api.h"
#include "host/line_runner.h"
#include "host/line_settings.h"
#include "host/local_clock.h"
#include "host/output.h"
#include "host/pacer.h"
#include "host/reconnecting_line.h"

namespace vantrel::gateway {

class SiteSampleSink;

struct GatewaySettings {
  host::LineSettings line;                   // how requests go on the line, trace and stats
  std::chrono::milliseconds interval{1000};  // from the start of one scan to the next
  ModbusMap map;  // its poll list is what is read cyclically (the tags' elements among it)
  std::optional<MqttSettings> mqtt;           // the broker, when values go to one
  std::vector<PublishedTag> tags;             // what goes to it
  std::chrono::milliseconds mqttInterval{0};  // a tag is published at most this often
  std::optional<WebSettings> web;             // the web console, when served
  QString listenAddress;  // the Modbus server's host ("[::1]" for IPv6), for the console
  std::optional<MetricsSettings> metrics;  // /metrics on a server of its own, when asked for
};

// What went on, for --stats and the tests.
struct GatewayCounts : RequestCounts {
  long framesSent = 0;  // requests that went out on the line
  long goodReplies = 0;
  long retries = 0;
  long abandoned = 0;
  long scans = 0;           // of the poll list, complete
  long reloads = 0;         // the files read again and served
  long reloadsRefused = 0;  // the files read again and refused
};

class Gateway : host::LineObserver {
 public:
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
  // Starts the web console when the settings ask for it; false with the reason in error.
  bool StartWeb(QString &error);
  int port() const { return requests_.server().port(); }
  int webPort() const { return web_ ? web_->port() : 0; }
  // Serves /metrics on a server of its own when the settings ask for it; false with the reason.
  // After StartMqtt and StartWeb: the scrapes read what they started.
  bool StartMetrics(QString &error);
  int metricsPort() const { return metrics_ ? metrics_->port() : 0; }
  // A site's line worker: the requests come from the site's supervisor over the channel and are
  // answered there, and the image goes there after each scan; false with why in error. Instead
  // of Listen, before Serve.
  bool StartSiteWorker(const SiteWorkerSettings &worker, QString &error);

  // The files read again (into config, or false with the message in error), on the
  // communication thread.
  using Reread = std::function<bool(ServedConfig &config, QString &error)>;
  // Each time asked is set (a signal handler sets it, or any thread), the files are read again
  // with reread and take over at the end of the scan under way. Before Serve.
  void SetReload(std::atomic<bool> &asked, Reread reread);

  // Serves until stop is set: the Modbus server on its own thread, the line on the caller's.
  // Returns the exit status: 0, or 1 when the server could not be started.
  int Serve();

  GatewayCounts Counts() const;
  ServerStats ServerCounts() const { return requests_.server().Stats(); }
  QString StatsText() const;
  // The line, the Modbus server and the MQTT bridge as the console shows them (JSON). Any
  // thread.
  QByteArray StatusJson(bool writes) const;
  // What the metrics show, now; and as a scrape reads it. Any thread.
  MetricsSnapshot Metrics() const;
  std::string MetricsText() const;

  // A write to a tag, from MQTT or the console: done(failure, why) on the communication thread
  // once the controller answered (failure 0: done). From any thread.
  void SubmitWrite(const host::Variable &target, std::vector<std::uint16_t> values, WriteDone done);

 private:
  using Clock = host::Pacer::Clock;

  void SetUpDriver();
  void ServeJobsUntil(Clock::time_point until);
  bool ReloadAsked() const { return reloadAsked_ != nullptr && reloadAsked_->load(); }
  // Between scans: the files read again, and what they say served from here on.
  void Reload();
  // The tags are now next's, each keeping its index while it stays (MergeTagSlots).
  TagChanges Retag(const std::vector<PublishedTag> &next);
  // The tags as the other threads see them, made again after a change.
  void ShareTags();
  std::optional<PublishedTag> ServedTag(const QString &name) const;
  bool Step() { return runner_.Step(*this); }
  // The line runner's.
  void BeforeStep() override { requests_.Feed(); }
  void OnIdle() override;
  void OnExchange(const host::Exchange &exchange) override;
  void OnLineState(const host::LineHealth &health) override;
  QString Who(const VarInfo &record) const override;
  // After a scan: every tag to the broker and the console.
  void ShowTags();
  void NoteTagFailure(const VarInfo &block, const QString &reason);
  void OnSet(const QString &name, const QByteArray &payload);
  // Why tag index's last read failed, as its samples say it.
  QString FailureReason(std::size_t index) const;

  const host::DriverApi &api_;
  GatewaySettings settings_;
  host::Output &output_;
  std::atomic<bool> &stop_;
  host::Pacer &pacer_;
  host::LineRunner runner_;
  PollCoverage coverage_;
  ModbusRequests requests_;
  LineStatus lineStatus_;

  int blocks_ = 0;      // cyclic blocks, from ReCreatReadVarList
  int cyclicDone_ = 0;  // of this scan's blocks, read (or given up)
  std::atomic<long> scans_{0};
  bool listening_ = false;  // a Modbus server is served

  // The tags: why each last failed to read, and the room their values are read into (the
  // communication thread's).
  std::vector<QString> failureReasons_;
  QByteArray image_;
  std::vector<quint16> values_;
  host::LocalClock publishClock_;  // the communication thread's, for samples' times

  std::atomic<bool> *reloadAsked_ = nullptr;
  std::atomic<long> reloads_{0};
  std::atomic<long> reloadsRefused_{0};
  Reread reread_;
  // settings_.tags is the communication thread's; the others' copy, for sets and writes.
  mutable std::mutex sharedMutex_;
  TagPublisher::Tags sharedTags_;  // under sharedMutex_

  std::unique_ptr<MqttBridge> bridge_;  // values to a broker
  std::unique_ptr<TagPublisher> publisher_;
  std::unique_ptr<ConsoleFeed> console_;
  std::unique_ptr<WebConsole> web_;
  double startTime_ = 0;  // seconds since the epoch, for the metrics
  std::unique_ptr<MetricsServer> metrics_;
  std::unique_ptr<SiteWorker> site_;  // a site's line worker's channel to its supervisor
  // The image by Modbus address, to the supervisor. The communication thread's.
  void SendImage();
  // The tags' samples to the supervisor, published at most every interval, and its sets taken.
  void PublishToSite(std::chrono::milliseconds interval);
  std::unique_ptr<SiteSampleSink> siteSink_;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_GATEWAY_H
