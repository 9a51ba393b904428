// A site of three lines on one MQTT broker (Debian's mosquitto, started by each test on a
// loopback port of its own) behind one vantrel-gateway, each line a vantrel-sim of its own: each
// line's tags arrive under its own prefix with its own controller's values; a set to one line's
// tag writes that controller only, and its outcome comes back under that line; a controller
// gone fails only its line's tags and status; a worker killed is said on its line's status, its
// tags go bad, and it comes back; the site's status is online, and offline by the broker's last
// will when the supervisor is killed.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/broker_process.h"
#include "support/gateway_process.h"
#include "support/site_workers.h"
#include "support/program_run.h"

namespace vantrel {
namespace {

using testing_support::BrokerProcess;
using testing_support::kProgramWaitMs;
using testing_support::ServingProcess;
using testing_support::WorkerOf;

// Runs a whole site as real processes and judges it by what reaches an MQTT client. SetUp starts
// the broker, then a simulator for each line, then subscribes the client, and starts the gateway
// last, so the client's record covers the gateway's messages from the start. The client's
// callbacks run on libmosquitto's thread and store messages under a mutex; the tests poll copies
// of that record for the newest payload on a topic, or walk it whole to check an order of events.
// Tests act on the site by publishing sets or by killing a process. Most expectations follow from
// the unit number, which also sets each controller's presets.
constexpr int kLines = 3;

// Line 2 has a prefix of its own; the others the site's default, vantrel/NAME.
QString PrefixOf(int unit) {
  // Unit 2's prefix must match the mqtt_topic that SetUp writes in the site file for that line;
  // the two are separate literals.
  return unit == 2 ? QStringLiteral("plant/two") : QStringLiteral("vantrel/line%1").arg(unit);
}

struct Message {
  QString topic;
  QByteArray payload;
};

// A client of the test's own on libmosquitto, subscribed to everything; what comes in is kept
// in order of arrival.
class Client {
 public:
  explicit Client(int port) : port_(port) {
    // A function-local static, so the library is initialised once in the process, before its first
    // other call, however many clients the tests make.
    static const int initialised = mosquitto_lib_init();
    static_cast<void>(initialised);
    static std::atomic<int> serial{0};
    // The broker drops an older connection when a new one comes with the same id, so the pid tells
    // test processes apart and the serial the clients within one. In process 4242 the first two
    // clients end in 4242-0 and 4242-1.
    const QByteArray id =
        QStringLiteral("vantrel-site-test-%1-%2").arg(::getpid()).arg(serial++).toUtf8();
    // The object's own address is handed over as user data and comes back as self in the
    // callbacks, so the object must stay where it was built.
    mosq_ = mosquitto_new(id.constData(), true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The callbacks are C function pointers, so the lambdas capture nothing and reach the client
    // through self. They run on the thread that Connect starts, hence the lock.
    mosquitto_connect_callback_set(mosq_, [](mosquitto *, void *self, int rc) {
      auto *client = static_cast<Client *>(self);
      const std::lock_guard<std::mutex> lock(client->mutex_);
      client->connack_ = rc;
      client->changed_.notify_all();
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto *, void *self, int mid, int, const int *) {
      static_cast<Client *>(self)->Acked(mid);
    });
    // At QoS 1 this is called once the broker has acknowledged the message. Subscriptions and
    // publishes take their ids from the same sequence of this client, so one set of acknowledged
    // ids serves both.
    mosquitto_publish_callback_set(
        mosq_, [](mosquitto *, void *self, int mid) { static_cast<Client *>(self)->Acked(mid); });
    mosquitto_message_callback_set(mosq_, [](mosquitto *, void *self,
                                             const mosquitto_message *message) {
      auto *client = static_cast<Client *>(self);
      if (message == nullptr || message->topic == nullptr) return;
      // Topic and payload are copied because libmosquitto frees its message when the callback
      // returns.
      Message m{QString::fromUtf8(message->topic), {}};
      // A message without payload is still recorded, with an empty one.
      if (message->payload != nullptr && message->payloadlen > 0) {
        m.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
      }
      const std::lock_guard<std::mutex> lock(client->mutex_);
      // No notification here: WaitFor is used for the connection and the acknowledgements only,
      // while messages are polled through On.
      client->messages_.push_back(std::move(m));
    });
  }
  ~Client() {
    // The order matters. loop_stop without force joins the thread, which ends only after a
    // disconnect; destroying comes last because the thread uses mosq_ and this object's members.
    // If Connect never started the thread, there is none to stop.
    if (looping_) {
      mosquitto_disconnect(mosq_);
      mosquitto_loop_stop(mosq_, false);
    }
    mosquitto_destroy(mosq_);
  }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // Returns true only when the broker has accepted the connection and acknowledged the
  // subscription, so whatever is published afterwards reaches this client. To be called once,
  // before Publish.
  bool Connect() {
    if (mosquitto_connect(mosq_, "127.0.0.1", port_, 60) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return false;
    looping_ = true;
    // connack_ is -1 until the broker answers. The wait ends on any answer, so a refusal such as 5
    // fails at once instead of after the full wait.
    if (!WaitFor([&] { return connack_ >= 0; }) || connack_ != 0) return false;
    int mid = 0;
    // The wildcard does not match topics that begin with a dollar sign, so the broker's own $SYS
    // topics stay out. The client's own publishes do come back and are recorded too.
    if (mosquitto_subscribe(mosq_, &mid, "#", 1) != MOSQ_ERR_SUCCESS) return false;
    return WaitFor([&] { return acked_.count(mid) > 0; });
  }

  // At QoS 1, not retained, acknowledged by the broker.
  bool Publish(const QString &topic, const QByteArray &payload) {
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, topic.toUtf8().constData(), static_cast<int>(payload.size()),
                          payload.constData(), 1, false) != MOSQ_ERR_SUCCESS) {
      return false;
    }
    // Says only that the broker has the message, not that the gateway has acted on it.
    return WaitFor([&] { return acked_.count(mid) > 0; });
  }

