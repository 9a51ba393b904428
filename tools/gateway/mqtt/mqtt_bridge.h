// The gateway's MQTT side, on libmosquitto: samples go out retained at QoS 1 through a spool,
// in order, up to a window of them on their way at once; a sample leaves the spool only once the
// broker has acknowledged it and every one sent before it, so that neither a broker that goes
// away nor a gateway killed loses one. libmosquitto keeps what it was given until acknowledged
// and sends it again, first, on reconnecting; the spool sends again only what a gateway killed
// had on its way. Writes come in on PREFIX/<tag>/set and their outcome goes out once on
// PREFIX/<tag>/set/result. PREFIX/status says "online" while the broker is reached and the
// controller's line is up, "line down" while it is not, and the broker says "offline" for a
// gateway it lost (its last will).
//
// libmosquitto's own thread runs the connection and reconnects with back-off; the callbacks run
// there. The password is handed to libmosquitto and kept nowhere else.
#ifndef VANTREL_GATEWAY_MQTT_BRIDGE_H
#define VANTREL_GATEWAY_MQTT_BRIDGE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "gateway/mqtt/sample_spool.h"
#include "gateway/mqtt/tag_publisher.h"
#include "host/output.h"

struct mosquitto;
struct mosquitto_message;

namespace vantrel::gateway {

// Samples sent before the first is acknowledged: a round trip to the broker carries that many.
inline constexpr int kDefaultInflight = 20;
inline constexpr int kMinInflight = 1;
inline constexpr int kMaxInflight = 1000;

struct MqttSettings {
  QString host;
  int port = 1883;
  QString user;      // empty: none
  QString password;  // read from --mqtt-password-file; never shown
  QString caFile;    // TLS with this CA; empty: plain TCP
  QString certFile;  // with keyFile, the gateway's own certificate for brokers that ask for one
  QString keyFile;
  QString clientId;  // empty: vantrel-gateway-<prefix>
  QString prefix;    // topics are PREFIX/<tag name>
  QString spoolDir;  // empty: the spool is in memory
  std::size_t spoolMax = 100000;
  int inflight = kDefaultInflight;  // samples on their way at once, kMinInflight..kMaxInflight
  bool trace = false;
  // Tags whose names have levels of their own ("line1/speed"): their sets are subscribed to one
  // by one, since PREFIX/+/set matches a single level.
  QStringList deepNames;
  // A site's: each line's topic prefix, whose sets (PREFIX/+/set) go to the line set handler.
  // The bridge then takes no sets of its own prefix, which holds the site's status only.
  QStringList linePrefixes;
};

struct MqttCounts {
  std::uint64_t published = 0;  // acknowledged by the broker
  std::uint64_t connects = 0;
  std::uint64_t setsTaken = 0;
  std::size_t spooled = 0;    // waiting now
  std::uint64_t dropped = 0;  // dropped from a full spool
  std::uint64_t skipped = 0;  // records skipped as damaged when the spool was opened
};

class MqttBridge : public SampleSink {
 public:
  // A message on PREFIX/<name>/set: name and payload. From libmosquitto's thread.
  using SetHandler = std::function<void(const QString &name, const QByteArray &payload)>;

  MqttBridge(MqttSettings settings, host::Output &output, SetHandler onSet);
  // A message on linePrefixes[line]/<name>/set. From libmosquitto's thread. Before Start.
  using LineSetHandler =
      std::function<void(std::size_t line, const QString &name, const QByteArray &payload)>;
  void OnLineSet(LineSetHandler onLineSet) { onLineSet_ = std::move(onLineSet); }
  ~MqttBridge() override;
  MqttBridge(const MqttBridge &) = delete;
  MqttBridge &operator=(const MqttBridge &) = delete;

  // Opens the spool (and what an earlier run left in it) and starts connecting; false with the
  // reason when the spool or the settings are refused. A broker that cannot be reached is no
  // failure: it is tried again, with back-off.
  bool Start(QString &error);
  // Ends the connection (the status says "offline" first) and the thread.
  void Stop();

  // A sample for PREFIX/<name>, retained: spooled, then sent in order. From any thread.
  void Publish(const QString &name, const QByteArray &payload) override;
  // The same for the publisher's tag index, its topic made once; from one thread (the scan's),
  // gathered until Flush.
  void PublishTag(std::size_t index, const QString &name, const QByteArray &payload) override;
  // The samples gathered go to the spool together, under one lock.
  void Flush() override;
  // The outcome of a set: once, not retained, after the samples spooled before it.
  void PublishResult(const QString &name, const QString &outcome) override;
  // The controller's line is up or down: the status follows.
  void SetLineUp(bool up);
  // Samples for whole topics (a site's lines'), retained but a set's result: spooled together,
  // in order. From any thread; samples is emptied.
  void PublishAll(std::vector<SpooledSample> &samples);
  // The sets of topic (a name with levels of its own, PREFIX/a/b/set) are taken from now on,
  // and again on each connection. From any thread.
  void TakeSetsOf(const QByteArray &topic);

