// vantrel-gateway's MQTT side as a program, between vantrel-sim and a real broker (Debian's
// mosquitto, started by each test on a loopback port of its own) with clients of the test's own
// on libmosquitto: values published as the controller's memory holds them, retained; a change
// published once; sets landing in the memory, their outcome said once; a failed read said once;
// samples kept in order while the broker is away, also across a gateway killed and started again
// with its spool on disk, and Modbus clients served meanwhile; many samples on their way at once,
// each tag's order kept, and those a broker that died never read sent again; the values a broker
// restarted without its store lost, sent again; the publishing interval; the broker's accounts and
// TLS; the status and its last will.
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <mosquitto.h>

#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QLibrary>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/broker_process.h"
#include "support/gateway_process.h"
#include "support/printers.h"
#include "support/program_run.h"

// Values as JSON text in test failures.
inline void PrintTo(const QJsonValue &value, std::ostream *os) {
  if (value.isUndefined()) {
    *os << "(none)";
    return;
  }
  *os << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

namespace vantrel {
namespace {

using testing_support::BrokerProcess;
using testing_support::BrokerUser;
using testing_support::FindOutage;
using testing_support::kProgramWaitMs;
using testing_support::MsAfter;
using testing_support::OutageTrace;
using testing_support::ProgramRun;
using testing_support::ServingProcess;
using testing_support::Show;
using testing_support::TimeOfDayMs;

// The gateway reconnects to a broker that went away with back-off (1 s, then twice as long each
// time): a broker back after a few seconds is found again within this.
constexpr int kReconnectWaitMs = 60000;

const QString kPrefix = QStringLiteral("t/x");

QString Topic(const QString &name) {
  return kPrefix + QLatin1Char('/') + name;
}

// --- A client of the test's own -------------------------------------------------------------

struct Message {
  QString topic;
  QByteArray payload;
  bool retained = false;  // from the broker's store, not sent since the subscription
};

// An MQTT client on libmosquitto, its network loop on a thread of its own; what comes in on its
// subscription is kept in order of arrival.
class MqttClient {
 public:
  explicit MqttClient(int port, const std::optional<BrokerUser> &user = std::nullopt)
      : port_(port) {
    static const int initialised = mosquitto_lib_init();
    static_cast<void>(initialised);
    static std::atomic<int> serial{0};
    const QByteArray id =
        QStringLiteral("vantrel-test-%1-%2").arg(::getpid()).arg(serial.fetch_add(1)).toUtf8();
    mosq_ = mosquitto_new(id.constData(), true, this);
    if (mosq_ == nullptr) return;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, &MqttClient::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttClient::OnDisconnect);
    mosquitto_subscribe_callback_set(mosq_, &MqttClient::OnSubscribe);
    mosquitto_publish_callback_set(mosq_, &MqttClient::OnPublish);
    mosquitto_message_callback_set(mosq_, &MqttClient::OnMessage);
    if (user) {
      mosquitto_username_pw_set(mosq_, user->name.toUtf8().constData(),
                                user->password.toUtf8().constData());
    }
  }
  ~MqttClient() {
    if (mosq_ == nullptr) return;
    if (looping_) {
      mosquitto_disconnect(mosq_);
      mosquitto_loop_stop(mosq_, false);
    }
    mosquitto_destroy(mosq_);
  }
  MqttClient(const MqttClient &) = delete;
  MqttClient &operator=(const MqttClient &) = delete;

  // Speaks TLS to the broker, trusting the CA certificate in caFile, and showing the
  // certificate in certFile when given; before Connect.
  bool UseTls(const QString &caFile, const QString &certFile = {}, const QString &keyFile = {}) {
    if (mosq_ == nullptr) return false;
    const QByteArray cert = certFile.toLocal8Bit();
    const QByteArray key = keyFile.toLocal8Bit();
    return mosquitto_tls_set(mosq_, caFile.toLocal8Bit().constData(), nullptr,
                             certFile.isEmpty() ? nullptr : cert.constData(),
                             keyFile.isEmpty() ? nullptr : key.constData(),
                             nullptr) == MOSQ_ERR_SUCCESS;
  }

  // Connects and subscribes to pattern at QoS 1; false when the broker refused or did not
  // answer in time.
  bool Connect(const QString &pattern = kPrefix + QStringLiteral("/#")) {
    if (mosq_ == nullptr) return false;
    if (mosquitto_connect(mosq_, "127.0.0.1", port_, 60) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return false;
    looping_ = true;
    // Read under the lock: a refused client is refused again on its loop's next try.
    int acknowledged = -1;
    const bool answered = WaitFor(
        [&] {
          acknowledged = connack_;
          return connack_ >= 0;
        },
        kProgramWaitMs);
    if (!answered || acknowledged != 0) return false;
    int mid = 0;
    if (mosquitto_subscribe(mosq_, &mid, pattern.toUtf8().constData(), 1) != MOSQ_ERR_SUCCESS) {
      return false;
    }
    return WaitFor([&] { return acked_.count(mid) > 0; }, kProgramWaitMs);
  }

  // Publishes at QoS 1, not retained, and waits for the broker's acknowledgement.
  bool Publish(const QString &topic, const QByteArray &payload) {
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, topic.toUtf8().constData(), static_cast<int>(payload.size()),
                          payload.constData(), 1, false) != MOSQ_ERR_SUCCESS) {
      return false;
    }
    return WaitFor([&] { return acked_.count(mid) > 0; }, kProgramWaitMs);
  }

  std::vector<Message> Messages() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  // The messages on one topic, in order.
  std::vector<Message> On(const QString &topic) const {
    std::vector<Message> on;
    for (Message &m : Messages()) {
      if (m.topic == topic) on.push_back(std::move(m));
    }
    return on;
  }

  // Waits up to ms for more than seen messages in all.
  void WaitForMore(std::size_t seen, int ms) {
    WaitFor([&] { return messages_.size() > seen; }, ms);
  }

 private:
  // Waits up to ms until done holds, under the lock.
  template <typename Done>
  bool WaitFor(Done done, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), done);
  }

  static MqttClient *Of(void *self) { return static_cast<MqttClient *>(self); }

  static void OnConnect(mosquitto *, void *self, int rc) {
    MqttClient *client = Of(self);
    const std::lock_guard<std::mutex> lock(client->mutex_);
    client->connack_ = rc;
    client->changed_.notify_all();
  }
  // A connection closed before it was acknowledged (plain TCP to a TLS listener) ends the
  // wait for the acknowledgement.
  static void OnDisconnect(mosquitto *, void *self, int) {
    MqttClient *client = Of(self);
    const std::lock_guard<std::mutex> lock(client->mutex_);
    if (client->connack_ < 0) client->connack_ = kClosedUnacknowledged;
    client->changed_.notify_all();
  }
  static void OnSubscribe(mosquitto *, void *self, int mid, int, const int *) {
    MqttClient *client = Of(self);
    const std::lock_guard<std::mutex> lock(client->mutex_);
    client->acked_.insert(mid);
    client->changed_.notify_all();
  }
  static void OnPublish(mosquitto *, void *self, int mid) {
    MqttClient *client = Of(self);
    const std::lock_guard<std::mutex> lock(client->mutex_);
    client->acked_.insert(mid);
    client->changed_.notify_all();
  }
  static void OnMessage(mosquitto *, void *self, const mosquitto_message *message) {
    MqttClient *client = Of(self);
    if (message == nullptr || message->topic == nullptr) return;
    Message m;
    m.topic = QString::fromUtf8(message->topic);
    if (message->payload != nullptr && message->payloadlen > 0) {
      m.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
    }
    m.retained = message->retain;
    const std::lock_guard<std::mutex> lock(client->mutex_);
    client->messages_.push_back(std::move(m));
    client->changed_.notify_all();
  }

  static constexpr int kClosedUnacknowledged = 1000;  // no connack code

  int port_;
  mosquitto *mosq_ = nullptr;
  bool looping_ = false;
  mutable std::mutex mutex_;  // the fields below
  std::condition_variable changed_;
  int connack_ = -1;
  std::set<int> acked_;  // message ids the broker acknowledged
  std::vector<Message> messages_;
};

// --- Samples -----------------------------------------------------------------------------------

struct Sample {
  bool parsed = false;  // a JSON object with a time as the gateway writes it
  QJsonValue value;     // undefined in a bad one
  QString quality;
  QString reason;
  QString timeText;
  QDateTime time;
};

Sample ParseSample(const QByteArray &payload) {
  Sample sample;
  const QJsonDocument document = QJsonDocument::fromJson(payload);
  if (!document.isObject()) return sample;
  const QJsonObject object = document.object();
  sample.value = object.value(QStringLiteral("value"));
  sample.quality = object.value(QStringLiteral("quality")).toString();
  sample.reason = object.value(QStringLiteral("reason")).toString();
  sample.timeText = object.value(QStringLiteral("time")).toString();
  // Milliseconds and the offset from UTC, always.
  static const QRegularExpression kTime(
      QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));
  sample.time = QDateTime::fromString(sample.timeText, Qt::ISODateWithMs);
  sample.parsed = kTime.match(sample.timeText).hasMatch() && sample.time.isValid();
  return sample;
}

std::vector<Sample> SamplesOf(const MqttClient &client, const QString &name) {
  std::vector<Sample> samples;
  for (const Message &m : client.On(Topic(name))) samples.push_back(ParseSample(m.payload));
  return samples;
}

std::vector<Sample> GoodOf(const MqttClient &client, const QString &name) {
  std::vector<Sample> good;
  for (Sample &s : SamplesOf(client, name)) {
    if (s.quality == QLatin1String("good")) good.push_back(std::move(s));
  }
  return good;
}

// The values of a tag's good samples, in order.
std::vector<QJsonValue> ValuesOf(const MqttClient &client, const QString &name) {
  std::vector<QJsonValue> values;
  for (const Sample &s : GoodOf(client, name)) values.push_back(s.value);
  return values;
}

std::string Dump(const MqttClient &client) {
  std::string text;
  for (const Message &m : client.Messages()) {
    text += (m.retained ? "(retained) " : "") + m.topic.toStdString() + " " +
            m.payload.toStdString() + "\n";
  }
  return text;
}

QJsonValue Number(double v) {
  return QJsonValue(v);
}
QJsonValue Text(const char *v) {
  return QJsonValue(QString::fromLatin1(v));
}
QJsonValue Numbers(std::initializer_list<double> v) {
  QJsonArray array;
  for (const double d : v) array.append(d);
  return array;
}

// --- The programs ------------------------------------------------------------------------------

// The controller's memory at the start, and the tags on it: one of each type, a bit, a tag of
// three values, one that may not be written, and one whose name has two levels.
//   D110/D111: -100000 as int32, low word first (0xFFFE7960).
//   D120/D121: 21.5 as float32 (0x41AC0000), shown x 0.5.
const QByteArray kPresets = R"({
  "D100": 1500, "D110": 31072, "D111": 65534, "D120": 0, "D121": 16812,
  "D130": 5, "D131": 6, "D132": 7, "D140": 255, "D141": 3855, "D150": 42,
  "D160": 77, "D200": 4242, "M12A": 1
})";

const QByteArray kTags = R"([
  {"name": "speed", "address": "D100", "type": "uint16", "writable": true},
  {"name": "total", "address": "D110", "type": "int32"},
  {"name": "temp", "address": "D120", "type": "float32", "scale": 0.5, "writable": true},
  {"name": "run", "address": "M12A", "writable": true},
  {"name": "levels", "address": "D130", "count": 3, "writable": true},
  {"name": "mask", "address": "D140", "type": "hex"},
  {"name": "flags", "address": "D141", "type": "bits"},
  {"name": "fixed", "address": "D150"},
  {"name": "line1/rate", "address": "D160", "writable": true}
])";

// One tag: a single cyclic block, so that two good reads after a change include one begun
// after it.
const QByteArray kSpeedTag = R"([{"name": "speed", "address": "D100", "type": "uint16"}])";

// What each tag (and each element of --poll D200:2) shows for kPresets.
const std::vector<std::pair<QString, QJsonValue>> &PresetValues() {
  static const std::vector<std::pair<QString, QJsonValue>> values = {
      {QStringLiteral("speed"), Number(1500)},
      {QStringLiteral("total"), Number(-100000)},
      {QStringLiteral("temp"), Number(10.75)},
      {QStringLiteral("run"), Number(1)},
      {QStringLiteral("levels"), Numbers({5, 6, 7})},
      {QStringLiteral("mask"), Text("0x00FF")},
      {QStringLiteral("flags"), Text("0000111100001111")},
      {QStringLiteral("fixed"), Number(42)},
      {QStringLiteral("line1/rate"), Number(77)},
      {QStringLiteral("D200"), Number(4242)},
      {QStringLiteral("D201"), Number(0)},
  };
  return values;
}

