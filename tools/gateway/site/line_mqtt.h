// One line of a site on the site's one broker connection: the samples its worker makes go out
// under the line's prefix as a gateway of that line alone publishes them, the sets taken from
// PREFIX/<tag>/set go to its worker and their outcomes to PREFIX/<tag>/set/result, and
// PREFIX/status says "online", "line down" (as the worker's line state says), or "worker down"
// while no worker runs. A worker that ends leaves no tag looking good: each tag it published
// goes bad, "worker not running", before a new worker's first samples (all on the one spool,
// in order), and a set it had not answered is "not confirmed".
//
//   LineMqtt mqtt(prefix, bridge);
//   keeper.PublishTo(mqtt);             // the keeper calls the rest from its thread
//   bridge's line set handler: mqtt.Set(name, payload);
#ifndef VANTREL_GATEWAY_SITE_LINE_MQTT_H
#define VANTREL_GATEWAY_SITE_LINE_MQTT_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "gateway/mqtt/mqtt_bridge.h"
#include "gateway/site/site_file.h"
#include "gateway/site/site_message.h"
#include "host/local_clock.h"

namespace vantrel::gateway {

class LineMqtt {
 public:
  // Hands a set to the line's worker: false when no worker takes it now.
  using SetSender = std::function<bool(const site::Set &set)>;

  LineMqtt(QString prefix, MqttBridge &bridge) : prefix_(std::move(prefix)), bridge_(bridge) {}

  const QString &prefix() const { return prefix_; }
  // Before any Set.
  void SendSetsWith(SetSender send) { send_ = std::move(send); }

  // The keeping thread's: a worker greeted, its line's state, its samples (gathered until
  // Flush), a set's outcome, and its end.
  void WorkerUp();
  void LineUp(bool up);
  void Sample(const site::Sample &sample);
  void SetResult(const site::SetResult &result);
  void Flush();
  void WorkerDown();

  // A set from the broker (libmosquitto's thread).
  void Set(const QString &name, const QByteArray &payload);

 private:
  void Status(const char *text);
  void Result(const QString &name, const QString &outcome);
  QByteArray Topic(const QString &name) const { return (prefix_ + u'/' + name).toUtf8(); }

  const QString prefix_;
  MqttBridge &bridge_;
  SetSender send_;

  // The keeping thread's.
  std::vector<SpooledSample> gathered_;
  std::map<std::uint32_t, QString> names_;  // the tags the workers published, by index
  const char *status_ = nullptr;            // what the status said last
  bool marked_ = false;  // the tags were marked bad for a worker's end, and none published since
  host::LocalClock clock_;

  std::mutex setsMutex_;                   // between the broker's thread and the keeping thread
  std::map<std::uint32_t, QString> sets_;  // sets on their way to a worker: the tag's name
  std::uint32_t nextSet_ = 1;
};

// Why the site's own prefix (its status, PREFIX/status) cannot be given next to these lines:
// it is a line's or lies inside one's; nothing when it is apart.
std::optional<QString> SiteTopicClash(const Site &site, const QString &prefix);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_LINE_MQTT_H