  MqttCounts Counts() const;
  // Connected to the broker now.
  bool Connected() const;
  QString StatsText() const;

 private:
  static void OnConnect(mosquitto *, void *self, int rc);
  static void OnDisconnect(mosquitto *, void *self, int rc);
  static void OnPublish(mosquitto *, void *self, int mid);
  static void OnMessage(mosquitto *, void *self, const mosquitto_message *message);

  // Spooled and sent, when the window has room and nothing waits to be sent before it.
  void Spool(SpooledSample sample);
  // Sent when the window has room and nothing waited for the spool before them.
  void AfterSpooling();
  // Sends what waits in the spool while the window has room, first popping what was delivered
  // through place delivered (kNoneDelivered: nothing); under mutex_.
  static constexpr std::uint64_t kNoneDelivered = UINT64_MAX;
  void FillWindowLocked(std::uint64_t delivered = kNoneDelivered);
  void SendStatus();
  void SendStatusLocked();
  void Loop();
  bool RefreshIfDue();  // under mutex_; true when samples were spooled again
  // The broker took sent: kept as the latest of its topic, for a broker that restarts.
  void NoteTakenLocked(const SpooledSample &sent);
  void NoteDisk();
  // What opening the spool skipped as damaged, said once.
  void SayDamage();
  QByteArray Topic(const QString &name) const;

  MqttSettings settings_;
  host::Output &output_;
  SetHandler onSet_;
  LineSetHandler onLineSet_;
  SampleSpool spool_;
  mosquitto *mosq_ = nullptr;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  // The loop waits for the first connect to have been asked for (or for the stop).
  std::mutex connectMutex_;
  std::condition_variable connectCv_;
  bool connectAsked_ = false;
  std::thread loop_;  // the connection's

  std::vector<QByteArray> topics_;       // by tag index, made on first use; the scan thread's
  std::vector<SpooledSample> gathered_;  // the scan thread's, until Flush
  // Set while the window had room and the spool had nothing more to send: the next sample
  // spooled is then sent at once by the thread that spools it; otherwise the connection's thread
  // sends it on an acknowledgement, and spooling takes no lock of the bridge's.
  std::atomic<bool> sendOnSpool_{false};

  mutable std::mutex mutex_;  // the fields below
  bool connected_ = false;
  // A sample given to libmosquitto, not yet acknowledged: its message id (the same when
  // libmosquitto sends it again after a reconnection) and place in the spool.
  struct InFlight {
    int mid = 0;
    std::uint64_t place = 0;
    bool acknowledged = false;  // but one sent before it is not yet
    SpooledSample sample;
  };
  std::deque<InFlight> window_;  // in the order sent: consecutive places
  std::uint64_t sendPlace_ = 0;  // the spool's next place to send
  // Connected again with samples or statuses on their way: libmosquitto sends them again, and
  // nothing new goes (nor the status) until they are acknowledged.
  bool resending_ = false;
  bool statusDue_ = false;            // the status waits for that
  std::vector<int> statusMids_;       // statuses not yet acknowledged
  std::vector<SpooledSample> batch_;  // taken from the spool, reused
  bool lostSaid_ = false;  // the loss of the connection was said, and no connection since
  std::mutex diskMutex_;
  QString diskErrorSaid_;  // the spool file's trouble last said; empty: none
  // The last sample the broker took for each topic, and in which connection: a broker that
  // restarted without keeping its retained messages has lost every value that did not change
  // meanwhile, so once a new connection has sent what waited, those taken in an earlier one go
  // again, as they were.
  struct Taken {
    QByteArray payload;
    std::uint64_t connection = 0;
  };
  std::vector<Taken> taken_;  // under mutex_; by tag index
  // Those of samples without a tag index (from an earlier run); under mutex_.
  std::map<QByteArray, Taken> takenByTopic_;
  std::vector<QByteArray> takenTopics_;  // under mutex_; by tag index
  std::uint64_t connection_ = 0;         // under mutex_; counts connections made
  bool refreshDue_ = false;              // under mutex_
  std::vector<QByteArray> setTopics_;    // under mutex_: TakeSetsOf's
  std::atomic<bool> lineUp_{true};
  std::atomic<bool> statusUp_{true};  // what the status said last

  mutable std::mutex countsMutex_;
  MqttCounts counts_;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_MQTT_BRIDGE_H
