#include "gateway/mqtt/mqtt_bridge.h"

#include "gateway/mqtt/client_certificate.h"

#include <mosquitto.h>

#include <QtCore/QDir>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include <pthread.h>

namespace vantrel::gateway {

namespace {

constexpr int kQos = 1;
// A scan's samples wait for its end to be spooled together, but no more than this many.
constexpr std::size_t kMostGathered = 1024;
constexpr int kKeepAliveSeconds = 30;
// Reconnecting: after 1 s, then twice as long each time, at most every 30 s.
constexpr unsigned kFirstDelaySeconds = 1;
constexpr unsigned kLongestDelaySeconds = 30;

const QByteArray kResultSuffix = QByteArrayLiteral("/set/result");

// libmosquitto is set up once a process, and never torn down while a bridge may use it.
void InitOnce() {
  static const int done = [] { return mosquitto_lib_init(); }();
  static_cast<void>(done);
}

QString Why(int rc) {
  return QString::fromLocal8Bit(mosquitto_strerror(rc));
}

// Why a connection was not made, as an operator reads it: libmosquitto says only "A TLS error
// occurred" of a handshake.
QString NotReachedWhy(int rc) {
  return rc == MOSQ_ERR_TLS ? QStringLiteral("the TLS handshake failed") : Why(rc);
}

}  // namespace

MqttBridge::MqttBridge(MqttSettings settings, host::Output &output, SetHandler onSet)
    : settings_(std::move(settings)), output_(output), onSet_(std::move(onSet)) {}

MqttBridge::~MqttBridge() {
  Stop();
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

QByteArray MqttBridge::Topic(const QString &name) const {
  return (settings_.prefix + QLatin1Char('/') + name).toUtf8();
}

bool MqttBridge::Start(QString &error) {
  InitOnce();
  if (!spool_.Open(settings_.spoolDir, settings_.spoolMax, error)) return false;
  SayDamage();
  const QByteArray id =
      (settings_.clientId.isEmpty() ? QStringLiteral("vantrel-gateway-") + settings_.prefix
                                    : settings_.clientId)
          .toUtf8();
  // A clean session: what is not yet delivered is the spool's, not the broker's.
  mosq_ = mosquitto_new(id.constData(), true, this);
  if (mosq_ == nullptr) {
    error = QStringLiteral("cannot set up the MQTT client: %1").arg(Why(MOSQ_ERR_NOMEM));
    return false;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  settings_.inflight = std::clamp(settings_.inflight, kMinInflight, kMaxInflight);
  // libmosquitto holds back what is past its own limit: with room for the window and a status,
  // it sends every sample the moment it is given one.
  int rc = mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, settings_.inflight + 1);
  mosquitto_connect_callback_set(mosq_, &MqttBridge::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &MqttBridge::OnDisconnect);
  mosquitto_publish_callback_set(mosq_, &MqttBridge::OnPublish);
  mosquitto_message_callback_set(mosq_, &MqttBridge::OnMessage);
  const QByteArray status = Topic(QStringLiteral("status"));
  const QByteArray offline("offline");
  if (rc == MOSQ_ERR_SUCCESS) {
    rc = mosquitto_will_set(mosq_, status.constData(), offline.size(), offline.constData(), kQos,
                            true);
  }
  if (rc == MOSQ_ERR_SUCCESS && !settings_.user.isEmpty()) {
    const QByteArray user = settings_.user.toUtf8();
    const QByteArray password = settings_.password.toUtf8();
    rc = mosquitto_username_pw_set(mosq_, user.constData(),
                                   settings_.password.isEmpty() ? nullptr : password.constData());
  }
  if (rc == MOSQ_ERR_SUCCESS && !settings_.caFile.isEmpty()) {
    const QByteArray ca = settings_.caFile.toLocal8Bit();
    const QByteArray cert = settings_.certFile.toLocal8Bit();
    const QByteArray key = settings_.keyFile.toLocal8Bit();
    // The key callback only with a key of the gateway's own: it types no passphrase.
    const bool own = !settings_.certFile.isEmpty();
    rc = mosquitto_tls_set(mosq_, ca.constData(), nullptr, own ? cert.constData() : nullptr,
                           own ? key.constData() : nullptr, own ? NoPassphrase : nullptr);
  }
  if (rc == MOSQ_ERR_SUCCESS) {
    rc = mosquitto_reconnect_delay_set(mosq_, kFirstDelaySeconds, kLongestDelaySeconds, true);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    error = QStringLiteral("cannot set up the MQTT client: %1").arg(Why(rc));
    return false;
  }
  // The loop's thread first: a first connection that fails at once is then tried again by the
  // loop, as a lost one is (started after such a failure, libmosquitto's loop would wait for
  // good). But it touches the handle only once the connection has been asked for: the connect
  // makes the socket and the TLS session, which the loop would read (and read freed) meanwhile.
  mosquitto_threaded_set(mosq_, true);
  started_ = true;
  loop_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "mqtt");
    {
      std::unique_lock<std::mutex> lock(connectMutex_);
      connectCv_.wait(lock, [this] { return connectAsked_ || stopping_.load(); });
    }
    Loop();
  });
  const QByteArray host = settings_.host.toUtf8();
  rc = mosquitto_connect_async(mosq_, host.constData(), settings_.port, kKeepAliveSeconds);
  {
    const std::lock_guard<std::mutex> lock(connectMutex_);
    connectAsked_ = true;
  }
  connectCv_.notify_one();
  // A broker not there yet is tried again by the loop; a name that does not resolve is too, and
  // a handshake refused already within the connect (a broker on this machine may answer before
  // it returns), as one refused later in the loop is.
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_EAI && rc != MOSQ_ERR_TLS) {
    error = QStringLiteral("cannot connect to the MQTT broker %1:%2: %3")
                .arg(settings_.host)
                .arg(settings_.port)
                .arg(Why(rc));
    return false;
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    const std::lock_guard<std::mutex> lock(mutex_);
    output_.Complain(QStringLiteral("MQTT broker %1:%2 not reached: %3; trying again")
                         .arg(settings_.host)
                         .arg(settings_.port)
                         .arg(NotReachedWhy(rc)));
    lostSaid_ = true;
  }
  return true;
}