class GatewayMqtt : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Each program ends as asked, without a fault the sanitizers found on the way out.
  void TearDown() override {
    if (gateway_ && gateway_->process().state() != QProcess::NotRunning) {
      Resume();
      EXPECT_EQ(gateway_->Stop(), 128 + SIGTERM) << gateway_->Err().toStdString();
    }
    if (sim_) {
      EXPECT_EQ(sim_->Stop(), 0) << sim_->Err().toStdString();
    }
    if (broker_) {
      EXPECT_TRUE(broker_->Stop()) << broker_->Log().toStdString();
    }
  }

  QString File(const char *name, const QByteArray &contents) {
    return testing_support::WriteFile(QDir(dir_.path()), name, contents);
  }

  bool StartBroker(std::optional<BrokerUser> user = std::nullopt) {
    broker_ = std::make_unique<BrokerProcess>(dir_.path(), std::move(user));
    return broker_->Start();
  }

  // The simulator on TCP at where (a free loopback port by default), its memory preset.
  bool StartSim(const QString &where = QStringLiteral("127.0.0.1:0")) {
    sim_ = std::make_unique<ServingProcess>(
        QStringLiteral(VANTREL_SIM_PATH),
        QStringList{QStringLiteral("--memory"), File("presets.json", kPresets),
                    QStringLiteral("--tcp"), where},
        QStringLiteral("listening on tcp "));
    simWhere_ = sim_->Where();
    return !simWhere_.isEmpty();
  }

  // The gateway between the simulator and the broker, topics under t/x, with no Modbus server:
  // its first line names the broker and the prefix. With connect, waits until it has connected.
  bool StartGateway(const QStringList &arguments, bool connect = true) {
    const QString broker = broker_->Where();
    gateway_ = std::make_unique<ServingProcess>(QStringLiteral(VANTREL_GATEWAY_PATH),
                                                GatewayArguments(arguments) + arguments,
                                                QStringLiteral("publishing to mqtt "));
    const QString where = gateway_->Where();
    EXPECT_EQ(where, broker + QStringLiteral(" under ") + kPrefix);
    if (where.isEmpty()) return false;
    if (!connect) return true;
    return AwaitConnected();
  }

  // The same with a Modbus server on a free loopback port as well: it names that first, then
  // the broker. The Modbus port, once connected to the broker; 0 when not.
  int StartGatewayServingModbus(const QStringList &arguments) {
    gateway_ = std::make_unique<ServingProcess>(
        QStringLiteral(VANTREL_GATEWAY_PATH),
        GatewayArguments(arguments) +
            QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + arguments,
        QStringLiteral("listening on "));
    const int port = gateway_->Port();
    if (port == 0) return 0;
    const QString publishing = gateway_->NextLine(kProgramWaitMs);
    EXPECT_EQ(publishing,
              QStringLiteral("publishing to mqtt %1 under %2").arg(broker_->Where(), kPrefix));
    return AwaitConnected() ? port : 0;
  }

  // The test's own arguments come after these; an option is given once, so the scan interval
  // is 100 ms only when the test gives none.
  QStringList GatewayArguments(const QStringList &given) const {
    QStringList arguments{QStringLiteral("--tcp"),        simWhere_,
                          QStringLiteral("--mqtt"),       broker_->Where(),
                          QStringLiteral("--mqtt-topic"), kPrefix};
    if (!given.contains(QStringLiteral("--interval"))) {
      arguments << QStringLiteral("--interval") << QStringLiteral("100");
    }
    return arguments;
  }

  bool AwaitConnected() {
    const bool connected = gateway_->WaitForErr(Connected(), kProgramWaitMs);
    EXPECT_TRUE(connected) << gateway_->Err().toStdString();
    return connected;
  }

  QString Connected() const {
    return QStringLiteral("connected to the MQTT broker ") + broker_->Where();
  }

  // The same tag file and poll list for every test that needs no other.
  QStringList TagArguments() {
    return {QStringLiteral("--tags"), File("tags.json", kTags), QStringLiteral("--poll"),
            QStringLiteral("D200:2")};
  }

  // Waits up to ms until done holds; meanwhile both programs' outputs are read, so that neither
  // blocks on a full pipe while the test waits for the broker.
  bool Await(MqttClient &client, const std::function<bool()> &done, int ms = kProgramWaitMs) {
    const QDeadlineTimer deadline(ms);
    for (;;) {
      if (done()) return true;
      if (deadline.hasExpired()) return false;
      client.WaitForMore(client.Messages().size(), 20);
      if (gateway_ && !paused_) gateway_->WaitForMoreErr(0);
      if (sim_) sim_->WaitForMoreErr(0);
    }
  }

  // Waits until every tag of kTags and every element of D200:2 has shown its preset value.
  bool AwaitPresets(MqttClient &client) {
    return Await(client, [&] {
      for (const auto &[name, value] : PresetValues()) {
        const std::vector<QJsonValue> values = ValuesOf(client, name);
        if (values.empty() || values.back() != value) return false;
      }
      return true;
    });
  }

  // With --trace: waits for n more good cyclic reads. With one cyclic block, the second of two
  // began after whatever the caller just changed.
  bool WaitForGoodReads(int n) {
    const QString read = QStringLiteral("[poll] result 1");
    const int seen = static_cast<int>(gateway_->Err().count(read));
    return gateway_->WaitForErr(read, kProgramWaitMs, seen + n);
  }

  // The value of one element in the simulator's memory; -1 when it did not answer as expected.
  int Get(const QString &element) {
    const QString answer = sim_->Command(QStringLiteral("get ") + element);
    const QString head = element + QLatin1Char('=');
    if (!answer.startsWith(head)) {
      ADD_FAILURE() << "get " << element.toStdString() << ": " << answer.toStdString();
      return -1;
    }
    bool ok = false;
    const int value = answer.mid(head.size()).toInt(&ok);
    return ok ? value : -1;
  }

  bool Set(const QString &element, int value) {
    const QString answer = sim_->Command(QStringLiteral("set %1 %2").arg(element).arg(value));
    EXPECT_EQ(answer, QStringLiteral("%1=%2").arg(element).arg(value));
    return answer == QStringLiteral("%1=%2").arg(element).arg(value);
  }

  // The gateway held still (SIGSTOP) while the broker comes back and a subscriber is in place,
  // so that the subscriber sees everything the gateway sends once it reconnects.
  void Pause() {
    ::kill(static_cast<pid_t>(gateway_->process().processId()), SIGSTOP);
    paused_ = true;
  }
  void Resume() {
    if (!paused_) return;
    ::kill(static_cast<pid_t>(gateway_->process().processId()), SIGCONT);
    paused_ = false;
  }

  // The broker stopped, and the gateway's word that it lost it.
  bool StopBroker() {
    if (!broker_->Stop()) return false;
    const bool said = gateway_->WaitForErr(
        QStringLiteral("MQTT broker %1 lost: ").arg(broker_->Where()), kProgramWaitMs);
    EXPECT_TRUE(said) << gateway_->Err().toStdString();
    return said;
  }

  // The broker started again on its port, and a subscriber of the test's own in place before
  // the gateway (held still meanwhile) makes its connection-th connection; null on a failure.
  std::unique_ptr<MqttClient> BrokerBack(int connection) {
    Pause();
    if (!broker_->Start()) return nullptr;
    auto subscriber = std::make_unique<MqttClient>(broker_->port());
    const bool subscribed = subscriber->Connect();
    Resume();
    if (!subscribed) return nullptr;
    const bool connected = gateway_->WaitForErr(Connected(), kReconnectWaitMs, connection);
    EXPECT_TRUE(connected) << gateway_->Err().toStdString();
    return connected ? std::move(subscriber) : nullptr;
  }

  QTemporaryDir dir_;
  std::unique_ptr<BrokerProcess> broker_;
  std::unique_ptr<ServingProcess> sim_;
  std::unique_ptr<ServingProcess> gateway_;
  QString simWhere_;
  bool paused_ = false;
};

// --- Published values --------------------------------------------------------------------------

// Every tag and every polled element goes out retained, as the controller's memory holds it,
// typed and scaled as the tag says, with quality good and the time of its read. A subscriber
// that comes later is given the same from the broker's store.
TEST_F(GatewayMqtt, PublishesTheControllersValuesRetained) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  MqttClient early(broker_->port());
  ASSERT_TRUE(early.Connect());
  const QDateTime before = QDateTime::currentDateTime();
  ASSERT_TRUE(StartGateway(TagArguments()));
  ASSERT_TRUE(AwaitPresets(early)) << Dump(early) << gateway_->Err().toStdString();
  const QDateTime after = QDateTime::currentDateTime();
  // No Modbus server without --listen.
  EXPECT_FALSE(gateway_->Out().contains(QStringLiteral("listening on")))
      << gateway_->Out().toStdString();

  for (const auto &[name, value] : PresetValues()) {
    SCOPED_TRACE(name.toStdString());
    const std::vector<Sample> samples = SamplesOf(early, name);
    ASSERT_EQ(samples.size(), 1u) << Dump(early);
    const Sample &s = samples.front();
    EXPECT_TRUE(s.parsed) << s.timeText.toStdString();
    EXPECT_EQ(s.value, value);
    EXPECT_EQ(s.quality, QStringLiteral("good"));
    // Millisecond resolution on the gateway's side.
    EXPECT_GE(s.time.toMSecsSinceEpoch(), before.toMSecsSinceEpoch() - 1);
    EXPECT_LE(s.time.toMSecsSinceEpoch(), after.toMSecsSinceEpoch());
  }

  MqttClient late(broker_->port());
  ASSERT_TRUE(late.Connect());
  ASSERT_TRUE(Await(late, [&] {
    for (const auto &[name, value] : PresetValues()) {
      if (late.On(Topic(name)).empty()) return false;
    }
    return true;
  })) << Dump(late);
  for (const auto &[name, value] : PresetValues()) {
    SCOPED_TRACE(name.toStdString());
    const std::vector<Message> retained = late.On(Topic(name));
    ASSERT_EQ(retained.size(), 1u) << Dump(late);
    EXPECT_TRUE(retained.front().retained);
    EXPECT_EQ(retained.front().payload, early.On(Topic(name)).front().payload);
  }
}

// SIGHUP with a tag file rewritten: a tag taken out has its retained topic cleared and goes out
// no more, one put in is published, and one that stays is not sent again while its value stays;
// the connection to the broker is the same throughout.
TEST_F(GatewayMqtt, AReloadClearsARemovedTagsTopicAndPublishesANewOne) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  MqttClient early(broker_->port());
  ASSERT_TRUE(early.Connect());
  const QString tags = File("tags.json", R"([{"name": "speed", "address": "D100"},
                                             {"name": "fixed", "address": "D150"}])");
  ASSERT_TRUE(StartGateway({QStringLiteral("--tags"), tags}));
  ASSERT_TRUE(Await(early,
                    [&] {
                      return !ValuesOf(early, QStringLiteral("speed")).empty() &&
                             !ValuesOf(early, QStringLiteral("fixed")).empty();
                    }))
      << Dump(early) << gateway_->Err().toStdString();

  File("tags.json", R"([{"name": "speed", "address": "D100"},
                        {"name": "rate", "address": "D160"}])");
  gateway_->Signal(SIGHUP);
  ASSERT_TRUE(gateway_->WaitForErr(QStringLiteral("reloaded: "), kProgramWaitMs))
      << gateway_->Err().toStdString();
  EXPECT_TRUE(gateway_->Err().contains(QStringLiteral("2 tags (1 added, 1 removed)")))
      << gateway_->Err().toStdString();
  ASSERT_TRUE(Await(early,
                    [&] {
                      const std::vector<Message> fixed = early.On(Topic(QStringLiteral("fixed")));
                      return fixed.size() >= 2 && fixed.back().payload.isEmpty() &&
                             !ValuesOf(early, QStringLiteral("rate")).empty();
                    }))
      << Dump(early) << gateway_->Err().toStdString();
  EXPECT_EQ(ValuesOf(early, QStringLiteral("rate")).back(), Number(77));

  // A subscriber from now on: the broker keeps speed and rate, fixed no longer.
  MqttClient late(broker_->port());
  ASSERT_TRUE(late.Connect());
  ASSERT_TRUE(Await(late, [&] {
    return !late.On(Topic(QStringLiteral("speed"))).empty() &&
           !late.On(Topic(QStringLiteral("rate"))).empty();
  })) << Dump(late);
  EXPECT_TRUE(late.On(Topic(QStringLiteral("fixed"))).empty()) << Dump(late);
  EXPECT_EQ(early.On(Topic(QStringLiteral("fixed"))).size(), 2u) << Dump(early);
  EXPECT_EQ(ValuesOf(early, QStringLiteral("speed")).size(), 1u) << Dump(early);
  EXPECT_EQ(gateway_->Err().count(Connected()), 1) << gateway_->Err().toStdString();
}