  // The payloads on exactly this topic, oldest first, as copies: the caller can walk them while
  // the library's thread goes on adding. Empty if nothing has come.
  std::vector<QByteArray> On(const QString &topic) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<QByteArray> on;
    for (const Message &m : messages_) {
      if (m.topic == topic) on.push_back(m.payload);
    }
    return on;
  }
  std::vector<Message> Messages() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  void Acked(int mid) {
    const std::lock_guard<std::mutex> lock(mutex_);
    acked_.insert(mid);
    changed_.notify_all();
  }
  // Done is called with mutex_ held, so it reads connack_ and acked_ directly and must not call On
  // or Messages, which would lock the mutex again. Returns false if done still fails after
  // kProgramWaitMs.
  template <typename Done>
  bool WaitFor(Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kProgramWaitMs), done);
  }

  int port_;
  mosquitto *mosq_ = nullptr;
  // Set only once the library's thread runs; the destructor goes by it.
  bool looping_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int connack_ = -1;
  // Ids stay in the set, so an acknowledgement that comes before the wait for it begins is not
  // lost.
  std::set<int> acked_;
  std::vector<Message> messages_;
};

// A payload that is not a JSON object, such as the plain "online", gives an empty object; Quality
// is then an empty string and Value -1.
QJsonObject Json(const QByteArray &payload) {
  return QJsonDocument::fromJson(payload).object();
}
QString Quality(const QByteArray &payload) {
  return Json(payload).value(QStringLiteral("quality")).toString();
}
// A missing value, or one that is not a whole number, gives -1, which no test expects as a tag's
// value.
int Value(const QByteArray &payload) {
  return Json(payload).value(QStringLiteral("value")).toInt(-1);
}

// speed and cell/rate (a name of two levels) may be written, fixed not.
const QByteArray kTags = R"([
  {"name": "speed", "address": "D100", "type": "uint16", "writable": true},
  {"name": "cell/rate", "address": "D160", "writable": true},
  {"name": "fixed", "address": "D150"}
])";