void MqttBridge::SayDamage() {
  const SpoolDamage damage = spool_.Damage();
  if (damage.records == 0) return;
  QString line =
      QStringLiteral(
          "the MQTT spool %1 was damaged: %2 skipped (%3 bytes), every whole record kept; "
          "the damaged file is kept as %4")
          .arg(QDir(settings_.spoolDir).filePath(QStringLiteral("spool.log")),
               damage.records == 1 ? QStringLiteral("1 record")
                                   : QStringLiteral("%1 records").arg(damage.records))
          .arg(damage.bytes)
          .arg(damage.keptAs);
  if (!damage.removed.isEmpty()) {
    line += QStringLiteral(" (the oldest kept before removed: %1)")
                .arg(damage.removed.join(QStringLiteral(", ")));
  }
  output_.Complain(line);
}

void MqttBridge::Stop() {
  if (!started_) return;
  started_ = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (connected_) {
      const QByteArray status = Topic(QStringLiteral("status"));
      mosquitto_publish(mosq_, nullptr, status.constData(), 7, "offline", kQos, true);
      // A site's lines go with it.
      for (const QString &line : settings_.linePrefixes) {
        const QByteArray theirs = (line + QStringLiteral("/status")).toUtf8();
        mosquitto_publish(mosq_, nullptr, theirs.constData(), 7, "offline", kQos, true);
      }
    }
  }
  {
    const std::lock_guard<std::mutex> lock(connectMutex_);
    stopping_.store(true);
  }
  connectCv_.notify_one();
  mosquitto_disconnect(mosq_);
  if (loop_.joinable()) loop_.join();
}

void MqttBridge::Loop() {
  // libmosquitto's loop reconnects after a lost connection itself, but ends on what it will not
  // try again (a TLS handshake that failed: a wrong CA, a broker without TLS): said, and tried
  // again here, after 1 s, then twice as long each time, at most every 30 s.
  std::chrono::seconds delay{kFirstDelaySeconds};
  while (!stopping_.load()) {
    const int rc = mosquitto_loop_forever(mosq_, 1000, 1);
    if (stopping_.load()) break;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      connected_ = false;
      if (!lostSaid_) {
        output_.Complain(QStringLiteral("MQTT broker %1:%2 not reached: %3; trying again")
                             .arg(settings_.host)
                             .arg(settings_.port)
                             .arg(NotReachedWhy(rc)));
        lostSaid_ = true;
      }
    }
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!stopping_.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    delay = std::min(delay * 2, std::chrono::seconds(kLongestDelaySeconds));
    if (!stopping_.load()) mosquitto_reconnect(mosq_);
  }
}

void MqttBridge::Publish(const QString &name, const QByteArray &payload) {
  Spool(SpooledSample{Topic(name), payload});
}

