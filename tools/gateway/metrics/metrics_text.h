// The gateway's metrics in Prometheus' text exposition format (version 0.0.4): a HELP and a TYPE
// line for each family, then its samples; counters end in _total, times are in seconds, sizes in
// bytes. A pure function of a snapshot, so that what a scrape reads is tested without a server.
// The families of a server or bridge that does not run (no broker, no console) are left out.
#ifndef VANTREL_GATEWAY_METRICS_TEXT_H
#define VANTREL_GATEWAY_METRICS_TEXT_H

#include <string>
#include <string_view>

#include "gateway/metrics/metrics_snapshot.h"

namespace vantrel::gateway {

// What a scrape's answer is served as.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// A label's value as the format quotes it: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);
// A HELP line's text: backslash and line feed escaped.
std::string EscapeHelp(std::string_view text);
// A sample's value: integers exactly, others in the shortest form that reads back the same,
// "+Inf", "-Inf", "NaN".
std::string MetricValue(double value);

std::string MetricsText(const MetricsSnapshot &snapshot);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_METRICS_TEXT_H