// The fixture builds a fresh broker, site and gateway for each test, so a process killed or a
// value written in one test does not reach the next.
class GatewaySiteMqtt : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QDir at(dir_.path());
    broker_ = std::make_unique<BrokerProcess>(dir_.path());
    ASSERT_TRUE(broker_->Start());
    // One tag table for all lines: they differ only in prefix and in their controller's values.
    const QString tags = testing_support::WriteFile(at, "tags.json", kTags);
    QString lines;
    for (int unit = 1; unit <= kLines; ++unit) {
      // Each controller's memory its own: speed = unit * 100, cell/rate = unit * 10.
      const QString presets = testing_support::WriteFile(
          at, QStringLiteral("presets%1.json").arg(unit).toUtf8().constData(),
          QStringLiteral(R"({"D100": %1, "D160": %2, "D150": %3})")
              .arg(unit * 100)
              .arg(unit * 10)
              .arg(unit)
              .toUtf8());
      saves_[unit - 1] = at.filePath(QStringLiteral("saved%1.json").arg(unit));
      // Port 0 lets the system choose a free port, so the address is known only once the simulator
      // runs. That is why the simulators start before the site file is written.
      sims_[unit - 1] = std::make_unique<ServingProcess>(
          QStringLiteral(VANTREL_SIM_PATH),
          QStringList{QStringLiteral("--memory"), presets, QStringLiteral("--save"),
                      saves_[unit - 1], QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")},
          QStringLiteral("listening on tcp "));
      const QString where = sims_[unit - 1]->Where();
      ASSERT_FALSE(where.isEmpty());
      // The unit fills both places of %2. The last three go in by one call, which does not search
      // inserted text again, so a percent sign in a path cannot be taken for a place marker.
      lines += QStringLiteral(R"(%1{"name": "line%2", "unit": %2, "tcp": "%3", "tags": "%4",
          "interval": 100, "timeout": 300%5})")
                   .arg(unit == 1 ? "" : ",\n")
                   .arg(unit)
                   .arg(where, tags,
                        unit == 2 ? QStringLiteral(R"(, "mqtt_topic": "plant/two")") : QString());
    }
    site_ = testing_support::WriteFile(
        at, "site.json", (QStringLiteral("{\"lines\": [") + lines + QStringLiteral("]}")).toUtf8());
    // Subscribed before the gateway starts: the worker test compares the whole history of a tag
    // from its first message on.
    client_ = std::make_unique<Client>(broker_->port());
    ASSERT_TRUE(client_->Connect());
    gateway_ = std::make_unique<ServingProcess>(
        QStringLiteral(VANTREL_GATEWAY_PATH),
        QStringList{QStringLiteral("--site"), site_, QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1:0"), QStringLiteral("--mqtt"), broker_->Where()},
        QStringLiteral("listening on "));
    ASSERT_GT(gateway_->Port(), 0) << gateway_->Err().toStdString();
    // Every line publishing: its first scan's speed in.
    for (int unit = 1; unit <= kLines; ++unit) {
      ASSERT_TRUE(AwaitLast(Topic(unit, "speed"), [&](const QByteArray &p) {
        return Value(p) == unit * 100;
      })) << unit;
    }
  }

  // Also runs after a SetUp that stopped half way, hence the null checks. A gateway the test has
  // killed itself is skipped, since its exit is not the 143 (128 + 15) expected of SIGTERM.
  void TearDown() override {
    if (gateway_ && gateway_->process().state() != QProcess::NotRunning) {
      EXPECT_EQ(gateway_->Stop(), 128 + SIGTERM) << gateway_->Err().toStdString();
    }
    for (std::unique_ptr<ServingProcess> &sim : sims_) {
      if (sim && sim->process().state() != QProcess::NotRunning) sim->Stop();
    }
  }

  static QString Topic(int unit, const char *name) {
    return PrefixOf(unit) + u'/' + QLatin1String(name);
  }

  // Waits until the last message on topic satisfies done; the gateway's output read meanwhile,
  // so that it never blocks on a full pipe.
  bool AwaitLast(const QString &topic, const std::function<bool(const QByteArray &)> &done) {
    // Only the newest message is looked at, every 20 ms. One that was there before the call can
    // satisfy done at once, and one replaced between two looks goes unseen, so wait for states
    // that last and differ from the one before.
    const QDeadlineTimer deadline(kProgramWaitMs);
    while (!deadline.hasExpired()) {
      const std::vector<QByteArray> on = client_->On(topic);
      if (!on.empty() && done(on.back())) return true;
      if (gateway_) gateway_->Err();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool AwaitLastIs(const QString &topic, const QByteArray &payload) {
    return AwaitLast(topic, [&](const QByteArray &p) { return p == payload; });
  }

  // The simulator's memory as it saves it, by element name.
  QJsonObject Saved(int unit) {
    // The reply to the command is awaited before the file is read, so the file holds the memory as
    // of this call. The simulator must be running.
    ServingProcess &sim = *sims_[static_cast<std::size_t>(unit - 1)];
    const QString path = saves_[static_cast<std::size_t>(unit - 1)];
    EXPECT_EQ(sim.Command(QStringLiteral("save")), QStringLiteral("saved ") + path);
    QFile file(path);
    // EXPECT, as ASSERT cannot be used in a function that returns a value. A file that does not
    // open leads to an empty object, whose elements read as 0.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
  }

  // Declared first and so destroyed last: the directory is removed only after the members whose
  // processes use files in it.
  QTemporaryDir dir_;
  std::unique_ptr<BrokerProcess> broker_;
  std::array<std::unique_ptr<ServingProcess>, kLines> sims_;
  std::array<QString, kLines> saves_;
  QString site_;
  std::unique_ptr<Client> client_;
  std::unique_ptr<ServingProcess> gateway_;
};

TEST_F(GatewaySiteMqtt, EachLinesTagsArriveUnderItsPrefixWithItsControllersValues) {
  for (int unit = 1; unit <= kLines; ++unit) {
    SCOPED_TRACE(unit);
    EXPECT_TRUE(AwaitLast(Topic(unit, "cell/rate"),
                          [&](const QByteArray &p) { return Value(p) == unit * 10; }));
    EXPECT_TRUE(
        AwaitLast(Topic(unit, "fixed"), [&](const QByteArray &p) { return Value(p) == unit; }));
    EXPECT_TRUE(AwaitLastIs(Topic(unit, "status"), "online"));
  }
  // Nothing of a line under another's prefix, nor under the default of the line with its own.
  for (const Message &m : client_->Messages()) {
    EXPECT_FALSE(m.topic.startsWith(QLatin1String("vantrel/line2/"))) << m.topic.toStdString();
  }
  EXPECT_TRUE(AwaitLastIs(QStringLiteral("vantrel/site/status"), "online"));
}

// One set and what must follow from it. A null result means that only the start "failed: " is
// checked and the rest of the text is left open.
struct SetCase {
  const char *label;
  int unit;
  const char *tag;
  const char *payload;
  const char *result;
  const char *element;  // in the controller's memory, written; nullptr: nothing written
  int written;
};

// The cases share one running site, so what one writes is still there for the next.
TEST_F(GatewaySiteMqtt, ASetWritesOnlyItsLinesController) {
  const SetCase cases[] = {
      {"OneLevel", 2, "speed", "777", "done", "D100", 777},
      {"TwoLevels", 3, "cell/rate", "55", "done", "D160", 55},
      {"NotWritable", 1, "fixed", "9", "failed: not writable", nullptr, 0},
      {"NoSuchTag", 1, "nothing", "9", "failed: no such tag", nullptr, 0},
      {"NoValue", 2, "speed", "fast", nullptr, nullptr, 0},
  };
  for (const SetCase &c : cases) {
    SCOPED_TRACE(c.label);
    const QString set = Topic(c.unit, c.tag) + QStringLiteral("/set");
    ASSERT_TRUE(client_->Publish(set, c.payload));
    const QString result = set + QStringLiteral("/result");
    if (c.result != nullptr) {
      EXPECT_TRUE(AwaitLastIs(result, c.result)) << gateway_->Err().toStdString();
    } else {
      // This case shares its result topic with the first one, whose "done" does not start with
      // "failed: ", so the wait can end only on a new answer.
      EXPECT_TRUE(AwaitLast(result, [](const QByteArray &p) { return p.startsWith("failed: "); }));
    }
    if (c.element == nullptr) continue;
    // Waits for the new value to be published under the tag before the memories are compared.
    EXPECT_TRUE(AwaitLast(Topic(c.unit, c.tag),
                          [&](const QByteArray &p) { return Value(p) == c.written; }));
    for (int unit = 1; unit <= kLines; ++unit) {
      // What the other controllers must still hold: their presets. After 55 is written to D160 of
      // unit 3, units 1 and 2 must show 10 and 20. This works because no element is written by two
      // cases; a second case writing D100 on another line would find 777, not 200, in unit 2.
      const int was = QByteArray(c.element) == "D100" ? unit * 100 : unit * 10;
      EXPECT_EQ(Saved(unit).value(QLatin1String(c.element)).toInt(),
                unit == c.unit ? c.written : was)
          << unit;
    }
  }
}

TEST_F(GatewaySiteMqtt, AControllerGoneFailsOnlyItsLine) {
  // Index 1 is unit 2.
  sims_[1]->Stop(SIGKILL);
  EXPECT_TRUE(AwaitLastIs(Topic(2, "status"), "line down")) << gateway_->Err().toStdString();
  for (const char *tag : {"speed", "cell/rate", "fixed"}) {
    EXPECT_TRUE(AwaitLast(Topic(2, tag), [](const QByteArray &p) {
      return Quality(p) == QLatin1String("bad") &&
             Json(p).value(QStringLiteral("reason")).toString().startsWith(QLatin1String("line "));
    })) << tag;
  }
  // The others are published as before: a change of theirs goes out.
  for (const int unit : {1, 3}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(client_->On(Topic(unit, "status")).back(), "online");
    // 4321 is neither line's preset, so the wait below cannot end on a value published before this
    // set.
    ASSERT_TRUE(client_->Publish(Topic(unit, "speed") + QStringLiteral("/set"), "4321"));
    EXPECT_TRUE(AwaitLast(Topic(unit, "speed"), [](const QByteArray &p) {
      return Value(p) == 4321 && Quality(p) == QLatin1String("good");
    }));
  }
}

TEST_F(GatewaySiteMqtt, AWorkerKilledIsSaidOnItsStatusAndComesBack) {
  const pid_t worker = WorkerOf(gateway_->Pid(), QStringLiteral("line1"));
  // This check guards the kill below: a pid of 0 would signal the test's own process group, and -1
  // every process it may signal.
  ASSERT_GT(worker, 0) << "no worker of line1 found";
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  // Must be seen before the wait for "online": until then the last status may still be the old
  // "online", which would end that wait at once.
  EXPECT_TRUE(AwaitLastIs(Topic(1, "status"), "worker down")) << gateway_->Err().toStdString();
  // Its tags went bad, and came back good from the new worker, in that order.
  EXPECT_TRUE(AwaitLastIs(Topic(1, "status"), "online")) << gateway_->Err().toStdString();
  EXPECT_TRUE(AwaitLast(Topic(1, "speed"), [](const QByteArray &p) {
    return Value(p) == 100 && Quality(p) == QLatin1String("good");
  }));
  // The whole history, with runs of the same quality and reason folded into one entry: good, good,
  // bad worker not running, good becomes three entries. The comparison is exact, so another reason
  // or a further change in between fails the test.
  const std::vector<QByteArray> speeds = client_->On(Topic(1, "speed"));
  std::vector<QString> seen;
  for (const QByteArray &p : speeds) {
    const QString reason = Json(p).value(QStringLiteral("reason")).toString();
    const QString said = Quality(p) + (reason.isEmpty() ? QString() : u' ' + reason);
    if (seen.empty() || seen.back() != said) seen.push_back(said);
  }
  EXPECT_EQ(seen,
            (std::vector<QString>{QStringLiteral("good"), QStringLiteral("bad worker not running"),
                                  QStringLiteral("good")}));
  // The others were not touched.
  for (const int unit : {2, 3}) {
    for (const QByteArray &p : client_->On(Topic(unit, "speed"))) {
      EXPECT_EQ(Quality(p), QLatin1String("good")) << unit;
    }
  }
}

TEST_F(GatewaySiteMqtt, TheSitesStatusIsOnlineAndOfflineByItsWill) {
  EXPECT_TRUE(AwaitLastIs(QStringLiteral("vantrel/site/status"), "online"));
  // SIGKILL leaves the supervisor no chance to disconnect or publish, so "offline" can come only
  // from the will that the broker holds for it.
  gateway_->Stop(SIGKILL);
  EXPECT_TRUE(AwaitLastIs(QStringLiteral("vantrel/site/status"), "offline"));
}

}  // namespace
}  // namespace vantrel