void MqttBridge::PublishTag(std::size_t index, const QString &name, const QByteArray &payload) {
  if (index > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    Publish(name, payload);
    return;
  }
  if (index >= topics_.size()) topics_.resize(index + 1);
  QByteArray &topic = topics_[index];
  if (topic.isEmpty()) topic = Topic(name);
  gathered_.push_back(SpooledSample{topic, payload, static_cast<int>(index)});
  // A scan of very many tags starts them on their way before its end.
  if (gathered_.size() >= kMostGathered) Flush();
}

void MqttBridge::Flush() {
  if (gathered_.empty()) return;
  spool_.PushAll(gathered_);
  AfterSpooling();
}

void MqttBridge::PublishAll(std::vector<SpooledSample> &samples) {
  if (samples.empty()) return;
  spool_.PushAll(samples);
  samples.clear();
  AfterSpooling();
}

void MqttBridge::TakeSetsOf(const QByteArray &topic) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(setTopics_.begin(), setTopics_.end(), topic) != setTopics_.end()) return;
  setTopics_.push_back(topic);
  if (connected_) mosquitto_subscribe(mosq_, nullptr, topic.constData(), kQos);
}

void MqttBridge::Spool(SpooledSample sample) {
  spool_.Push(std::move(sample));
  AfterSpooling();
}

void MqttBridge::AfterSpooling() {
  NoteDisk();
  // Pushed before the look: the connection's thread either saw these samples when it last
  // looked for more, or had said by then that the next ones spooled are to be sent here.
  if (!sendOnSpool_.exchange(false)) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  FillWindowLocked();
}

void MqttBridge::NoteDisk() {
  // A spool whose file takes no more keeps its samples in memory: said once, and again once
  // the file is whole again.
  const QString why = spool_.DiskError();
  const std::lock_guard<std::mutex> lock(diskMutex_);
  if (why.isEmpty() == diskErrorSaid_.isEmpty()) return;
  if (why.isEmpty()) {
    output_.Complain(
        QStringLiteral("the MQTT spool's file in %1 is whole again").arg(settings_.spoolDir));
  } else {
    output_.Complain(QStringLiteral("the MQTT spool's file in %1 takes no more (%2): samples are "
                                    "kept in memory until it does")
                         .arg(settings_.spoolDir, why));
  }
  diskErrorSaid_ = why;
}

void MqttBridge::PublishResult(const QString &name, const QString &outcome) {
  Spool(SpooledSample{Topic(name) + kResultSuffix, outcome.toUtf8()});
}

void MqttBridge::SetLineUp(bool up) {
  if (lineUp_.exchange(up) == up) return;
  SendStatus();
}

void MqttBridge::SendStatus() {
  const std::lock_guard<std::mutex> lock(mutex_);
  SendStatusLocked();
}

void MqttBridge::SendStatusLocked() {
  if (!connected_) return;  // said on connecting
  if (resending_) {
    statusDue_ = true;  // after what libmosquitto sends again, which may hold an older status
    return;
  }
  statusDue_ = false;
  const bool up = lineUp_.load();
  statusUp_.store(up);
  const QByteArray status = Topic(QStringLiteral("status"));
  const QByteArray text = up ? QByteArrayLiteral("online") : QByteArrayLiteral("line down");
  int mid = 0;
  const int rc =
      mosquitto_publish(mosq_, &mid, status.constData(), text.size(), text.constData(), kQos, true);
  if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) statusMids_.push_back(mid);
}

void MqttBridge::FillWindowLocked(std::uint64_t delivered) {
  const auto window = static_cast<std::size_t>(settings_.inflight);
  if (resending_ && window_.empty() && statusMids_.empty()) {
    resending_ = false;
    if (statusDue_) SendStatusLocked();
  }
  if (delivered != kNoneDelivered && (resending_ || !connected_ || window_.size() >= window)) {
    spool_.PopThrough(delivered);
    delivered = kNoneDelivered;
  }
  while (connected_ && !resending_ && window_.size() < window) {
    // Said before the look, so that a sample spooled after it is sent by its spooler.
    sendOnSpool_.store(true);
    batch_.clear();
    const std::size_t room = window - window_.size();
    const std::uint64_t from = delivered != kNoneDelivered
                                   ? spool_.PopThroughAndTake(delivered, sendPlace_, room, batch_)
                                   : spool_.Take(sendPlace_, room, batch_);
    delivered = kNoneDelivered;
    if (batch_.empty()) return;
    std::uint64_t place = from - batch_.size();
    for (SpooledSample &next : batch_) {
      const bool result = next.tag < 0 && next.topic.endsWith(kResultSuffix);
      int mid = 0;
      const int rc = mosquitto_publish(mosq_, &mid, next.topic.constData(), next.payload.size(),
                                       next.payload.constData(), kQos, !result);
      // Not connected (the connection just went): libmosquitto has kept it all the same, and
      // sends it on connecting, as it does what was on its way.
      if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
        // Not taken: tried again from the spool with the next sample spooled, or once connected.
        return;
      }
      window_.push_back(InFlight{mid, place, false, std::move(next)});
      sendPlace_ = ++place;
    }
  }
  // Full: the next acknowledgement sends more.
  sendOnSpool_.store(false);
}

