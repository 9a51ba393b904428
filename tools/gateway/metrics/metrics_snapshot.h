// What the gateway's metrics show, copied at one moment from the pieces that count it: the line,
// the Modbus server, the MQTT bridge, the web console and the program. Plain values, so that the
// exposition text is a pure function of them (metrics_text.h); Gateway::Metrics gathers it.
#ifndef VANTREL_GATEWAY_METRICS_SNAPSHOT_H
#define VANTREL_GATEWAY_METRICS_SNAPSHOT_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/abandoned_cause.h"
#include "host/line_health.h"

namespace vantrel::gateway {

// A histogram's buckets: upper bounds (ascending, finite) and a count for each, not cumulative,
// with one count more for the times beyond the last bound.
struct HistogramSnapshot {
  std::vector<double> bounds;
  std::vector<std::uint64_t> counts;  // bounds.size() + 1
  double sum = 0;
};

struct LineMetrics {
  host::LineState state = host::LineState::Up;
  std::uint64_t framesSent = 0;
  std::uint64_t goodReplies = 0;
  std::uint64_t retries = 0;
  host::AbandonedCounts abandoned{};  // by cause
  std::uint64_t noiseBytes = 0;
  std::uint64_t echoBytes = 0;
  std::uint64_t scans = 0;
  HistogramSnapshot replySeconds;
};

struct ModbusMetrics {
  std::uint64_t clients = 0;                                                  // connected now
  std::uint64_t clientsTotal = 0;                                             // accepted, ever
  std::array<std::uint64_t, 256> requests{};                                  // by function code
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint64_t> exceptions;  // function, code
  // How the requests were served (RequestCounts).
  std::uint64_t imageReads = 0;
  std::uint64_t imageRefusals = 0;
  std::uint64_t controllerReads = 0;
  std::uint64_t controllerReadFailures = 0;
  std::uint64_t controllerWrites = 0;
  std::uint64_t controllerWriteFailures = 0;
};

struct MqttMetrics {
  bool connected = false;
  std::uint64_t sent = 0;     // acknowledged by the broker
  std::uint64_t queued = 0;   // waiting in the spool now
  std::uint64_t dropped = 0;  // from a full spool
  std::uint64_t connects = 0;
  std::uint64_t sets = 0;
  std::optional<std::uint64_t> spoolFileBytes;  // with a spool directory
};

struct ConsoleMetrics {
  std::uint64_t streams = 0;  // event streams open
};

struct MetricsSnapshot {
  std::string version;
  double startTimeSeconds = 0;  // since the epoch
  LineMetrics line;
  std::optional<ModbusMetrics> modbus;    // while the Modbus server listens
  std::optional<MqttMetrics> mqtt;        // with a broker
  std::optional<ConsoleMetrics> console;  // while the web console runs
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_METRICS_SNAPSHOT_H
