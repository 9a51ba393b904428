// vantrel-gateway's metrics as Prometheus scrapes them: the program in front of vantrel-sim,
// scraped over HTTP, each answer read by Prometheus' own Python parser. The line's counters move
// as it is read, a line taken down says so and why its requests were given up, Modbus requests
// and exceptions are counted by function and code (libmodbus's client), the MQTT bridge says its
// broker (mosquitto) and spool, and the console serves the same without its token. Each test has
// processes of its own.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/broker_process.h"
#include "support/gateway_process.h"
#include "support/metrics_scrape.h"
#include "support/program_run.h"

namespace vantrel {
namespace {

using testing_support::Answer;
using testing_support::Http;
using testing_support::kProgramWaitMs;
using testing_support::Scrape;
using testing_support::ServingProcess;
using testing_support::Show;

class GatewayMetrics : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  void TearDown() override {
    if (gateway_) {
      EXPECT_EQ(gateway_->Stop(), 128 + SIGTERM) << gateway_->Err().toStdString();
    }
    if (sim_) {
      EXPECT_EQ(sim_->Stop(), 0) << sim_->Err().toStdString();
    }
  }

  bool StartSim() {
    const QString presets = testing_support::WriteFile(QDir(dir_.path()), "presets.json",
                                                       R"({"D100": 1234, "D101": 7})");
    sim_ = std::make_unique<ServingProcess>(
        QStringLiteral(VANTREL_SIM_PATH),
        QStringList{QStringLiteral("--memory"), presets, QStringLiteral("--tcp"),
                    QStringLiteral("127.0.0.1:0")},
        QStringLiteral("listening on tcp "));
    where_ = sim_->Where();
    return !where_.isEmpty();
  }

  // The gateway in front of the simulator, polling D100:4 every 100 ms with one retry of a
  // second, its Modbus server and its metrics on free loopback ports; the console's port too
  // when asked for. The ports as its startup lines say them.
  bool StartGateway(const QStringList &more = {}) {
    gateway_ = std::make_unique<ServingProcess>(
        QStringLiteral(VANTREL_GATEWAY_PATH),
        QStringList{QStringLiteral("--tcp"), where_, QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1:0"), QStringLiteral("--poll"),
                    QStringLiteral("D100:4"), QStringLiteral("--interval"), QStringLiteral("100"),
                    QStringLiteral("--timeout"), QStringLiteral("1000"),
                    QStringLiteral("--retries"), QStringLiteral("1"), QStringLiteral("--metrics"),
                    QStringLiteral("127.0.0.1:0")} +
            more,
        QStringLiteral("listening on "));
    port_ = gateway_->Port();
    for (int i = 0; i < 2 && port_ > 0; ++i) {
      const QString line = gateway_->NextLine(kProgramWaitMs);
      const QRegularExpressionMatch metrics =
          QRegularExpression(QStringLiteral(R"(^metrics on http://127\.0\.0\.1:(\d+)/metrics$)"))
              .match(line);
      const QRegularExpressionMatch web =
          QRegularExpression(QStringLiteral(R"(^web console on http://127\.0\.0\.1:(\d+)/$)"))
              .match(line);
      if (metrics.hasMatch()) metricsPort_ = metrics.captured(1).toInt();
      if (web.hasMatch()) webPort_ = web.captured(1).toInt();
      if (metricsPort_ > 0) break;  // the last of the startup lines
    }
    return port_ > 0 && metricsPort_ > 0;
  }

  Scrape ScrapeOf(int port) { return testing_support::ScrapeOf(port, QDir(dir_.path())); }
  Scrape AwaitScrape(int port, const std::function<bool(const Scrape &)> &holds) {
    return testing_support::AwaitScrape(port, QDir(dir_.path()), holds);
  }