// Without --mqtt-topic the topics are under vantrel/ and the line's name.
TEST_F(GatewayMqtt, TheDefaultPrefixIsTheLinesName) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  const QString prefix = QStringLiteral("vantrel/") + simWhere_;
  MqttClient client(broker_->port());
  ASSERT_TRUE(client.Connect(prefix + QStringLiteral("/#")));
  gateway_ = std::make_unique<ServingProcess>(
      QStringLiteral(VANTREL_GATEWAY_PATH),
      QStringList{QStringLiteral("--tcp"), simWhere_, QStringLiteral("--mqtt"), broker_->Where(),
                  QStringLiteral("--poll"), QStringLiteral("D100")},
      QStringLiteral("publishing to mqtt "));
  EXPECT_EQ(gateway_->Where(), broker_->Where() + QStringLiteral(" under ") + prefix);
  ASSERT_TRUE(Await(client, [&] { return !client.On(prefix + QStringLiteral("/D100")).empty(); }))
      << Dump(client) << gateway_->Err().toStdString();
  EXPECT_EQ(ParseSample(client.On(prefix + QStringLiteral("/D100")).front().payload).value,
            Number(1500));
}

// A value changed in the controller goes out once with the new value; while values stay, scan
// after scan, nothing goes out.
TEST_F(GatewayMqtt, AChangeIsPublishedOnceAndASteadyValueNotAgain) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  MqttClient client(broker_->port());
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(StartGateway(TagArguments() << QStringLiteral("--trace")));
  ASSERT_TRUE(AwaitPresets(client)) << Dump(client);

  ASSERT_TRUE(Set(QStringLiteral("D100"), 7));
  ASSERT_TRUE(Await(client, [&] { return ValuesOf(client, QStringLiteral("speed")).size() >= 2; }))
      << Dump(client);
  const std::size_t afterChange = client.Messages().size();
  // Many scans of an unchanged memory; then a change elsewhere, which comes after anything the
  // scans would have sent.
  ASSERT_TRUE(WaitForGoodReads(40)) << gateway_->Err().toStdString();
  ASSERT_TRUE(Set(QStringLiteral("D150"), 43));
  ASSERT_TRUE(Await(client, [&] { return ValuesOf(client, QStringLiteral("fixed")).size() >= 2; }))
      << Dump(client);

  EXPECT_EQ(ValuesOf(client, QStringLiteral("speed")),
            (std::vector<QJsonValue>{Number(1500), Number(7)}));
  const std::vector<Message> all = client.Messages();
  ASSERT_EQ(all.size(), afterChange + 1) << Dump(client);
  EXPECT_EQ(all.back().topic, Topic(QStringLiteral("fixed")));
  EXPECT_EQ(ParseSample(all.back().payload).value, Number(43));
}

// --- Sets ------------------------------------------------------------------------------------

struct SetCase {
  const char *name;
  const char *tag;
  QByteArray payload;
  const char *result;  // the whole outcome, or its start when it ends in ": "
  std::vector<std::pair<const char *, int>> writes;  // the elements a done set writes
  QJsonValue shown;                                  // what the tag then shows; a done set only
};

// One after the other on one gateway: each outcome is awaited, and the memory checked, before
// the next set is sent.
const std::vector<SetCase> &SetCases() {
  static const std::vector<SetCase> cases = {
      {"Number", "speed", "1234", "done", {{"D100", 1234}}, Number(1234)},
      {"ValueObject", "speed", R"({"value": 4321})", "done", {{"D100", 4321}}, Number(4321)},
      {"Array",
       "levels",
       "[1, 2, 3]",
       "done",
       {{"D130", 1}, {"D131", 2}, {"D132", 3}},
       Numbers({1, 2, 3})},
      {"Bit", "run", "0", "done", {{"M12A", 0}}, Number(0)},
      // 12.5 / 0.5 = 25.0 = 0x41C80000.
      {"ScaledFloat", "temp", "12.5", "done", {{"D120", 0}, {"D121", 0x41C8}}, Number(12.5)},
      // A name of two levels: its set is no match for PREFIX/+/set.
      {"NameWithLevels", "line1/rate", "78", "done", {{"D160", 78}}, Number(78)},
      {"NotWritable", "fixed", "5", "failed: not writable", {}, {}},
      {"NotANumber", "speed", "abc", "failed: ", {}, {}},
      {"CutShortJson", "speed", "{", "failed: ", {}, {}},
      // An empty payload is no set (a retained set cleared); spaces alone are a bad one.
      {"OnlySpaces", "speed", "  ", "failed: ", {}, {}},
      {"TooLargeForUint16", "speed", "99999999", "failed: ", {}, {}},
      {"NegativeForUint16", "speed", "-1", "failed: ", {}, {}},
      {"ArrayTooShort", "levels", "[1, 2]", "failed: ", {}, {}},
      {"ArrayForOneValue", "speed", "[1, 2]", "failed: ", {}, {}},
      {"BitNotZeroOrOne", "run", "2", "failed: ", {}, {}},
      {"ObjectWithoutValue", "speed", R"({"v": 1})", "failed: ", {}, {}},
  };
  return cases;
}

// A set on PREFIX/<tag>/set lands in the controller's memory and its outcome goes out once on
// PREFIX/<tag>/set/result, not retained: done, or failed with a reason, and then nothing is
// written.
TEST_F(GatewayMqtt, SetsWriteTheControllerAndSayTheirOutcomeOnce) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  MqttClient client(broker_->port());
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(StartGateway(TagArguments()));
  ASSERT_TRUE(AwaitPresets(client)) << Dump(client);

  const auto results = [&] {
    std::vector<Message> all;
    for (const Message &m : client.Messages()) {
      if (m.topic.endsWith(QLatin1String("/set/result"))) all.push_back(m);
    }
    return all;
  };
  // The memory as the sets so far should have left it.
  std::map<QString, int> memory = {
      {QStringLiteral("D100"), 1500}, {QStringLiteral("D120"), 0},  {QStringLiteral("D121"), 16812},
      {QStringLiteral("D130"), 5},    {QStringLiteral("D131"), 6},  {QStringLiteral("D132"), 7},
      {QStringLiteral("M12A"), 1},    {QStringLiteral("D150"), 42}, {QStringLiteral("D160"), 77}};
  std::vector<std::pair<QString, QString>> expected;  // topic, outcome (or its start)
  for (const SetCase &c : SetCases()) {
    SCOPED_TRACE(c.name);
    const QString tag = QString::fromLatin1(c.tag);
    const std::size_t shownBefore = ValuesOf(client, tag).size();
    ASSERT_TRUE(client.Publish(Topic(tag) + QStringLiteral("/set"), c.payload));
    expected.emplace_back(Topic(tag) + QStringLiteral("/set/result"),
                          QString::fromLatin1(c.result));
    ASSERT_TRUE(Await(client, [&] { return results().size() >= expected.size(); }))
        << Dump(client) << gateway_->Err().toStdString();
    const Message outcome = results().back();
    EXPECT_EQ(outcome.topic, expected.back().first);
    EXPECT_FALSE(outcome.retained);
    const QString said = QString::fromUtf8(outcome.payload);
    if (expected.back().second.endsWith(QLatin1String(": "))) {
      EXPECT_TRUE(said.startsWith(expected.back().second)) << said.toStdString();
      EXPECT_GT(said.size(), expected.back().second.size()) << "a reason is given";
    } else {
      EXPECT_EQ(said, expected.back().second);
    }
    for (const auto &[element, value] : c.writes) memory[QString::fromLatin1(element)] = value;
    for (const auto &[element, value] : memory) {
      EXPECT_EQ(Get(element), value) << element.toStdString();
    }
    if (!c.writes.empty()) {
      // The next scan shows what was written.
      ASSERT_TRUE(Await(client, [&] {
        const std::vector<QJsonValue> shown = ValuesOf(client, tag);
        return shown.size() > shownBefore && shown.back() == c.shown;
      })) << Dump(client);
    }
  }
  // Once each: a last set's outcome comes after any repeat of an earlier one.
  ASSERT_TRUE(client.Publish(Topic(QStringLiteral("speed/set")), "1500"));
  expected.emplace_back(Topic(QStringLiteral("speed/set/result")), QStringLiteral("done"));
  ASSERT_TRUE(Await(client, [&] { return results().size() >= expected.size(); })) << Dump(client);
  ASSERT_EQ(results().size(), expected.size()) << Dump(client);
  EXPECT_EQ(results().back().payload, QByteArray("done"));
  // Nothing written late by a refused set either.
  memory[QStringLiteral("D100")] = 1500;
  for (const auto &[element, value] : memory) {
    EXPECT_EQ(Get(element), value) << element.toStdString();
  }
  // Outcomes are not kept by the broker.
  MqttClient late(broker_->port());
  ASSERT_TRUE(late.Connect());
  ASSERT_TRUE(Await(late, [&] { return !late.On(Topic(QStringLiteral("speed"))).empty(); }));
  ASSERT_TRUE(late.Publish(Topic(QStringLiteral("marker")), "end"));
  ASSERT_TRUE(Await(late, [&] { return !late.On(Topic(QStringLiteral("marker"))).empty(); }));
  for (const Message &m : late.Messages()) {
    EXPECT_FALSE(m.topic.endsWith(QLatin1String("/set/result"))) << m.topic.toStdString();
  }
}

// --- A failed read ---------------------------------------------------------------------------

// While the controller answers nothing, each tag says bad with the reason once, not on every
// scan; the line itself is up, so the status stays online. With the cable back, good values.
TEST_F(GatewayMqtt, AFailedReadIsSaidOnceUntilReadWellAgain) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  MqttClient client(broker_->port());
  ASSERT_TRUE(client.Connect());
  // A timeout a stall of a busy machine does not reach: a read that failed while the cable was
  // in would say bad once more.
  ASSERT_TRUE(StartGateway(TagArguments() << QStringLiteral("--trace")
                                          << QStringLiteral("--timeout") << QStringLiteral("1000")
                                          << QStringLiteral("--retries") << QStringLiteral("0")));
  ASSERT_TRUE(AwaitPresets(client)) << Dump(client);

  ASSERT_EQ(sim_->Command(QStringLiteral("pull")), QStringLiteral("cable pulled: no replies"));
  const auto badOf = [&](const QString &name) {
    std::vector<Sample> bad;
    for (Sample &s : SamplesOf(client, name)) {
      if (s.quality == QLatin1String("bad")) bad.push_back(std::move(s));
    }
    return bad;
  };
  ASSERT_TRUE(Await(client, [&] {
    for (const auto &[name, value] : PresetValues()) {
      if (badOf(name).empty()) return false;
    }
    return true;
  })) << Dump(client);
  // Scans that fail again and again.
  const QString failed = QStringLiteral("[poll] result ");
  const int seen = static_cast<int>(gateway_->Err().count(failed));
  ASSERT_TRUE(gateway_->WaitForErr(failed, 30000, seen + 12)) << gateway_->Err().toStdString();

  ASSERT_EQ(sim_->Command(QStringLiteral("plug")), QStringLiteral("cable plugged: replying again"));
  ASSERT_TRUE(Await(client, [&] {
    for (const auto &[name, value] : PresetValues()) {
      if (GoodOf(client, name).size() < 2) return false;
    }
    return true;
  })) << Dump(client);
  for (const auto &[name, value] : PresetValues()) {
    SCOPED_TRACE(name.toStdString());
    const std::vector<Sample> samples = SamplesOf(client, name);
    ASSERT_EQ(samples.size(), 3u) << Dump(client);
    EXPECT_EQ(samples[1].quality, QStringLiteral("bad"));
    // A read given up without any reply: the line as a whole does not answer.
    EXPECT_EQ(samples[1].reason, QStringLiteral("line not answering"));
    EXPECT_TRUE(samples[1].parsed) << samples[1].timeText.toStdString();
    EXPECT_TRUE(samples[1].value.isUndefined());
    EXPECT_EQ(samples[2].quality, QStringLiteral("good"));
    EXPECT_EQ(samples[2].value, value);
    EXPECT_LT(samples[0].time, samples[1].time);
    EXPECT_LT(samples[1].time, samples[2].time);
  }
  // The status said the line was down while it did not answer, and online again after.
  QList<QByteArray> statuses;
  for (const Message &m : client.On(Topic(QStringLiteral("status")))) {
    if (statuses.isEmpty() || statuses.last() != m.payload) statuses << m.payload;
  }
  EXPECT_EQ(statuses, (QList<QByteArray>{"online", "line down", "online"}));
  MqttClient late(broker_->port());
  ASSERT_TRUE(late.Connect(Topic(QStringLiteral("status"))));
  ASSERT_TRUE(Await(late, [&] { return !late.Messages().empty(); }));
  EXPECT_EQ(late.Messages().front().payload, QByteArray("online"));
}