bool MqttBridge::RefreshIfDue() {
  // Once what waited has gone: what the broker took in an earlier connection goes again.
  if (!refreshDue_ || !window_.empty() || spool_.Size() != 0) return false;
  refreshDue_ = false;
  // Those of an earlier run first: a tag of this run's taken since is newer.
  for (const auto &[topic, taken] : takenByTopic_) {
    if (taken.connection < connection_) spool_.Push(SpooledSample{topic, taken.payload});
  }
  for (std::size_t i = 0; i < taken_.size(); ++i) {
    const Taken &taken = taken_[i];
    if (taken.connection == 0 || taken.connection >= connection_) continue;
    spool_.Push(SpooledSample{takenTopics_[i], taken.payload, static_cast<int>(i)});
  }
  return true;
}

void MqttBridge::OnConnect(mosquitto *, void *self, int rc) {
  auto *bridge = static_cast<MqttBridge *>(self);
  if (rc != 0) {
    // Refused (a wrong password, a client id not allowed): said once, tried again.
    const std::lock_guard<std::mutex> lock(bridge->mutex_);
    if (!bridge->lostSaid_) {
      bridge->output_.Complain(QStringLiteral("MQTT broker %1:%2 refused the connection: %3")
                                   .arg(bridge->settings_.host)
                                   .arg(bridge->settings_.port)
                                   .arg(QString::fromLocal8Bit(mosquitto_connack_string(rc))));
      bridge->lostSaid_ = true;
    }
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(bridge->mutex_);
    bridge->connected_ = true;
    // libmosquitto sends what was on its way again once this callback returns: anything sent
    // from here on would go before it, a newer value before an older one.
    bridge->resending_ = !bridge->window_.empty() || !bridge->statusMids_.empty();
    bridge->lostSaid_ = false;
    ++bridge->connection_;
    bridge->refreshDue_ = bridge->connection_ > 1;
    bridge->RefreshIfDue();  // nothing may wait in the spool to start it
  }
  {
    const std::lock_guard<std::mutex> lock(bridge->countsMutex_);
    ++bridge->counts_.connects;
  }
  bridge->output_.Complain(QStringLiteral("connected to the MQTT broker %1:%2")
                               .arg(bridge->settings_.host)
                               .arg(bridge->settings_.port));
  if (bridge->settings_.linePrefixes.isEmpty()) {
    const QByteArray sets = bridge->Topic(QStringLiteral("+/set"));
    mosquitto_subscribe(bridge->mosq_, nullptr, sets.constData(), kQos);
  }
  for (const QString &line : bridge->settings_.linePrefixes) {
    const QByteArray sets = (line + QStringLiteral("/+/set")).toUtf8();
    mosquitto_subscribe(bridge->mosq_, nullptr, sets.constData(), kQos);
  }
  for (const QString &name : bridge->settings_.deepNames) {
    const QByteArray set = bridge->Topic(name + QStringLiteral("/set"));
    mosquitto_subscribe(bridge->mosq_, nullptr, set.constData(), kQos);
  }
  {
    const std::lock_guard<std::mutex> lock(bridge->mutex_);
    for (const QByteArray &set : bridge->setTopics_) {
      mosquitto_subscribe(bridge->mosq_, nullptr, set.constData(), kQos);
    }
  }
  bridge->SendStatus();
  const std::lock_guard<std::mutex> lock(bridge->mutex_);
  bridge->FillWindowLocked();
}

void MqttBridge::OnDisconnect(mosquitto *, void *self, int rc) {
  auto *bridge = static_cast<MqttBridge *>(self);
  const std::lock_guard<std::mutex> lock(bridge->mutex_);
  bridge->connected_ = false;
  if (rc != 0 && !bridge->lostSaid_) {
    bridge->output_.Complain(QStringLiteral("MQTT broker %1:%2 lost: %3; reconnecting")
                                 .arg(bridge->settings_.host)
                                 .arg(bridge->settings_.port)
                                 .arg(Why(rc)));
    bridge->lostSaid_ = true;
  }
}

