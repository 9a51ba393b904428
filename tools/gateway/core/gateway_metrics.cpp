// The gateway's metrics gathered: a copy of each piece's counts, taken without holding up the
// line's thread (the line runner's counters and reply times are atomics it stores to; the
// servers' and the bridge's counts are under their own locks, which the line's thread does not
// take for them).
#include <QtCore/QFile>

#include <sys/stat.h>

#include "common/options.h"
#include "gateway/core/gateway.h"
#include "gateway/metrics/metrics_text.h"

namespace vantrel::gateway {

MetricsSnapshot Gateway::Metrics() const {
  MetricsSnapshot m;
  m.version = common::kVersion;
  m.startTimeSeconds = startTime_;

  const host::LineCounts line = runner_.Counts();
  m.line.state = runner_.lineState();
  const auto count = [](long n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; };
  m.line.framesSent = count(line.framesSent);
  m.line.goodReplies = count(line.goodReplies);
  m.line.retries = count(line.retries);
  m.line.abandoned = line.abandonedBy;
  m.line.noiseBytes = count(line.noiseBytes);
  m.line.echoBytes = count(line.echoBytes);
  m.line.scans = count(scans_.load(std::memory_order_relaxed));
  const host::ReplyTimeHistogram::Copy times = runner_.replyTimes().Take();
  m.line.replySeconds.bounds.assign(host::ReplyTimeHistogram::kBounds.begin(),
                                    host::ReplyTimeHistogram::kBounds.end());
  m.line.replySeconds.counts.assign(times.counts.begin(), times.counts.end());
  m.line.replySeconds.sum = times.sumSeconds;

  if (listening_) {
    const ServerStats server = requests_.server().Stats();
    const RequestCounts requests = requests_.Counts();
    ModbusMetrics &modbus = m.modbus.emplace();
    modbus.clients = server.clientsConnected;
    modbus.clientsTotal = server.clientsTotal;
    modbus.requests = server.requests;
    modbus.exceptions = server.exceptionsByFunction;
    modbus.imageReads = requests.imageReads;
    modbus.imageRefusals = requests.pollFailed;
    modbus.controllerReads = requests.onDemandReads;
    modbus.controllerReadFailures = requests.readsFailed;
    modbus.controllerWrites = requests.writes;
    modbus.controllerWriteFailures = requests.writesFailed;
  }

  if (bridge_) {
    const MqttCounts counts = bridge_->Counts();
    MqttMetrics &mqtt = m.mqtt.emplace();
    mqtt.connected = bridge_->Connected();
    mqtt.sent = counts.published;
    mqtt.queued = counts.spooled;
    mqtt.dropped = counts.dropped;
    mqtt.connects = counts.connects;
    mqtt.sets = counts.setsTaken;
    // The file's size as the system has it: the spool's own lock is not taken for it.
    if (!settings_.mqtt->spoolDir.isEmpty()) {
      struct stat file {};
      const QByteArray path =
          QFile::encodeName(settings_.mqtt->spoolDir + QStringLiteral("/spool.log"));
      mqtt.spoolFileBytes =
          ::stat(path.constData(), &file) == 0 ? static_cast<std::uint64_t>(file.st_size) : 0;
    }
  }

  if (web_) m.console = ConsoleMetrics{static_cast<std::uint64_t>(web_->streams())};
  return m;
}

std::string Gateway::MetricsText() const {
  return gateway::MetricsText(Metrics());
}

}  // namespace vantrel::gateway