  QTemporaryDir dir_;
  std::unique_ptr<ServingProcess> sim_;
  std::unique_ptr<ServingProcess> gateway_;
  QString where_;
  int port_ = 0;
  int metricsPort_ = 0;
  int webPort_ = 0;
};

// The value or -1, for comparisons in messages.
double Or(const std::optional<double> &value) {
  return value.value_or(-1);
}

TEST_F(GatewayMetrics, CountersMoveAsTheLineIsReadAndALineTakenDownSaysWhy) {
  ASSERT_TRUE(StartSim());
  ASSERT_TRUE(StartGateway()) << gateway_->Err().toStdString();
  const Scrape first = AwaitScrape(metricsPort_, [](const Scrape &s) {
    return Or(s.Value(QStringLiteral("vantrel_poll_scans_total"))) >= 1;
  });
  ASSERT_GE(Or(first.Value(QStringLiteral("vantrel_poll_scans_total"))), 1);
  EXPECT_EQ(first.types.at(QStringLiteral("vantrel_line_frames_sent")), QStringLiteral("counter"));
  EXPECT_EQ(first.types.at(QStringLiteral("vantrel_line_reply_seconds")),
            QStringLiteral("histogram"));
  EXPECT_EQ(first.Value(QStringLiteral("vantrel_line_up")), 1);
  EXPECT_EQ(first.Value(QStringLiteral("vantrel_line_state"), {{"state", "up"}}), 1);
  const double frames = Or(first.Value(QStringLiteral("vantrel_line_frames_sent_total")));
  const double good = Or(first.Value(QStringLiteral("vantrel_line_good_replies_total")));
  EXPECT_GE(frames, 1);
  EXPECT_GE(good, 1);

  // Read again and again: the counters move, and every reply is in the histogram.
  const Scrape later = AwaitScrape(metricsPort_, [&](const Scrape &s) {
    return Or(s.Value(QStringLiteral("vantrel_line_frames_sent_total"))) >= frames + 3 &&
           Or(s.Value(QStringLiteral("vantrel_line_good_replies_total"))) >= good + 3;
  });
  const double laterGood = Or(later.Value(QStringLiteral("vantrel_line_good_replies_total")));
  EXPECT_GE(Or(later.Value(QStringLiteral("vantrel_line_frames_sent_total"))), frames + 3);
  EXPECT_GE(laterGood, good + 3);
  const double count = Or(later.Value(QStringLiteral("vantrel_line_reply_seconds_count")));
  EXPECT_EQ(count, laterGood);
  EXPECT_EQ(later.Value(QStringLiteral("vantrel_line_reply_seconds_bucket"), {{"le", "+Inf"}}),
            count);
  EXPECT_GT(Or(later.Value(QStringLiteral("vantrel_line_reply_seconds_sum"))), 0);
  // Each bucket holds those below it: cumulative, up to the count.
  double below = 0;
  for (const Scrape::Sample &s : later.samples) {
    if (s.name != QLatin1String("vantrel_line_reply_seconds_bucket")) continue;
    EXPECT_GE(s.value, below) << s.labels.at(QStringLiteral("le")).toStdString();
    below = s.value;
  }
  EXPECT_EQ(below, count);

  // The cable pulled: the request given up first had no reply; the line is down since.
  ASSERT_EQ(sim_->Command(QStringLiteral("pull")), QStringLiteral("cable pulled: no replies"));
  const Scrape down = AwaitScrape(metricsPort_, [](const Scrape &s) {
    return s.Value(QStringLiteral("vantrel_line_up")) == 0.0;
  });
  EXPECT_EQ(down.Value(QStringLiteral("vantrel_line_up")), 0);
  EXPECT_EQ(down.Value(QStringLiteral("vantrel_line_state"), {{"state", "not_answering"}}), 1);
  EXPECT_EQ(down.Value(QStringLiteral("vantrel_line_state"), {{"state", "up"}}), 0);
  EXPECT_EQ(down.Value(QStringLiteral("vantrel_line_abandoned_total"), {{"reason", "no_reply"}}),
            1);
  EXPECT_GE(Or(down.Value(QStringLiteral("vantrel_line_retries_total"))), 1);
  // Given up while the line does not answer: its own reason.
  const Scrape still = AwaitScrape(metricsPort_, [](const Scrape &s) {
    return Or(s.Value(QStringLiteral("vantrel_line_abandoned_total"),
                      {{"reason", "line_not_answering"}})) >= 1;
  });
  EXPECT_GE(Or(still.Value(QStringLiteral("vantrel_line_abandoned_total"),
                           {{"reason", "line_not_answering"}})),
            1);

  ASSERT_EQ(sim_->Command(QStringLiteral("plug")), QStringLiteral("cable plugged: replying again"));
  const Scrape up = AwaitScrape(metricsPort_, [](const Scrape &s) {
    return s.Value(QStringLiteral("vantrel_line_up")) == 1.0;
  });
  EXPECT_EQ(up.Value(QStringLiteral("vantrel_line_up")), 1);
}

TEST_F(GatewayMetrics, ModbusRequestsAndExceptionsAreCountedByFunctionAndCode) {
  ASSERT_TRUE(StartSim());
  ASSERT_TRUE(StartGateway()) << gateway_->Err().toStdString();
  modbus_t *client = modbus_new_tcp("127.0.0.1", port_);
  ASSERT_NE(client, nullptr);
  std::unique_ptr<modbus_t, void (*)(modbus_t *)> closed(client, [](modbus_t *c) {
    modbus_close(c);
    modbus_free(c);
  });
  modbus_set_response_timeout(client, 5, 0);
  ASSERT_EQ(modbus_connect(client), 0) << modbus_strerror(errno);
  // Polled, once a scan has read it: answered from the image.
  AwaitScrape(metricsPort_, [](const Scrape &s) {
    return Or(s.Value(QStringLiteral("vantrel_poll_scans_total"))) >= 1;
  });
  std::uint16_t words[4] = {};
  int reads = 0;
  for (; reads < 2; ++reads) {
    ASSERT_EQ(modbus_read_registers(client, 100, 2, words), 2) << modbus_strerror(errno);
    EXPECT_EQ(words[0], 1234);
  }
  // No element at holding register 12000 in the map: 0x02.
  errno = 0;
  EXPECT_EQ(modbus_read_registers(client, 12000, 1, words), -1);
  EXPECT_EQ(errno, EMBXILADD) << modbus_strerror(errno);
  ++reads;
  // Mask write register (22) is not served: 0x01.
  errno = 0;
  EXPECT_EQ(modbus_mask_write_register(client, 100, 0xFF00, 0x0011), -1);
  EXPECT_EQ(errno, EMBXILFUN) << modbus_strerror(errno);
  // Coils read once, from the controller (not polled).
  std::uint8_t bits[2] = {};
  EXPECT_EQ(modbus_read_bits(client, 200, 2, bits), 2) << modbus_strerror(errno);

  const Scrape scrape = ScrapeOf(metricsPort_);
  EXPECT_EQ(scrape.Value(QStringLiteral("vantrel_modbus_clients")), 1);
  EXPECT_EQ(scrape.Value(QStringLiteral("vantrel_modbus_requests_total"), {{"function", "3"}}),
            reads);
  EXPECT_EQ(scrape.Value(QStringLiteral("vantrel_modbus_requests_total"), {{"function", "22"}}), 1);
  EXPECT_EQ(scrape.Value(QStringLiteral("vantrel_modbus_requests_total"), {{"function", "1"}}), 1);
  EXPECT_EQ(scrape.Value(QStringLiteral("vantrel_modbus_requests_total"), {{"function", "16"}}), 0);
  EXPECT_EQ(scrape.Value(QStringLiteral("vantrel_modbus_exceptions_total"),
                         {{"function", "3"}, {"code", "0x02"}}),
            1);
  EXPECT_EQ(scrape.Value(QStringLiteral("vantrel_modbus_exceptions_total"),
                         {{"function", "22"}, {"code", "0x01"}}),
            1);
  EXPECT_EQ(scrape.Value(QStringLiteral("vantrel_modbus_controller_reads_total")), 1);
  EXPECT_EQ(scrape.Value(QStringLiteral("vantrel_modbus_image_reads_total")), 2);
  closed.reset();
  const Scrape gone = AwaitScrape(metricsPort_, [](const Scrape &s) {
    return s.Value(QStringLiteral("vantrel_modbus_clients")) == 0.0;
  });
  EXPECT_EQ(gone.Value(QStringLiteral("vantrel_modbus_clients")), 0);
  EXPECT_EQ(gone.Value(QStringLiteral("vantrel_modbus_clients_accepted_total")), 1);
}

// /metrics on the console's server, without the token its writes need, with the console's own
// families; the metrics' own server takes GET only and serves nothing else.
TEST_F(GatewayMetrics, TheConsoleServesThemWithoutItsTokenAndOnlyGetIsTaken) {
  ASSERT_TRUE(StartSim());
  const QString token =
      testing_support::WriteFile(QDir(dir_.path()), "token", "a-token-of-the-console\n");
  ASSERT_TRUE(
      StartGateway({QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"),
                    QStringLiteral("--http-writes"), QStringLiteral("--http-token-file"), token}))
      << gateway_->Err().toStdString();
  ASSERT_GT(webPort_, 0);
  const Scrape console = ScrapeOf(webPort_);
  EXPECT_EQ(console.Value(QStringLiteral("vantrel_console_streams")), 0);
  EXPECT_EQ(console.Value(QStringLiteral("vantrel_line_up")), 1);
  EXPECT_TRUE(console.Value(QStringLiteral("vantrel_build_info")).has_value());
  EXPECT_EQ(ScrapeOf(metricsPort_).Value(QStringLiteral("vantrel_console_streams")), 0);

  for (const char *method : {"POST", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    Answer refused = Http(metricsPort_, method, "/metrics");
    EXPECT_EQ(refused.status, 405);
    EXPECT_EQ(refused.headers["allow"], "GET, HEAD");
  }
  EXPECT_EQ(Http(metricsPort_, "GET", "/api/tags").status, 404);
  const Answer head = Http(metricsPort_, "HEAD", "/metrics");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.isEmpty());
}

// A second gateway given the first one's metrics port does not share it (scrapes would go to
// either): it says why and ends with status 3.
TEST_F(GatewayMetrics, APortInUseIsRefused) {
  ASSERT_TRUE(StartSim());
  ASSERT_TRUE(StartGateway()) << gateway_->Err().toStdString();
  const testing_support::ProgramRun second = testing_support::RunProgram(
      QStringLiteral(VANTREL_GATEWAY_PATH),
      {QStringLiteral("--tcp"), where_, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
       QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:%1").arg(metricsPort_)});
  EXPECT_EQ(second.exitCode, 3) << Show(second);
  EXPECT_TRUE(second.err.contains(
      QStringLiteral("cannot listen on 127.0.0.1:%1 for metrics: Address already in use")
          .arg(metricsPort_)))
      << Show(second);
}

// The MQTT bridge: connected while the broker is, the samples it acknowledged, and the spool's
// file on disk.
TEST_F(GatewayMetrics, TheMqttBridgeSaysItsBrokerAndSpool) {
  testing_support::BrokerProcess broker(dir_.path());
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(StartSim());
  ASSERT_TRUE(
      StartGateway({QStringLiteral("--mqtt"), broker.Where(), QStringLiteral("--mqtt-spool"),
                    dir_.filePath(QStringLiteral("spool"))}))
      << gateway_->Err().toStdString();
  const Scrape sent = AwaitScrape(metricsPort_, [](const Scrape &s) {
    return s.Value(QStringLiteral("vantrel_mqtt_connected")) == 1.0 &&
           Or(s.Value(QStringLiteral("vantrel_mqtt_samples_sent_total"))) >= 4;
  });
  EXPECT_EQ(sent.Value(QStringLiteral("vantrel_mqtt_connected")), 1);
  EXPECT_GE(Or(sent.Value(QStringLiteral("vantrel_mqtt_samples_sent_total"))), 4);
  EXPECT_GE(Or(sent.Value(QStringLiteral("vantrel_mqtt_connections_total"))), 1);
  EXPECT_EQ(sent.Value(QStringLiteral("vantrel_mqtt_samples_dropped_total")), 0);
  EXPECT_GE(Or(sent.Value(QStringLiteral("vantrel_mqtt_samples_queued"))), 0);
  EXPECT_GT(Or(sent.Value(QStringLiteral("vantrel_mqtt_spool_bytes"))), 0);
  ASSERT_TRUE(broker.Stop()) << broker.Log().toStdString();
  const Scrape away = AwaitScrape(metricsPort_, [](const Scrape &s) {
    return s.Value(QStringLiteral("vantrel_mqtt_connected")) == 0.0;
  });
  EXPECT_EQ(away.Value(QStringLiteral("vantrel_mqtt_connected")), 0);
}

}  // namespace
}  // namespace vantrel
