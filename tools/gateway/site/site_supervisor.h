// A site: one Modbus TCP server for several controller lines, each served by a worker process
// of its own (a LineKeeper each), the unit id picking the line (SiteRequests). A line's fault,
// or its worker's end, fails its own unit only; the others go on.
//
//   SiteSupervisor site(lines, program, output, stop);
//   if (!site.Listen(options, error)) ...;
//   return site.Serve(stats);
#ifndef VANTREL_GATEWAY_SITE_SITE_SUPERVISOR_H
#define VANTREL_GATEWAY_SITE_SITE_SUPERVISOR_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/metrics/metrics_server.h"
#include "gateway/mqtt/mqtt_bridge.h"
#include "gateway/site/line_keeper.h"
#include "gateway/site/line_mqtt.h"
#include "gateway/site/site_file.h"
#include "gateway/site/site_metrics.h"
#include "gateway/site/site_requests.h"
#include "host/output.h"

namespace vantrel::gateway {

class SiteSupervisor {
 public:
  // program: the gateway's own executable, which each worker runs; shared: options every
  // worker takes before its line's (--driver).
  // mqtt: the site's broker, when it has one (its prefix the site's own, for its status).
  SiteSupervisor(const Site &site, const QString &program, const QStringList &shared,
                 host::Output &output, std::atomic<bool> &stop,
                 std::optional<MqttSettings> mqtt = std::nullopt);
  ~SiteSupervisor();
  SiteSupervisor(const SiteSupervisor &) = delete;
  SiteSupervisor &operator=(const SiteSupervisor &) = delete;

  bool Listen(const ServerOptions &options, QString &error);
  // Starts the broker's connection when the site has one; false with why (a spool refused).
  bool StartMqtt(QString &error);
  int port() const { return requests_.port(); }

  // Starts the workers and the server, and serves until stop is set; then stops them all.
  // Returns the exit status. stats: the counters on the output at the end.
  int Serve(bool stats);

  // The counters, site-wide and by line, as --stats says them.
  QString StatsText() const;

  // A worker's metrics are waited for this long in a scrape; one that has not answered by then
  // is left out of it.
  static constexpr std::chrono::milliseconds kWorkerMetricsWait{1000};

  // Serves the site's one /metrics (--metrics) on a server of its own; false with the reason.
  bool StartMetrics(const MetricsSettings &settings, QString &error);
  int metricsPort() const { return metrics_ ? metrics_->port() : 0; }
  // What a scrape reads now: the site's counts and each line's worker's metrics (asked of all
  // workers at once, each awaited until kWorkerMetricsWait). Any thread.
  SiteMetricsSnapshot Metrics() const;
  std::string MetricsText() const;

 private:
  void MakeBridge(const Site &site, MqttSettings mqtt);

  host::Output &output_;
  std::atomic<bool> &stop_;
  SiteRequests requests_;
  // Before the keepers, which publish through them.
  std::unique_ptr<MqttBridge> bridge_;
  std::vector<std::unique_ptr<LineMqtt>> lineMqtt_;  // by line, with a broker
  std::vector<std::unique_ptr<LineKeeper>> keepers_;
  std::atomic<int> greeted_{0};             // lines whose first worker has greeted
  double startTime_ = 0;                    // seconds since the epoch, for the metrics
  std::unique_ptr<MetricsServer> metrics_;  // stopped before the keepers its scrapes ask
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_SITE_SUPERVISOR_H