// The controller's line itself down (the simulator killed): the status says line down, and
// online again once the gateway has reconnected to it.
TEST_F(GatewayMqtt, TheStatusSaysLineDownWhileTheLineIsDown) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  MqttClient client(broker_->port());
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(StartGateway(TagArguments() << QStringLiteral("--timeout") << QStringLiteral("500")
                                          << QStringLiteral("--retries") << QStringLiteral("0")));
  ASSERT_TRUE(AwaitPresets(client)) << Dump(client);
  const auto statuses = [&] {
    std::vector<QByteArray> said;
    for (const Message &m : client.On(Topic(QStringLiteral("status")))) said.push_back(m.payload);
    return said;
  };
  ASSERT_TRUE(Await(client, [&] { return !statuses().empty(); }));
  EXPECT_EQ(statuses(), std::vector<QByteArray>{"online"});

  const QString where = simWhere_;
  sim_->Stop(SIGKILL);
  sim_.reset();
  const auto saying = [&](const char *text) {
    const std::vector<QByteArray> said = statuses();
    return !said.empty() && said.back() == text;
  };
  ASSERT_TRUE(Await(client, [&] { return saying("line down"); })) << Dump(client);
  {
    // Kept by the broker while it lasts.
    MqttClient late(broker_->port());
    ASSERT_TRUE(late.Connect(Topic(QStringLiteral("status"))));
    ASSERT_TRUE(Await(late, [&] { return !late.Messages().empty(); }));
    EXPECT_TRUE(late.Messages().front().retained);
    EXPECT_EQ(late.Messages().front().payload, QByteArray("line down"));
  }
  ASSERT_TRUE(StartSim(where));
  ASSERT_TRUE(Await(
      client, [&] { return saying("online"); }, kReconnectWaitMs))
      << Dump(client) << gateway_->Err().toStdString();
  EXPECT_EQ(statuses(), (std::vector<QByteArray>{"online", "line down", "online"}));
  // Values go out again.
  ASSERT_TRUE(Set(QStringLiteral("D100"), 9));
  ASSERT_TRUE(Await(client, [&] {
    const std::vector<Sample> samples = SamplesOf(client, QStringLiteral("speed"));
    return !samples.empty() && samples.back().quality == QLatin1String("good") &&
           samples.back().value == Number(9);
  })) << Dump(client);
}

// --- The line as a whole down ------------------------------------------------------------------

struct MqttOutage {
  const char *name;
  bool killed;         // the simulator killed and started again, not its cable pulled
  const char *reason;  // in the bad samples
  friend void PrintTo(const MqttOutage &c, std::ostream *os) { *os << c.name; }
};

class GatewayMqttOutage : public GatewayMqtt, public testing::WithParamInterface<MqttOutage> {};

// The line down: every tag and polled element goes bad once, together, with the line's reason
// and the same time, that of the outage's start (the first request that failed, not the one
// given up), after its last good sample and before its first good one once the line is back;
// failing scans meanwhile say nothing more. The status says line down, then online.
TEST_P(GatewayMqttOutage, EveryTagGoesBadOnceWithTheOutagesTime) {
  const MqttOutage &c = GetParam();
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  const QString where = simWhere_;
  MqttClient client(broker_->port());
  ASSERT_TRUE(client.Connect());
  // Two tries a request: the first failed a second before the request is given up.
  ASSERT_TRUE(StartGateway(TagArguments() << QStringLiteral("--trace")
                                          << QStringLiteral("--timeout") << QStringLiteral("1000")
                                          << QStringLiteral("--retries") << QStringLiteral("1")));
  ASSERT_TRUE(AwaitPresets(client)) << Dump(client);
  const auto statuses = [&] {
    std::vector<QByteArray> said;
    for (const Message &m : client.On(Topic(QStringLiteral("status")))) {
      if (said.empty() || said.back() != m.payload) said.push_back(m.payload);
    }
    return said;
  };
  const auto saying = [&](const char *text) {
    const std::vector<QByteArray> said = statuses();
    return !said.empty() && said.back() == text;
  };
  ASSERT_TRUE(Await(client, [&] { return saying("online"); })) << Dump(client);
  // Where each tag's bad sample is among its samples; -1 while none came.
  const auto badAt = [&](const QString &name) {
    const std::vector<Sample> samples = SamplesOf(client, name);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (samples[i].quality == QLatin1String("bad")) return static_cast<int>(i);
    }
    return -1;
  };

  if (c.killed) {
    sim_->Stop(SIGKILL);
    sim_.reset();
  } else {
    ASSERT_EQ(sim_->Command(QStringLiteral("pull")), QStringLiteral("cable pulled: no replies"));
  }
  ASSERT_TRUE(Await(client, [&] {
    for (const auto &[name, value] : PresetValues()) {
      if (badAt(name) < 0) return false;
    }
    return saying("line down");
  })) << Dump(client);
  // Scans that fail on: a tag said bad again would be said meanwhile.
  const QString scanned = QStringLiteral("[poll] result ");
  const int seen = static_cast<int>(gateway_->Err().count(scanned));
  ASSERT_TRUE(gateway_->WaitForErr(scanned, 30000, seen + 4)) << gateway_->Err().toStdString();

  if (c.killed) {
    ASSERT_TRUE(StartSim(where));
  } else {
    ASSERT_EQ(sim_->Command(QStringLiteral("plug")),
              QStringLiteral("cable plugged: replying again"));
  }
  ASSERT_TRUE(Await(
      client,
      [&] {
        for (const auto &[name, value] : PresetValues()) {
          const int bad = badAt(name);
          if (bad < 0 || SamplesOf(client, name).size() < static_cast<std::size_t>(bad) + 2) {
            return false;
          }
        }
        return saying("online");
      },
      kReconnectWaitMs))
      << Dump(client) << gateway_->Err().toStdString();

  const QString marker = c.killed ? QStringLiteral("line lost: reconnecting to ") + where
                                  : QStringLiteral("line not answering since ");
  const QString err = gateway_->Err();
  const OutageTrace outage = FindOutage(err.split(u'\n'), marker);
  ASSERT_GE(outage.firstFailed, 0) << err.toStdString();
  QString badTime;
  for (const auto &[name, value] : PresetValues()) {
    SCOPED_TRACE(name.toStdString());
    const std::vector<Sample> samples = SamplesOf(client, name);
    const int at = badAt(name);
    ASSERT_GT(at, 0) << Dump(client);
    const Sample &before = samples[static_cast<std::size_t>(at) - 1];
    const Sample &bad = samples[static_cast<std::size_t>(at)];
    const Sample &after = samples[static_cast<std::size_t>(at) + 1];
    EXPECT_EQ(before.quality, QStringLiteral("good"));
    EXPECT_EQ(bad.reason, QLatin1String(c.reason));
    EXPECT_TRUE(bad.value.isUndefined());
    EXPECT_TRUE(bad.parsed) << bad.timeText.toStdString();
    EXPECT_EQ(after.quality, QStringLiteral("good"));
    EXPECT_EQ(after.value, value);
    for (std::size_t i = static_cast<std::size_t>(at) + 1; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i].quality, QStringLiteral("good")) << "sample " << i << "\n"
                                                            << Dump(client);
    }
    EXPECT_LT(before.time, bad.time);
    EXPECT_LT(bad.time, after.time);
    // One outage, one time for all.
    if (badTime.isEmpty()) badTime = bad.timeText;
    EXPECT_EQ(bad.timeText, badTime);
  }
  // Dated from the first request that failed, not from the one given up a timeout (a second)
  // later. The samples' clock and the trace's are set apart, to a few milliseconds.
  const qint64 badMs = TimeOfDayMs(badTime.mid(11));
  EXPECT_LE(std::abs(MsAfter(outage.firstFailed, badMs)), 500) << badTime.toStdString() << "\n"
                                                               << err.toStdString();
  if (!c.killed) {
    // The message's time is on the trace's clock.
    const QString message = err.split(u'\n')[outage.marker];
    const qint64 said = TimeOfDayMs(message.mid(message.indexOf(marker) + marker.size()));
    ASSERT_GE(said, 0) << message.toStdString();
    EXPECT_GE(MsAfter(outage.firstFailed, said), 0) << err.toStdString();
    EXPECT_GT(MsAfter(said, outage.lastFailed), 0) << err.toStdString();
  }
  EXPECT_EQ(statuses(), (std::vector<QByteArray>{"online", "line down", "online"}));
}

INSTANTIATE_TEST_SUITE_P(Line, GatewayMqttOutage,
                         testing::Values(MqttOutage{"CablePulled", false, "line not answering"},
                                         MqttOutage{"SimulatorKilled", true, "line lost"}),
                         [](const auto &p) { return std::string(p.param.name); });

// --- The broker away -------------------------------------------------------------------------

// The broker stopped while the value changes three times, then started again on its port: the
// gateway reconnects and sends each change in order with the time of its read, and the last is
// the one the broker keeps.
TEST_F(GatewayMqtt, ChangesWhileTheBrokerIsAwayComeInOrderOnceItIsBack) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  MqttClient before(broker_->port());
  ASSERT_TRUE(before.Connect());
  ASSERT_TRUE(StartGateway(
      {QStringLiteral("--tags"), File("speed.json", kSpeedTag), QStringLiteral("--trace")}));
  ASSERT_TRUE(Await(before, [&] { return !ValuesOf(before, QStringLiteral("speed")).empty(); }))
      << Dump(before);

  ASSERT_TRUE(broker_->Stop());
  ASSERT_TRUE(gateway_->WaitForErr(QStringLiteral("MQTT broker %1 lost: ").arg(broker_->Where()),
                                   kProgramWaitMs))
      << gateway_->Err().toStdString();
  for (const int value : {1, 2, 3}) {
    ASSERT_TRUE(Set(QStringLiteral("D100"), value));
    ASSERT_TRUE(WaitForGoodReads(2)) << gateway_->Err().toStdString();
  }
  const QDateTime restart = QDateTime::currentDateTime();
  Pause();
  ASSERT_TRUE(broker_->Start());
  MqttClient after(broker_->port());
  ASSERT_TRUE(after.Connect());
  Resume();
  ASSERT_TRUE(gateway_->WaitForErr(Connected(), kReconnectWaitMs, 2))
      << gateway_->Err().toStdString();
  ASSERT_TRUE(Await(after, [&] { return ValuesOf(after, QStringLiteral("speed")).size() >= 3; }))
      << Dump(after);

  const std::vector<Sample> samples = GoodOf(after, QStringLiteral("speed"));
  ASSERT_EQ(samples.size(), 3u) << Dump(after);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].value, Number(static_cast<double>(i + 1)));
    EXPECT_TRUE(samples[i].parsed) << samples[i].timeText.toStdString();
    EXPECT_LT(samples[i].time, restart) << samples[i].timeText.toStdString();
    if (i > 0) {
      EXPECT_LT(samples[i - 1].time, samples[i].time);
    }
  }
  MqttClient late(broker_->port());
  ASSERT_TRUE(late.Connect(Topic(QStringLiteral("speed"))));
  ASSERT_TRUE(Await(late, [&] { return !late.Messages().empty(); }));
  EXPECT_TRUE(late.Messages().front().retained);
  EXPECT_EQ(ParseSample(late.Messages().front().payload).value, Number(3));
}