void MqttBridge::OnPublish(mosquitto *, void *self, int mid) {
  auto *bridge = static_cast<MqttBridge *>(self);
  std::uint64_t delivered = 0;
  {
    const std::lock_guard<std::mutex> lock(bridge->mutex_);
    std::deque<InFlight> &window = bridge->window_;
    // The broker acknowledges in the order sent: the front, but for a status (none of the
    // window's) or a broker that does otherwise.
    auto found = window.begin();
    while (found != window.end() && found->mid != mid) ++found;
    if (found == window.end()) {
      std::vector<int> &statuses = bridge->statusMids_;
      const auto status = std::find(statuses.begin(), statuses.end(), mid);
      if (status == statuses.end()) return;
      statuses.erase(status);
      if (bridge->resending_) bridge->FillWindowLocked();
      return;
    }
    if (found->acknowledged) return;
    found->acknowledged = true;
    if (found != window.begin()) return;  // leaves once all before it have
    std::uint64_t through = 0;
    while (!window.empty() && window.front().acknowledged) {
      InFlight &sent = window.front();
      bridge->NoteTakenLocked(sent.sample);
      through = sent.place;
      ++delivered;
      window.pop_front();
    }
    // Those a full spool dropped while on their way are not popped again: the sample after them
    // was not acknowledged yet.
    bridge->FillWindowLocked(through);
    if (bridge->RefreshIfDue()) bridge->FillWindowLocked();
  }
  {
    const std::lock_guard<std::mutex> lock(bridge->countsMutex_);
    bridge->counts_.published += delivered;
  }
}

void MqttBridge::NoteTakenLocked(const SpooledSample &sent) {
  if (sent.tag >= 0) {
    const auto index = static_cast<std::size_t>(sent.tag);
    if (index >= taken_.size()) {
      taken_.resize(index + 1);
      takenTopics_.resize(index + 1);
    }
    taken_[index] = Taken{sent.payload, connection_};
    if (takenTopics_[index].isEmpty()) takenTopics_[index] = sent.topic;
    if (!takenByTopic_.empty()) takenByTopic_.erase(sent.topic);
    return;
  }
  if (sent.topic.endsWith(kResultSuffix)) return;
  takenByTopic_[sent.topic] = Taken{sent.payload, connection_};
}

void MqttBridge::OnMessage(mosquitto *, void *self, const mosquitto_message *message) {
  auto *bridge = static_cast<MqttBridge *>(self);
  if (message == nullptr || message->topic == nullptr) return;
  const QByteArray topic(message->topic);
  const QByteArray tail("/set");
  // The set's name under head, or nothing when the topic is no set under it.
  const auto nameUnder = [&](const QString &prefix) -> std::optional<QString> {
    const QByteArray head = prefix.toUtf8() + '/';
    if (!topic.startsWith(head) || !topic.endsWith(tail) ||
        topic.size() <= head.size() + tail.size()) {
      return std::nullopt;
    }
    return QString::fromUtf8(topic.mid(head.size(), topic.size() - head.size() - tail.size()));
  };
  if (message->retain) return;  // a set left retained on the broker is no write of now
  const QByteArray payload(static_cast<const char *>(message->payload),
                           message->payload != nullptr ? message->payloadlen : 0);
  const auto taken = [bridge] {
    const std::lock_guard<std::mutex> lock(bridge->countsMutex_);
    ++bridge->counts_.setsTaken;
  };
  const QStringList &lines = bridge->settings_.linePrefixes;
  // The site file keeps each line's prefix out of every other's: one at most matches.
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (const std::optional<QString> name = nameUnder(lines[i])) {
      taken();
      if (bridge->onLineSet_) bridge->onLineSet_(static_cast<std::size_t>(i), *name, payload);
      return;
    }
  }
  if (!lines.isEmpty()) return;
  const std::optional<QString> name = nameUnder(bridge->settings_.prefix);
  if (!name) return;
  taken();
  bridge->onSet_(*name, payload);
}

bool MqttBridge::Connected() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

MqttCounts MqttBridge::Counts() const {
  MqttCounts counts;
  {
    const std::lock_guard<std::mutex> lock(countsMutex_);
    counts = counts_;
  }
  counts.spooled = spool_.Size();
  counts.dropped = spool_.Dropped();
  counts.skipped = spool_.Damage().records;
  return counts;
}

QString MqttBridge::StatsText() const {
  const MqttCounts counts = Counts();
  return host::Output::Prefixed(
      QStringLiteral("mqtt: published %1, waiting in the spool %2, dropped from a full "
                     "spool %3, skipped as damaged in the spool %4, connections %5, sets taken %6")
          .arg(counts.published)
          .arg(counts.spooled)
          .arg(counts.dropped)
          .arg(counts.skipped)
          .arg(counts.connects)
          .arg(counts.setsTaken));
}

}  // namespace vantrel::gateway
