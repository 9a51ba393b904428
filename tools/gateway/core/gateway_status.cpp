// The gateway as its web console shows it: the line (its transport and state, round trips a
// second, reply times, failures by reason, the last request abandoned), the Modbus server and the
// MQTT bridge, as one JSON object.
#include "common/json_writer.h"
#include "gateway/core/gateway.h"

namespace vantrel::gateway {

QByteArray Gateway::StatusJson(bool writes) const {
  const ServerStats server = requests_.server().Stats();
  std::uint64_t requests = 0;
  std::uint64_t exceptions = 0;
  for (const std::uint64_t n : server.requests) requests += n;
  for (const std::uint64_t n : server.exceptions) exceptions += n;
  QByteArray out;
  common::JsonWriter json(out);
  json.Begin();
  lineStatus_.AppendJson(json, settings_.line, runner_.Counts().framesSent);
  json.Key("modbus")
      .Begin()
      .Key("listening")
      .Bool(listening_)
      .Key("address")
      .String(QStringLiteral("%1:%2").arg(settings_.listenAddress).arg(port()))
      .Key("clients")
      .Unsigned(server.clientsConnected)
      .Key("requests")
      .Unsigned(requests)
      .Key("exceptions")
      .Unsigned(exceptions)
      .End();
  json.Key("mqtt").Begin();
  if (bridge_) {
    const MqttCounts m = bridge_->Counts();
    json.Key("enabled")
        .Bool(true)
        .Key("connected")
        .Bool(bridge_->Connected())
        .Key("broker")
        .String(QStringLiteral("%1:%2").arg(settings_.mqtt->host).arg(settings_.mqtt->port))
        .Key("spooled")
        .Unsigned(m.spooled)
        .Key("published")
        .Unsigned(m.published)
        .Key("dropped")
        .Unsigned(m.dropped);
  } else {
    json.Key("enabled").Bool(false);
  }
  json.End();
  json.Key("writes").Bool(writes).End();
  return out;
}

}  // namespace vantrel::gateway