// A spool of one while the broker is slow to acknowledge: the sample on its way is dropped for
// newer ones, and its acknowledgement, when it comes, must not take the newest with it (that one
// was never sent). The broker ends with the controller's last value.
TEST_F(GatewayMqtt, ASpoolOfOneEndsWithTheNewestValueWhenTheBrokerIsSlow) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  MqttClient watcher(broker_->port());
  ASSERT_TRUE(watcher.Connect());
  ASSERT_TRUE(StartGateway({QStringLiteral("--tags"), File("speed.json", kSpeedTag),
                            QStringLiteral("--trace"), QStringLiteral("--mqtt-spool-max"),
                            QStringLiteral("1")}));
  ASSERT_TRUE(Await(watcher, [&] { return !ValuesOf(watcher, QStringLiteral("speed")).empty(); }))
      << Dump(watcher);

  broker_->Hold();
  for (const int value : {1, 2, 3}) {
    ASSERT_TRUE(Set(QStringLiteral("D100"), value));
    ASSERT_TRUE(WaitForGoodReads(2)) << gateway_->Err().toStdString();
  }
  broker_->Release();
  ASSERT_TRUE(Await(watcher, [&] {
    const std::vector<QJsonValue> values = ValuesOf(watcher, QStringLiteral("speed"));
    return !values.empty() && values.back() == Number(3);
  })) << Dump(watcher);
  MqttClient late(broker_->port());
  ASSERT_TRUE(late.Connect(Topic(QStringLiteral("speed"))));
  ASSERT_TRUE(Await(late, [&] { return !late.Messages().empty(); }));
  EXPECT_TRUE(late.Messages().front().retained);
  EXPECT_EQ(ParseSample(late.Messages().front().payload).value, Number(3));
}

