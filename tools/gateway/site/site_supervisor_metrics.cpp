// The site's metrics gathered: the server's and the lines' counts, copied as they are (atomics,
// and the server's under its own lock), and each worker's text asked for over its channel. The
// workers are asked all at once and awaited to one deadline, so a scrape takes the slowest
// worker's time, and at most kWorkerMetricsWait, however many lines there are.
#include "common/options.h"
#include "gateway/site/site_supervisor.h"

namespace vantrel::gateway {

bool SiteSupervisor::StartMetrics(const MetricsSettings &settings, QString &error) {
  metrics_ = std::make_unique<MetricsServer>(settings, [this] { return MetricsText(); });
  return metrics_->Start(error);
}

SiteMetricsSnapshot SiteSupervisor::Metrics() const {
  std::vector<std::uint32_t> asks;
  asks.reserve(keepers_.size());
  for (const std::unique_ptr<LineKeeper> &keeper : keepers_) asks.push_back(keeper->AskMetrics());
  const MetricsAsks::Clock::time_point until = MetricsAsks::Clock::now() + kWorkerMetricsWait;

  SiteMetricsSnapshot m;
  m.version = common::kVersion;
  m.startTimeSeconds = startTime_;
  const ServerStats server = requests_.Stats();
  m.modbus.clients = server.clientsConnected;
  m.modbus.clientsTotal = server.clientsTotal;
  m.modbus.requests = server.requests;
  m.modbus.exceptions = server.exceptionsByFunction;
  m.unknownUnits = requests_.unknownUnits();
  for (std::size_t i = 0; i < keepers_.size(); ++i) {
    LineKeeper &keeper = *keepers_[i];
    const ServedLine &line = keeper.line();
    SiteLineMetrics &out = m.lines.emplace_back();
    out.name = keeper.settings().name.toStdString();
    out.unit = keeper.settings().unit;
    out.requests = line.requests.load();
    out.fromImage = line.fromImage.load();
    out.forwarded = line.forwarded.load();
    out.refused = line.refused.load();
    out.restarts = keeper.restarts();
    out.worker = keeper.AwaitMetrics(asks[i], until);
  }
  return m;
}

std::string SiteSupervisor::MetricsText() const {
  return SiteMetricsText(Metrics());
}

}  // namespace vantrel::gateway
