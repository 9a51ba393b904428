// A site's one scrape: the supervisor's own families (its Modbus server, the requests to unit ids
// no line has, and by line what its requests came to and whether its worker is up) with each
// line's worker's own metrics, as the worker answered them, every sample of a line labelled
// line="NAME", unit="N". A pure function of what the supervisor gathered (SiteSupervisor::
// MetricsText gathers it), so that the scrape is tested without processes.
#ifndef VANTREL_GATEWAY_SITE_SITE_METRICS_H
#define VANTREL_GATEWAY_SITE_SITE_METRICS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gateway/metrics/metrics_snapshot.h"

namespace vantrel::gateway {

struct SiteLineMetrics {
  std::string name;
  int unit = 0;
  // ServedLine's counts.
  std::uint64_t requests = 0;
  std::uint64_t fromImage = 0;
  std::uint64_t forwarded = 0;
  std::uint64_t refused = 0;
  std::uint64_t restarts = 0;  // the worker started again after an end
  // The worker's metrics text as it answered this scrape; nothing when it did not answer in time
  // (or does not run): its worker-up gauge says 0 and its own families are left out.
  std::optional<std::string> worker;
};

struct SiteMetricsSnapshot {
  std::string version;
  double startTimeSeconds = 0;  // the supervisor's, since the epoch
  ModbusMetrics modbus;         // the server's own counts; how requests were served is by line
  std::uint64_t unknownUnits = 0;
  std::vector<SiteLineMetrics> lines;
};

std::string SiteMetricsText(const SiteMetricsSnapshot &snapshot);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_SITE_METRICS_H