struct SpoolCase {
  const char *name;
  bool gatewayFirst;  // the gateway is started again before the broker is back
  friend void PrintTo(const SpoolCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayMqttSpool : public GatewayMqtt, public testing::WithParamInterface<SpoolCase> {};

// With the spool on disk, a gateway killed while the broker is away loses nothing: started
// again, it sends what was spooled before the kill, in order, once it reaches the broker.
TEST_P(GatewayMqttSpool, OutlivesAGatewayKilledWhileTheBrokerIsAway) {
  const SpoolCase &c = GetParam();
  if (c.gatewayFirst) {
  }
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  const QString spool = QDir(dir_.path()).filePath(QStringLiteral("spool"));
  ASSERT_TRUE(QDir().mkpath(spool));
  const QStringList arguments = {QStringLiteral("--tags"), File("speed.json", kSpeedTag),
                                 QStringLiteral("--trace"), QStringLiteral("--mqtt-spool"), spool};
  MqttClient before(broker_->port());
  ASSERT_TRUE(before.Connect());
  ASSERT_TRUE(StartGateway(arguments));
  ASSERT_TRUE(Await(before, [&] { return !ValuesOf(before, QStringLiteral("speed")).empty(); }))
      << Dump(before);

  ASSERT_TRUE(broker_->Stop());
  ASSERT_TRUE(gateway_->WaitForErr(QStringLiteral("MQTT broker %1 lost: ").arg(broker_->Where()),
                                   kProgramWaitMs))
      << gateway_->Err().toStdString();
  for (const int value : {1, 2}) {
    ASSERT_TRUE(Set(QStringLiteral("D100"), value));
    ASSERT_TRUE(WaitForGoodReads(2)) << gateway_->Err().toStdString();
  }
  const QDateTime killed = QDateTime::currentDateTime();
  EXPECT_EQ(gateway_->Stop(SIGKILL), -1);

  // The simulator has waited for a new client.
  std::unique_ptr<MqttClient> after;
  const auto brokerBack = [&] {
    if (!broker_->Start()) return false;
    after = std::make_unique<MqttClient>(broker_->port());
    return after->Connect();
  };
  if (c.gatewayFirst) {
    ASSERT_TRUE(StartGateway(arguments, /*connect=*/false));
    Pause();
    ASSERT_TRUE(brokerBack());
    Resume();
    ASSERT_TRUE(gateway_->WaitForErr(Connected(), kReconnectWaitMs))
        << gateway_->Err().toStdString();
  } else {
    ASSERT_TRUE(brokerBack());
    ASSERT_TRUE(StartGateway(arguments));
  }
  // The two spooled, then the new run's own first read of the same memory.
  ASSERT_TRUE(Await(*after, [&] { return ValuesOf(*after, QStringLiteral("speed")).size() >= 3; }))
      << Dump(*after) << gateway_->Err().toStdString();
  const std::vector<Sample> samples = GoodOf(*after, QStringLiteral("speed"));
  ASSERT_EQ(samples.size(), 3u) << Dump(*after);
  EXPECT_EQ(samples[0].value, Number(1));
  EXPECT_EQ(samples[1].value, Number(2));
  EXPECT_EQ(samples[2].value, Number(2));
  EXPECT_LT(samples[0].time, samples[1].time);
  EXPECT_LT(samples[1].time, killed);
  EXPECT_GT(samples[2].time, killed);
}

INSTANTIATE_TEST_SUITE_P(Restarts, GatewayMqttSpool,
                         testing::Values(SpoolCase{"BrokerBackFirst", false},
                                         SpoolCase{"GatewayBackFirst", true}),
                         [](const auto &p) { return std::string(p.param.name); });

// A spool damaged while the gateway was down (a byte of the sample of 8 changed, so that it
// reads as 9): started again, the gateway says so, keeps the damaged file aside and sends every
// other sample in order; the damaged one never reaches the broker, and --stats counts it.
TEST_F(GatewayMqtt, ADamagedSpoolSendsEveryWholeSampleAndSaysWhatItSkipped) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  const QString spool = QDir(dir_.path()).filePath(QStringLiteral("spool"));
  ASSERT_TRUE(QDir().mkpath(spool));
  const QString log = QDir(spool).filePath(QStringLiteral("spool.log"));
  const QStringList arguments = {QStringLiteral("--tags"),       File("speed.json", kSpeedTag),
                                 QStringLiteral("--trace"),      QStringLiteral("--stats"),
                                 QStringLiteral("--mqtt-spool"), spool};
  MqttClient before(broker_->port());
  ASSERT_TRUE(before.Connect());
  ASSERT_TRUE(StartGateway(arguments));
  ASSERT_TRUE(Await(before, [&] { return !ValuesOf(before, QStringLiteral("speed")).empty(); }))
      << Dump(before);
  ASSERT_TRUE(broker_->Stop());
  ASSERT_TRUE(gateway_->WaitForErr(QStringLiteral("MQTT broker %1 lost: ").arg(broker_->Where()),
                                   kProgramWaitMs))
      << gateway_->Err().toStdString();
  for (int value = 1; value <= 15; ++value) {
    ASSERT_TRUE(Set(QStringLiteral("D100"), value));
    ASSERT_TRUE(WaitForGoodReads(2)) << gateway_->Err().toStdString();
  }
  EXPECT_EQ(gateway_->Stop(SIGKILL), -1);

  QByteArray bytes;
  {
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    bytes = file.readAll();
  }
  const QByteArray eight("\"value\": 8,");
  const int at = static_cast<int>(bytes.indexOf(eight));
  ASSERT_GT(at, 0);
  ASSERT_EQ(bytes.indexOf(eight, at + 1), -1);
  bytes[at + eight.size() - 2] = '9';
  {
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  ASSERT_TRUE(broker_->Start());
  MqttClient after(broker_->port());
  ASSERT_TRUE(after.Connect());
  ASSERT_TRUE(StartGateway(arguments));
  const QString said = gateway_->Err();
  EXPECT_TRUE(said.contains(QStringLiteral("vantrel-gateway: the MQTT spool %1 was damaged: 1 "
                                           "record skipped (")
                                .arg(log)))
      << said.toStdString();
  const QRegularExpression keptAs(QStringLiteral("the damaged file is kept as (\\S+)"));
  const QRegularExpressionMatch kept = keptAs.match(said);
  ASSERT_TRUE(kept.hasMatch()) << said.toStdString();
  {
    QFile file(kept.captured(1));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << kept.captured(1).toStdString();
    EXPECT_EQ(file.readAll(), bytes);
  }

  // The fourteen whole ones, then the new run's own first read of the same memory.
  ASSERT_TRUE(Await(after, [&] { return ValuesOf(after, QStringLiteral("speed")).size() >= 15; }))
      << Dump(after) << gateway_->Err().toStdString();
  std::vector<QJsonValue> expected;
  for (int value = 1; value <= 15; ++value) {
    if (value != 8) expected.push_back(Number(value));
  }
  expected.push_back(Number(15));
  EXPECT_EQ(ValuesOf(after, QStringLiteral("speed")), expected) << Dump(after);
  EXPECT_EQ(gateway_->Stop(SIGTERM), 143);
  EXPECT_TRUE(gateway_->Err().contains(QStringLiteral("skipped as damaged in the spool 1,")))
      << gateway_->Err().toStdString();
  EXPECT_EQ(gateway_->Err().count(QStringLiteral("was damaged")), 1);
}

// --- A window of samples on their way -----------------------------------------------------------

// Forty elements in one cyclic block (a D read takes up to 256 words), published under their
// own names: each round sets all of them, and two good reads then include a scan begun after it.
constexpr int kWindowFirst = 300;
constexpr int kWindowTags = 40;

QString WindowTag(int i) {
  return QStringLiteral("D%1").arg(kWindowFirst + i);
}

struct WindowCase {
  const char *name;
  int inflight;      // --mqtt-inflight
  bool killGateway;  // killed too (its spool on disk), and started again
  friend void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayMqttWindow : public GatewayMqtt, public testing::WithParamInterface<WindowCase> {
 protected:
  QStringList WindowArguments() {
    return {QStringLiteral("--poll"),
            QStringLiteral("D%1:%2").arg(kWindowFirst).arg(kWindowTags),
            QStringLiteral("--trace"),
            QStringLiteral("--mqtt-inflight"),
            QString::number(GetParam().inflight),
            QStringLiteral("--mqtt-spool"),
            QDir(dir_.path()).filePath(QStringLiteral("spool"))};
  }

  // Every element set to value, and the gateway's word that a scan begun after it went well.
  bool Round(int value) {
    QStringList values;
    for (int i = 0; i < kWindowTags; ++i) values << QString::number(value);
    const QString answer =
        sim_->Command(QStringLiteral("set %1 %2").arg(WindowTag(0), values.join(QLatin1Char(','))));
    EXPECT_TRUE(answer.startsWith(WindowTag(0) + QLatin1Char('='))) << answer.toStdString();
    return WaitForGoodReads(2);
  }

  // Waits until every element's last good value is value.
  bool AwaitAll(MqttClient &client, int value, int ms = kProgramWaitMs) {
    return Await(
        client,
        [&] {
          for (int i = 0; i < kWindowTags; ++i) {
            const std::vector<QJsonValue> values = ValuesOf(client, WindowTag(i));
            if (values.empty() || values.back() != Number(value)) return false;
          }
          return true;
        },
        ms);
  }
};

class GatewayMqttWindowOrder : public GatewayMqttWindow {};

// The broker held still while three rounds of changes go out, so that the window fills with
// samples it has not acknowledged (and the rest waits in the spool); released, it takes them
// all, and each element's values arrive in the order they were read, none lost, none twice.
TEST_P(GatewayMqttWindowOrder, ManyOnTheirWayKeepEachTagsOrder) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  ASSERT_TRUE(StartGateway(WindowArguments()));
  MqttClient watcher(broker_->port());
  ASSERT_TRUE(watcher.Connect());
  ASSERT_TRUE(Round(1));
  ASSERT_TRUE(AwaitAll(watcher, 1)) << Dump(watcher);

  broker_->Hold();
  for (const int value : {2, 3, 4}) {
    ASSERT_TRUE(Round(value)) << gateway_->Err().toStdString();
  }
  broker_->Release();
  ASSERT_TRUE(AwaitAll(watcher, 4)) << Dump(watcher);
  for (int i = 0; i < kWindowTags; ++i) {
    SCOPED_TRACE(WindowTag(i).toStdString());
    std::vector<QJsonValue> values = ValuesOf(watcher, WindowTag(i));
    // The first may be the broker's retained one, from before the subscription.
    while (!values.empty() && values.front() != Number(1)) values.erase(values.begin());
    EXPECT_EQ(values, (std::vector<QJsonValue>{Number(1), Number(2), Number(3), Number(4)}));
  }
}

// The broker killed while held still, the window full of samples it never read: once it is
// back, they go again (libmosquitto sends what it was given and not acknowledged), then what
// the spool kept meanwhile, each element's values in order and the last one retained. A gateway
// killed as well (the spool on disk) sends them again from its spool when started again.
TEST_P(GatewayMqttWindow, WhatWasOnItsWayToABrokerThatDiedGoesAgain) {
  const WindowCase &c = GetParam();
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  ASSERT_TRUE(StartGateway(WindowArguments()));
  MqttClient watcher(broker_->port());
  ASSERT_TRUE(watcher.Connect());
  ASSERT_TRUE(Round(1));
  ASSERT_TRUE(AwaitAll(watcher, 1)) << Dump(watcher);

  broker_->Hold();
  for (const int value : {2, 3}) {
    ASSERT_TRUE(Round(value)) << gateway_->Err().toStdString();
  }
  if (c.killGateway) {
    EXPECT_EQ(gateway_->Stop(SIGKILL), -1);
  }
  broker_->Kill();
  int last = 3;
  std::unique_ptr<MqttClient> after;
  if (c.killGateway) {
    ASSERT_TRUE(broker_->Start());
    after = std::make_unique<MqttClient>(broker_->port());
    ASSERT_TRUE(after->Connect());
    ASSERT_TRUE(StartGateway(WindowArguments()));
  } else {
    ASSERT_TRUE(gateway_->WaitForErr(QStringLiteral("MQTT broker %1 lost: ").arg(broker_->Where()),
                                     kProgramWaitMs))
        << gateway_->Err().toStdString();
    ASSERT_TRUE(Round(4));
    last = 4;
    after = BrokerBack(2);
    ASSERT_NE(after, nullptr);
  }
  ASSERT_TRUE(AwaitAll(*after, last, kReconnectWaitMs)) << Dump(*after);
  std::vector<QJsonValue> expected;
  for (int value = 2; value <= last; ++value) expected.push_back(Number(value));
  for (int i = 0; i < kWindowTags; ++i) {
    SCOPED_TRACE(WindowTag(i).toStdString());
    std::vector<QJsonValue> values = ValuesOf(*after, WindowTag(i));
    // A gateway started again publishes what it reads first: the last value once more.
    if (c.killGateway && values.size() > expected.size()) values.resize(expected.size());
    EXPECT_EQ(values, expected);
  }
  MqttClient late(broker_->port());
  ASSERT_TRUE(late.Connect());
  ASSERT_TRUE(Await(late, [&] { return late.Messages().size() >= kWindowTags; }));
  for (int i = 0; i < kWindowTags; ++i) {
    SCOPED_TRACE(WindowTag(i).toStdString());
    const std::vector<Message> retained = late.On(Topic(WindowTag(i)));
    ASSERT_FALSE(retained.empty()) << Dump(late);
    EXPECT_TRUE(retained.front().retained);
    EXPECT_EQ(ParseSample(retained.front().payload).value, Number(last));
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, GatewayMqttWindowOrder,
                         testing::Values(WindowCase{"OneAtATime", 1, false},
                                         WindowCase{"Twenty", 20, false},
                                         WindowCase{"AllAtOnce", 1000, false}),
                         [](const auto &p) { return std::string(p.param.name); });

// With room in the window once connected again, a new sample sent at once would go before what
// libmosquitto sends again (AllAtOnce).
INSTANTIATE_TEST_SUITE_P(Windows, GatewayMqttWindow,
                         testing::Values(WindowCase{"OneAtATime", 1, false},
                                         WindowCase{"Twenty", 20, false},
                                         WindowCase{"AllAtOnce", 1000, false},
                                         WindowCase{"GatewayKilledToo", 20, true}),
                         [](const auto &p) { return std::string(p.param.name); });

struct InflightRefusal {
  const char *name;
  const char *value;
  friend void PrintTo(const InflightRefusal &c, std::ostream *os) { *os << c.name; }
};

class GatewayMqttInflightRefused : public testing::TestWithParam<InflightRefusal> {};

// A window the bridge cannot have is a usage error, said before anything is started.
TEST_P(GatewayMqttInflightRefused, IsAUsageError) {
  const ProgramRun run = testing_support::RunProgram(
      QStringLiteral(VANTREL_GATEWAY_PATH),
      {QStringLiteral("--mqtt"), QStringLiteral("127.0.0.1:1"), QStringLiteral("--mqtt-inflight"),
       QString::fromLatin1(GetParam().value)});
  EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
  EXPECT_TRUE(
      run.err.contains(QStringLiteral("--mqtt-inflight takes a number from 1 to 1000, not %1")
                           .arg(QString::fromLatin1(GetParam().value))))
      << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Values, GatewayMqttInflightRefused,
                         testing::Values(InflightRefusal{"Zero", "0"},
                                         InflightRefusal{"PastTheMost", "1001"},
                                         InflightRefusal{"Negative", "-5"},
                                         InflightRefusal{"NotANumber", "many"},
                                         InflightRefusal{"Empty", ""}),
                         [](const auto &p) { return std::string(p.param.name); });

// --- The broker's accounts -------------------------------------------------------------------

const BrokerUser kAccount{QStringLiteral("u"), QStringLiteral("Pw-7f3c9e1a-secret")};
const QString kWrongPassword = QStringLiteral("Wrong-2b8d4f60-guess");

// A broker that takes no anonymous client: with the right password the gateway connects and
// publishes; with a wrong one it says the broker refused and publishes nothing. Neither password
// shows in anything the gateway says, with --trace either, nor in --help.
TEST_F(GatewayMqtt, TheRightPasswordConnectsAndNoPasswordIsEverShown) {
  ASSERT_TRUE(StartBroker(kAccount));
  ASSERT_TRUE(StartSim());
  const QString right = File("right.pw", kAccount.password.toUtf8() + "\n");
  const QString wrong = File("wrong.pw", kWrongPassword.toUtf8() + "\n");
  const auto shows = [](const QString &text) {
    return text.contains(kAccount.password) || text.contains(kWrongPassword);
  };
  MqttClient client(broker_->port(), kAccount);
  ASSERT_TRUE(client.Connect());
  // Anonymous clients are refused indeed.
  MqttClient anonymous(broker_->port());
  EXPECT_FALSE(anonymous.Connect());

  const QStringList common = TagArguments() << QStringLiteral("--trace")
                                            << QStringLiteral("--mqtt-user") << kAccount.name;
  ASSERT_TRUE(StartGateway(common + QStringList{QStringLiteral("--mqtt-password-file"), wrong},
                           /*connect=*/false));
  ASSERT_TRUE(gateway_->WaitForErr(QStringLiteral("refused"), kProgramWaitMs))
      << gateway_->Err().toStdString();
  // Scans it would have published; it is then stopped, and a message of the test's own comes
  // after anything it sent.
  ASSERT_TRUE(WaitForGoodReads(20)) << gateway_->Err().toStdString();
  EXPECT_EQ(gateway_->Stop(), 128 + SIGTERM);
  EXPECT_FALSE(gateway_->Err().contains(Connected())) << gateway_->Err().toStdString();
  EXPECT_FALSE(shows(gateway_->Out() + gateway_->Err())) << gateway_->Err().toStdString();
  ASSERT_TRUE(client.Publish(Topic(QStringLiteral("marker")), "wrong done"));
  ASSERT_TRUE(Await(client, [&] { return !client.On(Topic(QStringLiteral("marker"))).empty(); }));
  EXPECT_EQ(client.Messages().size(), 1u) << Dump(client);

  ASSERT_TRUE(StartGateway(common + QStringList{QStringLiteral("--mqtt-password-file"), right}));
  ASSERT_TRUE(AwaitPresets(client)) << Dump(client);
  // A set too, traced.
  ASSERT_TRUE(client.Publish(Topic(QStringLiteral("speed/set")), "77"));
  ASSERT_TRUE(
      Await(client, [&] { return !client.On(Topic(QStringLiteral("speed/set/result"))).empty(); }));
  EXPECT_EQ(gateway_->Stop(), 128 + SIGTERM);
  EXPECT_FALSE(shows(gateway_->Out() + gateway_->Err())) << gateway_->Err().toStdString();

  const ProgramRun help = testing_support::RunProgram(
      QStringLiteral(VANTREL_GATEWAY_PATH),
      {QStringLiteral("--mqtt"), broker_->Where(), QStringLiteral("--mqtt-user"), kAccount.name,
       QStringLiteral("--mqtt-password-file"), right, QStringLiteral("--help")});
  EXPECT_EQ(help.exitCode, 0) << Show(help);
  EXPECT_TRUE(help.out.contains(QStringLiteral("--mqtt-password-file"))) << Show(help);
  EXPECT_FALSE(shows(help.out + help.err)) << Show(help);
}

// --- The status and the last will ------------------------------------------------------------

struct EndCase {
  const char *name;
  int signal;
  int status;  // the gateway's exit status; -1 killed
  friend void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayMqttEnd : public GatewayMqtt, public testing::WithParamInterface<EndCase> {};

// While the gateway runs, the broker keeps its status online; once it is gone, offline: said by
// the gateway as it stops, or by the broker as its last will for one killed outright.
TEST_P(GatewayMqttEnd, TheStatusIsOnlineWhileRunningAndOfflineOnceGone) {
  const EndCase &c = GetParam();
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  ASSERT_TRUE(StartGateway(TagArguments()));
  const QString status = Topic(QStringLiteral("status"));
  MqttClient client(broker_->port());
  ASSERT_TRUE(client.Connect(status));
  ASSERT_TRUE(Await(client, [&] { return !client.Messages().empty(); }));
  EXPECT_TRUE(client.Messages().front().retained);
  EXPECT_EQ(client.Messages().front().payload, QByteArray("online"));

  EXPECT_EQ(gateway_->Stop(c.signal), c.status) << gateway_->Err().toStdString();
  ASSERT_TRUE(Await(client, [&] {
    const std::vector<Message> all = client.Messages();
    return !all.empty() && all.back().payload == "offline";
  })) << Dump(client);
  MqttClient late(broker_->port());
  ASSERT_TRUE(late.Connect(status));
  ASSERT_TRUE(Await(late, [&] { return !late.Messages().empty(); }));
  EXPECT_TRUE(late.Messages().front().retained);
  EXPECT_EQ(late.Messages().front().payload, QByteArray("offline"));
}

INSTANTIATE_TEST_SUITE_P(Ends, GatewayMqttEnd,
                         testing::Values(EndCase{"Stopped", SIGTERM, 128 + SIGTERM},
                                         EndCase{"Killed", SIGKILL, -1}),
                         [](const auto &p) { return std::string(p.param.name); });

// --- A broker that lost its retained messages ------------------------------------------------

// Tags in one cyclic block (D100 to D130), so that three good reads after a change include a
// whole scan begun after it, and the publishing that follows that scan.
const QByteArray kBlockTags = R"([
  {"name": "speed", "address": "D100", "type": "uint16"},
  {"name": "total", "address": "D110", "type": "int32"},
  {"name": "temp", "address": "D120", "type": "float32", "scale": 0.5},
  {"name": "fixed", "address": "D130"}
])";

const std::vector<QString> &BlockTagNames() {
  static const std::vector<QString> names = {QStringLiteral("speed"), QStringLiteral("total"),
                                             QStringLiteral("temp"), QStringLiteral("fixed")};
  return names;
}

struct RestartCase {
  const char *name;
  std::vector<int> changes;  // speed (D100) set to each while the broker is away
  friend void PrintTo(const RestartCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayMqttBrokerRestart : public GatewayMqtt,
                                 public testing::WithParamInterface<RestartCase> {};

// A broker restarted without persistence knows no retained value. Once the gateway is back
// with it, every tag that did not change meanwhile goes again exactly as the broker took it
// before (the time of its read with it), and a tag that changed comes with its new values
// only, no stale value after them; a subscriber coming later has every tag's latest from the
// broker's store.
TEST_P(GatewayMqttBrokerRestart, TheValuesItHadTakenAreRetainedAgain) {
  const RestartCase &c = GetParam();
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  MqttClient before(broker_->port());
  ASSERT_TRUE(before.Connect());
  ASSERT_TRUE(StartGateway(
      {QStringLiteral("--tags"), File("block.json", kBlockTags), QStringLiteral("--trace")}));
  ASSERT_TRUE(Await(before, [&] {
    for (const QString &name : BlockTagNames()) {
      if (GoodOf(before, name).empty()) return false;
    }
    return true;
  })) << Dump(before);
  std::map<QString, QByteArray> taken;
  for (const QString &name : BlockTagNames()) {
    const std::vector<Message> on = before.On(Topic(name));
    ASSERT_EQ(on.size(), 1u) << Dump(before);
    taken[name] = on.front().payload;
  }

  ASSERT_TRUE(StopBroker());
  for (const int value : c.changes) {
    ASSERT_TRUE(Set(QStringLiteral("D100"), value));
    ASSERT_TRUE(WaitForGoodReads(3)) << gateway_->Err().toStdString();
  }
  const QDateTime restart = QDateTime::currentDateTime();
  const std::unique_ptr<MqttClient> after = BrokerBack(2);
  ASSERT_TRUE(after);
  const QString speed = QStringLiteral("speed");
  const std::size_t speedSamples = c.changes.empty() ? 1 : c.changes.size();
  const auto allSent = [&] {
    for (const QString &name : BlockTagNames()) {
      const std::size_t wanted = name == speed ? speedSamples : 1;
      if (after->On(Topic(name)).size() < wanted) return false;
    }
    return true;
  };
  ASSERT_TRUE(Await(*after, allSent)) << Dump(*after) << gateway_->Err().toStdString();

  // The broker's store, for a subscriber that comes now.
  MqttClient late(broker_->port());
  ASSERT_TRUE(late.Connect());
  ASSERT_TRUE(Await(late, [&] {
    for (const QString &name : BlockTagNames()) {
      if (late.On(Topic(name)).empty()) return false;
    }
    return !late.On(Topic(QStringLiteral("status"))).empty();
  })) << Dump(late);
  for (const Message &m : late.Messages()) EXPECT_TRUE(m.retained) << m.topic.toStdString();
  EXPECT_EQ(late.On(Topic(QStringLiteral("status"))).front().payload, QByteArray("online"));
  for (const QString &name : BlockTagNames()) {
    SCOPED_TRACE(name.toStdString());
    const std::vector<Message> kept = late.On(Topic(name));
    ASSERT_EQ(kept.size(), 1u) << Dump(late);
    if (name == speed && !c.changes.empty()) {
      EXPECT_EQ(ParseSample(kept.front().payload).value, Number(c.changes.back()));
    } else {
      EXPECT_EQ(kept.front().payload, taken[name]);
    }
  }

  // A change after all that comes after anything else the gateway sent on reconnecting.
  ASSERT_TRUE(Set(QStringLiteral("D130"), 6));
  ASSERT_TRUE(Await(*after, [&] {
    const std::vector<QJsonValue> values = ValuesOf(*after, QStringLiteral("fixed"));
    return !values.empty() && values.back() == Number(6);
  })) << Dump(*after);
  for (const QString &name : BlockTagNames()) {
    SCOPED_TRACE(name.toStdString());
    std::vector<Message> sent = after->On(Topic(name));
    if (name == QLatin1String("fixed")) sent.pop_back();  // the change just made
    if (name == speed && !c.changes.empty()) {
      ASSERT_EQ(sent.size(), c.changes.size()) << Dump(*after);
      for (std::size_t i = 0; i < sent.size(); ++i) {
        const Sample sample = ParseSample(sent[i].payload);
        EXPECT_EQ(sample.value, Number(c.changes[i])) << i;
        EXPECT_LT(sample.time, restart) << i;
      }
    } else {
      ASSERT_EQ(sent.size(), 1u) << Dump(*after);
      EXPECT_EQ(sent.front().payload, taken[name]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Outages, GatewayMqttBrokerRestart,
                         testing::Values(RestartCase{"NothingChanged", {}},
                                         RestartCase{"OneTagChanged", {1, 2, 3}}),
                         [](const auto &p) { return std::string(p.param.name); });

// --- Modbus clients while the broker is away -------------------------------------------------

// libmodbus's client, loaded at run time by its soname: this program is linked with the MQTT
// client library alone.
class ModbusClient {
 public:
  explicit ModbusClient(int port) : library_(QStringLiteral("modbus"), 5) {
    if (!library_.load()) {
      ADD_FAILURE() << "cannot load libmodbus: " << library_.errorString().toStdString();
      return;
    }
    newTcp_ = Resolve<decltype(&modbus_new_tcp)>("modbus_new_tcp");
    setResponseTimeout_ =
        Resolve<decltype(&modbus_set_response_timeout)>("modbus_set_response_timeout");
    connect_ = Resolve<decltype(&modbus_connect)>("modbus_connect");
    readRegisters_ = Resolve<decltype(&modbus_read_registers)>("modbus_read_registers");
    close_ = Resolve<decltype(&modbus_close)>("modbus_close");
    free_ = Resolve<decltype(&modbus_free)>("modbus_free");
    strerror_ = Resolve<decltype(&modbus_strerror)>("modbus_strerror");
    if (newTcp_ == nullptr || setResponseTimeout_ == nullptr || connect_ == nullptr ||
        readRegisters_ == nullptr || close_ == nullptr || free_ == nullptr ||
        strerror_ == nullptr) {
      ADD_FAILURE() << "libmodbus lacks a function of its client";
      return;
    }
    context_ = newTcp_("127.0.0.1", port);
    if (context_ == nullptr) return;
    // A read on demand waits for the controller behind the gateway.
    setResponseTimeout_(context_, 5, 0);
    connected_ = connect_(context_) == 0;
  }
  ~ModbusClient() {
    if (context_ == nullptr) return;
    if (connected_) close_(context_);
    free_(context_);
  }
  ModbusClient(const ModbusClient &) = delete;
  ModbusClient &operator=(const ModbusClient &) = delete;

  bool connected() const { return connected_; }

  // count holding registers from address; the failure added and nothing when refused.
  std::vector<std::uint16_t> Read(int address, int count) {
    if (!connected_ || count <= 0) return {};
    std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
    if (readRegisters_(context_, address, count, values.data()) != count) {
      ADD_FAILURE() << "modbus_read_registers " << address << ":" << count << ": "
                    << strerror_(errno);
      return {};
    }
    return values;
  }

 private:
  template <typename Function>
  Function Resolve(const char *name) {
    return reinterpret_cast<Function>(library_.resolve(name));
  }

  QLibrary library_;
  decltype(&modbus_new_tcp) newTcp_ = nullptr;
  decltype(&modbus_set_response_timeout) setResponseTimeout_ = nullptr;
  decltype(&modbus_connect) connect_ = nullptr;
  decltype(&modbus_read_registers) readRegisters_ = nullptr;
  decltype(&modbus_close) close_ = nullptr;
  decltype(&modbus_free) free_ = nullptr;
  decltype(&modbus_strerror) strerror_ = nullptr;
  modbus_t *context_ = nullptr;
  bool connected_ = false;
};

using Registers = std::vector<std::uint16_t>;

// With a Modbus server as well, a broker gone stops nothing else: Modbus clients are answered
// with the controller's values, polled ones from the image and the others read on demand, the
// changes made meanwhile included; once the broker is back those changes come in order.
TEST_F(GatewayMqtt, ModbusClientsAreServedWhileTheBrokerIsAway) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  MqttClient before(broker_->port());
  ASSERT_TRUE(before.Connect());
  const int port = StartGatewayServingModbus(
      {QStringLiteral("--tags"), File("speed.json", kSpeedTag), QStringLiteral("--trace")});
  ASSERT_NE(port, 0);
  ASSERT_TRUE(Await(before, [&] { return !ValuesOf(before, QStringLiteral("speed")).empty(); }))
      << Dump(before);
  ModbusClient modbus(port);
  ASSERT_TRUE(modbus.connected());
  // D100 polled; D150 and D200 not; D99 to D101 both.
  EXPECT_EQ(modbus.Read(100, 1), Registers{1500});
  EXPECT_EQ(modbus.Read(150, 1), Registers{42});
  EXPECT_EQ(modbus.Read(99, 3), (Registers{0, 1500, 0}));

  ASSERT_TRUE(StopBroker());
  for (const int value : {1, 2, 3}) {
    SCOPED_TRACE(value);
    const auto u16 = static_cast<std::uint16_t>(value);
    ASSERT_TRUE(Set(QStringLiteral("D100"), value));
    ASSERT_TRUE(Set(QStringLiteral("D200"), 100 + value));
    ASSERT_TRUE(WaitForGoodReads(3)) << gateway_->Err().toStdString();
    EXPECT_EQ(modbus.Read(100, 1), Registers{u16});
    EXPECT_EQ(modbus.Read(200, 2), (Registers{static_cast<std::uint16_t>(100 + value), 0}));
    EXPECT_EQ(modbus.Read(99, 3), (Registers{0, u16, 0}));
    EXPECT_EQ(modbus.Read(150, 1), Registers{42});
  }
  const QDateTime restart = QDateTime::currentDateTime();
  const std::unique_ptr<MqttClient> after = BrokerBack(2);
  ASSERT_TRUE(after);
  ASSERT_TRUE(Await(*after, [&] { return ValuesOf(*after, QStringLiteral("speed")).size() >= 3; }))
      << Dump(*after) << gateway_->Err().toStdString();
  const std::vector<Sample> samples = GoodOf(*after, QStringLiteral("speed"));
  ASSERT_EQ(samples.size(), 3u) << Dump(*after);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].value, Number(static_cast<double>(i + 1)));
    EXPECT_LT(samples[i].time, restart) << samples[i].timeText.toStdString();
    if (i > 0) {
      EXPECT_LT(samples[i - 1].time, samples[i].time);
    }
  }
  // Still served with the broker back.
  EXPECT_EQ(modbus.Read(100, 1), Registers{3});
}

// --- The publishing interval -----------------------------------------------------------------

// With --mqtt-interval 1000, a value changed on nearly every scan (--interval 50) goes out at
// most once a second, each time with its value then, and its last value goes out in the end.
TEST_F(GatewayMqtt, AValueChangingEveryScanGoesOutAtMostEveryMqttInterval) {
  ASSERT_TRUE(StartBroker());
  ASSERT_TRUE(StartSim());
  MqttClient client(broker_->port());
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(
      StartGateway({QStringLiteral("--tags"), File("speed.json", kSpeedTag),
                    QStringLiteral("--trace"), QStringLiteral("--interval"), QStringLiteral("50"),
                    QStringLiteral("--mqtt-interval"), QStringLiteral("1000")}));
  ASSERT_TRUE(Await(client, [&] { return !ValuesOf(client, QStringLiteral("speed")).empty(); }))
      << Dump(client);

  // Each change read by a scan before the next is made: five in about a second.
  constexpr int kChanges = 5;
  for (int value = 1; value <= kChanges; ++value) {
    ASSERT_TRUE(Set(QStringLiteral("D100"), value));
    ASSERT_TRUE(WaitForGoodReads(3)) << gateway_->Err().toStdString();
  }
  ASSERT_TRUE(Await(client, [&] {
    const std::vector<QJsonValue> values = ValuesOf(client, QStringLiteral("speed"));
    return values.back() == Number(kChanges);
  })) << Dump(client);
  // Scans of the value that no longer changes, for longer than the interval.
  ASSERT_TRUE(WaitForGoodReads(30)) << gateway_->Err().toStdString();

  const std::vector<Sample> samples = SamplesOf(client, QStringLiteral("speed"));
  ASSERT_GE(samples.size(), 2u) << Dump(client);
  EXPECT_EQ(samples.front().value, Number(1500));
  EXPECT_EQ(samples.back().value, Number(kChanges));
  // One or two on a quiet machine; a slow one spreads the changes over more intervals.
  EXPECT_LE(samples.size() - 1, 3u) << Dump(client);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].quality, QStringLiteral("good"));
    // The gateway's own times: the interval is kept between its reads, whatever the machine's
    // load (a few milliseconds of slack for the clock's anchor to the system time).
    EXPECT_GE(samples[i - 1].time.msecsTo(samples[i].time), 990)
        << samples[i - 1].timeText.toStdString() << " " << samples[i].timeText.toStdString();
    if (i > 1) {
      EXPECT_LT(samples[i - 1].value.toDouble(), samples[i].value.toDouble());
    }
  }
}

// --- TLS -------------------------------------------------------------------------------------

struct Certificates {
  QString ca;       // signed the broker's certificate
  QString otherCa;  // signed nothing of the broker's
  QString cert;
  QString key;
  // A client's own, signed by ca; and a stranger's, signed by otherCa.
  QString clientCert;
  QString clientKey;
  QString strangerCert;
  QString strangerKey;
};

// Runs openssl in dir; false with the failure added.
bool Openssl(const QString &dir, const QStringList &arguments) {
  QProcess process;
  process.setWorkingDirectory(dir);
  process.start(QStringLiteral("openssl"), arguments);
  process.closeWriteChannel();
  if (!process.waitForFinished(kProgramWaitMs) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    ADD_FAILURE() << "openssl " << arguments.join(u' ').toStdString() << ": "
                  << QString::fromUtf8(process.readAllStandardError()).toStdString();
    return false;
  }
  return true;
}

// A CA and a certificate it signed for the broker on loopback (127.0.0.1 and localhost), one
// for a client, a CA of its own that signed only a stranger's certificate; all valid for three
// days, made in dir.
std::optional<Certificates> MakeCertificates(const QString &dir) {
  const QStringList key = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                           QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                           QStringLiteral("-nodes")};
  const auto makeCa = [&](const QString &name) {
    return Openssl(
        dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key +
                 QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                             QStringLiteral("-out"), name + QStringLiteral(".crt"),
                             QStringLiteral("-days"), QStringLiteral("3"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                             QStringLiteral("basicConstraints=critical,CA:TRUE"),
                             QStringLiteral("-addext"),
                             QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
  };
  // name.crt and name.key, signed by ca for the use in extensions.
  int serial = 1;
  const auto sign = [&](const QString &name, const QString &ca, const QByteArray &extensions) {
    if (!Openssl(dir, QStringList{QStringLiteral("req")} + key +
                          QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                      QStringLiteral("-out"), name + QStringLiteral(".csr"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=") + name})) {
      return false;
    }
    const QString file =
        testing_support::WriteFile(QDir(dir), (name + QStringLiteral(".ext")).toUtf8().constData(),
                                   extensions +
                                       "basicConstraints=CA:FALSE\n"
                                       "keyUsage=critical,digitalSignature\n");
    return Openssl(
        dir,
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
         name + QStringLiteral(".csr"), QStringLiteral("-CA"), ca + QStringLiteral(".crt"),
         QStringLiteral("-CAkey"), ca + QStringLiteral(".key"), QStringLiteral("-set_serial"),
         QString::number(++serial), QStringLiteral("-days"), QStringLiteral("3"),
         QStringLiteral("-extfile"), file, QStringLiteral("-out"), name + QStringLiteral(".crt")});
  };
  if (!makeCa(QStringLiteral("ca")) || !makeCa(QStringLiteral("other-ca"))) return std::nullopt;
  if (!sign(QStringLiteral("broker"), QStringLiteral("ca"),
            "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n") ||
      !sign(QStringLiteral("client"), QStringLiteral("ca"), "extendedKeyUsage=clientAuth\n") ||
      !sign(QStringLiteral("stranger"), QStringLiteral("other-ca"),
            "extendedKeyUsage=clientAuth\n")) {
    return std::nullopt;
  }
  const QDir at(dir);
  const auto path = [&](const char *name) { return at.filePath(QLatin1String(name)); };
  return Certificates{path("ca.crt"),       path("other-ca.crt"), path("broker.crt"),
                      path("broker.key"),   path("client.crt"),   path("client.key"),
                      path("stranger.crt"), path("stranger.key")};
}

struct TlsCase {
  const char *name;
  const char *ca;  // the gateway's --mqtt-tls-ca: "ca", "other-ca"; none: plain TCP
  bool connects;
  const char *gatewaySays;  // what the gateway says of the broker it did not reach; none: nothing
  const char *brokerSays;   // what the broker logs of the gateway's attempt; none: nothing
  // The broker asks clients for a certificate, and the gateway shows this one ("client",
  // "stranger"; none: no certificate).
  bool mutual = false;
  const char *identity = nullptr;
  friend void PrintTo(const TlsCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayMqttTls : public GatewayMqtt, public testing::WithParamInterface<TlsCase> {
 protected:
  // The certificates, and the broker speaking only TLS with them.
  bool StartTlsBroker(bool mutual) {
    certificates_ = MakeCertificates(dir_.path());
    if (!certificates_) return false;
    broker_ = std::make_unique<BrokerProcess>(
        dir_.path(), std::nullopt,
        testing_support::BrokerTls{certificates_->ca, certificates_->cert, certificates_->key,
                                   mutual});
    return broker_->Start();
  }

  std::optional<Certificates> certificates_;
};

// A broker that speaks only TLS: the gateway trusting its CA connects and publishes; speaking
// plain TCP to it, or trusting another CA, it does not connect, and publishes nothing while it
// goes on polling.
TEST_P(GatewayMqttTls, OnlyTheBrokersCaConnects) {
  const TlsCase &c = GetParam();
  ASSERT_TRUE(StartTlsBroker(c.mutual));
  ASSERT_TRUE(StartSim());
  MqttClient client(broker_->port());
  ASSERT_TRUE(c.mutual ? client.UseTls(certificates_->ca, certificates_->clientCert,
                                       certificates_->clientKey)
                       : client.UseTls(certificates_->ca));
  ASSERT_TRUE(client.Connect()) << broker_->Log().toStdString();
  {
    // Plain TCP is refused indeed.
    MqttClient plain(broker_->port());
    EXPECT_FALSE(plain.Connect());
  }

  QStringList arguments = TagArguments() << QStringLiteral("--trace");
  if (c.ca != nullptr) {
    arguments << QStringLiteral("--mqtt-tls-ca")
              << QDir(dir_.path()).filePath(QString::fromLatin1(c.ca) + QStringLiteral(".crt"));
  }
  if (c.identity != nullptr) {
    const QString name = QDir(dir_.path()).filePath(QString::fromLatin1(c.identity));
    arguments << QStringLiteral("--mqtt-cert") << name + QStringLiteral(".crt")
              << QStringLiteral("--mqtt-key") << name + QStringLiteral(".key");
  }
  if (c.connects) {
    ASSERT_TRUE(StartGateway(arguments));
    ASSERT_TRUE(AwaitPresets(client)) << Dump(client);
    return;
  }
  ASSERT_TRUE(StartGateway(arguments, /*connect=*/false));
  if (c.gatewaySays != nullptr) {
    ASSERT_TRUE(gateway_->WaitForErr(
        QStringLiteral("MQTT broker %1 %2").arg(broker_->Where(), QLatin1String(c.gatewaySays)),
        kProgramWaitMs))
        << gateway_->Err().toStdString();
  }
  if (c.brokerSays != nullptr) {
    ASSERT_TRUE(Await(client, [&] { return broker_->Log().contains(QLatin1String(c.brokerSays)); }))
        << broker_->Log().toStdString();
  }
  // Scans it would have published; it is then stopped, and a message of the test's own comes
  // after anything it sent.
  ASSERT_TRUE(WaitForGoodReads(20)) << gateway_->Err().toStdString();
  EXPECT_EQ(gateway_->Stop(), 128 + SIGTERM);
  EXPECT_FALSE(gateway_->Err().contains(Connected())) << gateway_->Err().toStdString();
  ASSERT_TRUE(client.Publish(Topic(QStringLiteral("marker")), "end"));
  ASSERT_TRUE(Await(client, [&] { return !client.On(Topic(QStringLiteral("marker"))).empty(); }));
  EXPECT_EQ(client.Messages().size(), 1u) << Dump(client);
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, GatewayMqttTls,
    testing::Values(TlsCase{"TheBrokersCa", "ca", true, nullptr, nullptr},
                    TlsCase{"PlainTcp", nullptr, false, "lost: ", nullptr},
                    // The broker's side of the handshake the gateway broke off.
                    TlsCase{"AnotherCa", "other-ca", false, nullptr, "unknown ca"},
                    // A broker that asks for the client's certificate.
                    TlsCase{"ItsOwnCertificate", "ca", true, nullptr, nullptr, true, "client"},
                    TlsCase{"NoCertificate", "ca", false, nullptr,
                            "peer did not return a certificate", true},
                    TlsCase{"ItsOwnCertificateAnotherCa", "other-ca", false, nullptr, "unknown ca",
                            true, "client"},
                    TlsCase{"AStrangersCertificate", "ca", false, nullptr,
                            "certificate verify failed", true, "stranger"}),
    [](const auto &p) { return std::string(p.param.name); });

// A handshake that fails (a CA that did not sign the broker's certificate) is said, as a
// refused login is, and tried again with back-off.
TEST_F(GatewayMqtt, AFailedTlsHandshakeIsSaidAndTriedAgain) {
  const std::optional<Certificates> certificates = MakeCertificates(dir_.path());
  ASSERT_TRUE(certificates);
  broker_ = std::make_unique<BrokerProcess>(
      dir_.path(), std::nullopt,
      testing_support::BrokerTls{certificates->ca, certificates->cert, certificates->key});
  ASSERT_TRUE(broker_->Start());
  ASSERT_TRUE(StartSim());
  MqttClient client(broker_->port());
  ASSERT_TRUE(client.UseTls(certificates->ca));
  ASSERT_TRUE(client.Connect()) << broker_->Log().toStdString();
  ASSERT_TRUE(
      StartGateway(TagArguments() << QStringLiteral("--mqtt-tls-ca") << certificates->otherCa,
                   /*connect=*/false));
  EXPECT_TRUE(
      gateway_->WaitForErr(QStringLiteral("MQTT broker %1 ").arg(broker_->Where()), kProgramWaitMs))
      << gateway_->Err().toStdString();
  // The first try again comes after a second.
  EXPECT_TRUE(Await(client, [&] { return broker_->Log().count(QLatin1String("unknown ca")) >= 2; }))
      << broker_->Log().toStdString();
}

// The gateway's own certificate and key are checked when it starts, and a pair that cannot
// serve is refused with the file and the reason, before anything is connected.
struct IdentityCase {
  const char *name;
  QStringList arguments;  // "{dir}" is where the certificates are
  const char *says;
  friend void PrintTo(const IdentityCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayMqttIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(GatewayMqttIdentity, IsRefusedAtStart) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(MakeCertificates(dir.path()));
  // The client's key under a passphrase, which an unattended gateway cannot type.
  ASSERT_TRUE(Openssl(dir.path(), {QStringLiteral("pkcs8"), QStringLiteral("-topk8"),
                                   QStringLiteral("-in"), QStringLiteral("client.key"),
                                   QStringLiteral("-out"), QStringLiteral("locked.key"),
                                   QStringLiteral("-passout"), QStringLiteral("pass:secret")}));
  QStringList arguments{QStringLiteral("--mqtt"), QStringLiteral("127.0.0.1:1")};
  for (QString a : GetParam().arguments) {
    arguments << a.replace(QStringLiteral("{dir}"), dir.path());
  }
  const ProgramRun run =
      testing_support::RunProgram(QStringLiteral(VANTREL_GATEWAY_PATH), arguments);
  EXPECT_EQ(run.exitCode, 2) << Show(run);
  QString says = QString::fromLatin1(GetParam().says);
  says.replace(QStringLiteral("{dir}"), dir.path());
  EXPECT_TRUE(run.err.contains(says)) << Show(run) << "\nwithout: " << says.toStdString();
  EXPECT_FALSE(run.err.contains(QStringLiteral("BEGIN"))) << Show(run);
}

const QString kCa = QStringLiteral("--mqtt-tls-ca");
const QString kCert = QStringLiteral("--mqtt-cert");
const QString kKey = QStringLiteral("--mqtt-key");

INSTANTIATE_TEST_SUITE_P(
    Files, GatewayMqttIdentity,
    testing::Values(
        IdentityCase{"AnotherCertificatesKey",
                     {kCa, "{dir}/ca.crt", kCert, "{dir}/client.crt", kKey, "{dir}/stranger.key"},
                     "{dir}/stranger.key: not the key of the certificate in {dir}/client.crt"},
        IdentityCase{"AKeyUnderAPassphrase",
                     {kCa, "{dir}/ca.crt", kCert, "{dir}/client.crt", kKey, "{dir}/locked.key"},
                     "{dir}/locked.key: no PEM private key in it without a passphrase"},
        IdentityCase{"AKeyForTheCertificate",
                     {kCa, "{dir}/ca.crt", kCert, "{dir}/client.key", kKey, "{dir}/client.key"},
                     "{dir}/client.key: no PEM certificate in it"},
        IdentityCase{"NoSuchKey",
                     {kCa, "{dir}/ca.crt", kCert, "{dir}/client.crt", kKey, "{dir}/none.key"},
                     "{dir}/none.key: cannot be read"},
        IdentityCase{"ACertificateWithoutItsKey",
                     {kCa, "{dir}/ca.crt", kCert, "{dir}/client.crt"},
                     "--mqtt-cert and --mqtt-key go together"},
        IdentityCase{"ACertificateWithoutTls",
                     {kCert, "{dir}/client.crt", kKey, "{dir}/client.key"},
                     "--mqtt-cert needs --mqtt-tls-ca"}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel
