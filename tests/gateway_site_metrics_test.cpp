// A site's one /metrics: a site of three lines behind vantrel-sim instances, scraped over HTTP
// and read by Prometheus' own parser. Each line's worker's families come with the line's label,
// once each; the site's own counts by line and unit id move with libmodbus's requests; a killed
// simulator shows its line down and the others up; a killed worker shows its worker down and
// then its restart counted; a stopped worker is left out of a scrape instead of holding it.
#include <gtest/gtest.h>
#include <modbus.h>

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <signal.h>

#include <array>
#include <cerrno>
#include <memory>

#include "support/gateway_process.h"
#include "support/metrics_scrape.h"
#include "support/program_run.h"
#include "support/site_workers.h"

namespace vantrel {
namespace {

using testing_support::kProgramWaitMs;
using testing_support::Scrape;
using testing_support::ServingProcess;
using testing_support::WorkerOf;

constexpr int kLines = 3;

QString LineName(int unit) {
  return QStringLiteral("line%1").arg(unit);
}

// The labels of unit's line.
std::map<QString, QString> Of(int unit) {
  return {{QStringLiteral("line"), LineName(unit)},
          {QStringLiteral("unit"), QString::number(unit)}};
}

double Or(const std::optional<double> &value) {
  return value.value_or(-1);
}

class GatewaySiteMetrics : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QDir at(dir_.path());
    QString lines;
    for (int i = 0; i < kLines; ++i) {
      const int unit = i + 1;
      const QString presets = testing_support::WriteFile(
          at, QStringLiteral("presets%1.json").arg(unit).toUtf8().constData(),
          QStringLiteral(R"({"D0": %1, "D50": %2})").arg(unit * 100).arg(unit).toUtf8());
      sims_[i] = std::make_unique<ServingProcess>(
          QStringLiteral(VANTREL_SIM_PATH),
          QStringList{QStringLiteral("--memory"), presets, QStringLiteral("--tcp"),
                      QStringLiteral("127.0.0.1:0")},
          QStringLiteral("listening on tcp "));
      const QString where = sims_[i]->Where();
      ASSERT_FALSE(where.isEmpty());
      lines += QStringLiteral(R"(%1{"name": "%2", "unit": %3, "tcp": "%4", "poll": ["D0:4"],
          "interval": 100, "timeout": 300})")
                   .arg(i == 0 ? "" : ",\n", LineName(unit))
                   .arg(unit)
                   .arg(where);
    }
    const QString site = testing_support::WriteFile(
        at, "site.json", (QStringLiteral("{\"lines\": [") + lines + QStringLiteral("]}")).toUtf8());
    gateway_ = std::make_unique<ServingProcess>(
        QStringLiteral(VANTREL_GATEWAY_PATH),
        QStringList{QStringLiteral("--site"), site, QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1:0"), QStringLiteral("--metrics"),
                    QStringLiteral("127.0.0.1:0")},
        QStringLiteral("listening on "));
    port_ = gateway_->Port();
    ASSERT_GT(port_, 0) << gateway_->Err().toStdString();
    const QRegularExpressionMatch metrics =
        QRegularExpression(QStringLiteral(R"(^metrics on http://127\.0\.0\.1:(\d+)/metrics$)"))
            .match(gateway_->NextLine(kProgramWaitMs));
    ASSERT_TRUE(metrics.hasMatch()) << gateway_->Err().toStdString();
    metricsPort_ = metrics.captured(1).toInt();
  }

  void TearDown() override {
    if (gateway_) {
      EXPECT_EQ(gateway_->Stop(), 128 + SIGTERM) << gateway_->Err().toStdString();
    }
  }

  Scrape ScrapeNow() { return testing_support::ScrapeOf(metricsPort_, QDir(dir_.path())); }
  Scrape AwaitScrape(const std::function<bool(const Scrape &)> &holds) {
    return testing_support::AwaitScrape(metricsPort_, QDir(dir_.path()), holds);
  }
  // Every line's worker up, its line up and scanned at least twice: its first image is in the
  // site's copy (the image travels on the channel before the worker's answer to the scrape).
  Scrape AwaitAllScanning() {
    return AwaitScrape([](const Scrape &s) {
      for (int unit = 1; unit <= kLines; ++unit) {
        if (s.Value(QStringLiteral("vantrel_site_worker_up"), Of(unit)) != 1.0 ||
            s.Value(QStringLiteral("vantrel_line_up"), Of(unit)) != 1.0 ||
            Or(s.Value(QStringLiteral("vantrel_poll_scans_total"), Of(unit))) < 2) {
          return false;
        }
      }
      return true;
    });
  }

  QTemporaryDir dir_;
  std::array<std::unique_ptr<ServingProcess>, kLines> sims_;
  std::unique_ptr<ServingProcess> gateway_;
  int port_ = 0;
  int metricsPort_ = 0;
};

TEST_F(GatewaySiteMetrics, EachLinesFamiliesCarryItsLabelAndTheCountersMove) {
  const Scrape first = AwaitAllScanning();
  EXPECT_EQ(first.types.at(QStringLiteral("vantrel_line_frames_sent")), QStringLiteral("counter"));
  EXPECT_EQ(first.types.at(QStringLiteral("vantrel_line_reply_seconds")),
            QStringLiteral("histogram"));
  EXPECT_EQ(first.types.at(QStringLiteral("vantrel_site_worker_up")), QStringLiteral("gauge"));
  EXPECT_EQ(first.types.at(QStringLiteral("vantrel_site_worker_restarts")),
            QStringLiteral("counter"));
  std::array<double, kLines> frames{};
  for (int unit = 1; unit <= kLines; ++unit) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(first.Value(QStringLiteral("vantrel_line_state"),
                          {{"line", LineName(unit)}, {"state", "up"}}),
              1);
    frames[unit - 1] = Or(first.Value(QStringLiteral("vantrel_line_frames_sent_total"), Of(unit)));
    EXPECT_GE(frames[unit - 1], 2);
    // The reply-time histogram's buckets, sum and count, with the line's label.
    const double count =
        Or(first.Value(QStringLiteral("vantrel_line_reply_seconds_count"), Of(unit)));
    EXPECT_GE(count, 2);
    std::map<QString, QString> inf = Of(unit);
    inf[QStringLiteral("le")] = QStringLiteral("+Inf");
    EXPECT_EQ(first.Value(QStringLiteral("vantrel_line_reply_seconds_bucket"), inf), count);
    EXPECT_GT(Or(first.Value(QStringLiteral("vantrel_line_reply_seconds_sum"), Of(unit))), 0);
    EXPECT_EQ(first.Value(QStringLiteral("vantrel_build_info"), Of(unit)), 1);
    EXPECT_EQ(first.Value(QStringLiteral("vantrel_site_worker_restarts_total"), Of(unit)), 0);
  }
  EXPECT_EQ(first.Value(QStringLiteral("vantrel_modbus_clients")), 0);

  // Unit 1's polled D0 twice (from the image copy), unit 2's D50 once (not polled: its
  // worker), unit 9 once (no line has it).
  modbus_t *client = modbus_new_tcp("127.0.0.1", port_);
  ASSERT_NE(client, nullptr);
  std::unique_ptr<modbus_t, void (*)(modbus_t *)> closed(client, [](modbus_t *c) {
    modbus_close(c);
    modbus_free(c);
  });
  modbus_set_response_timeout(client, 5, 0);
  ASSERT_EQ(modbus_connect(client), 0) << modbus_strerror(errno);
  std::uint16_t word = 0;
  modbus_set_slave(client, 1);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(modbus_read_registers(client, 0, 1, &word), 1) << modbus_strerror(errno);
    EXPECT_EQ(word, 100);
  }
  modbus_set_slave(client, 2);
  ASSERT_EQ(modbus_read_registers(client, 50, 1, &word), 1) << modbus_strerror(errno);
  EXPECT_EQ(word, 2);
  modbus_set_slave(client, 9);
  EXPECT_EQ(modbus_read_registers(client, 0, 1, &word), -1);
  EXPECT_EQ(errno, EMBXGPATH) << modbus_strerror(errno);

  const Scrape later = AwaitScrape([&](const Scrape &s) {
    for (int unit = 1; unit <= kLines; ++unit) {
      if (Or(s.Value(QStringLiteral("vantrel_line_frames_sent_total"), Of(unit))) <
          frames[unit - 1] + 3) {
        return false;
      }
    }
    return true;
  });
  for (int unit = 1; unit <= kLines; ++unit) {
    EXPECT_GE(Or(later.Value(QStringLiteral("vantrel_line_frames_sent_total"), Of(unit))),
              frames[unit - 1] + 3)
        << unit;
  }
  EXPECT_EQ(later.Value(QStringLiteral("vantrel_modbus_clients")), 1);
  EXPECT_EQ(later.Value(QStringLiteral("vantrel_modbus_requests_total"), {{"function", "3"}}), 4);
  EXPECT_EQ(later.Value(QStringLiteral("vantrel_modbus_exceptions_total"),
                        {{"function", "3"}, {"code", "0x0A"}}),
            1);
  EXPECT_EQ(later.Value(QStringLiteral("vantrel_site_unknown_unit_requests_total")), 1);
  const std::vector<std::pair<const char *, std::array<double, kLines>>> byLine = {
      {"vantrel_site_line_requests_total", {2, 1, 0}},
      {"vantrel_site_line_image_reads_total", {2, 0, 0}},
      {"vantrel_site_line_forwarded_total", {0, 1, 0}},
      {"vantrel_site_line_refusals_total", {0, 0, 0}},
  };
  for (const auto &[name, values] : byLine) {
    for (int unit = 1; unit <= kLines; ++unit) {
      EXPECT_EQ(later.Value(QLatin1String(name), Of(unit)), values[unit - 1])
          << name << " of unit " << unit;
    }
  }
  // The site's own families have no line's label; the workers' sample of the same family has.
  EXPECT_TRUE(later.Value(QStringLiteral("vantrel_build_info"), {{"version", "0.1.0"}}));
  EXPECT_EQ(testing_support::Http(metricsPort_, "POST", "/metrics").status, 405);
}

TEST_F(GatewaySiteMetrics, AKilledSimulatorShowsItsLineDownAndTheOthersUp) {
  AwaitAllScanning();
  ASSERT_FALSE(testing::Test::HasFailure());
  sims_[1]->Stop(SIGKILL);
  const Scrape down = AwaitScrape(
      [](const Scrape &s) { return s.Value(QStringLiteral("vantrel_line_up"), Of(2)) == 0.0; });
  EXPECT_EQ(down.Value(QStringLiteral("vantrel_line_up"), Of(2)), 0);
  EXPECT_EQ(down.Value(QStringLiteral("vantrel_line_state"), {{"line", "line2"}, {"state", "up"}}),
            0);
  for (const int unit : {1, 2, 3}) {
    EXPECT_EQ(down.Value(QStringLiteral("vantrel_site_worker_up"), Of(unit)), 1) << unit;
  }
  for (const int unit : {1, 3}) {
    EXPECT_EQ(down.Value(QStringLiteral("vantrel_line_up"), Of(unit)), 1) << unit;
  }
}

TEST_F(GatewaySiteMetrics, AKilledWorkerShowsDownThenItsRestartCounted) {
  AwaitAllScanning();
  ASSERT_FALSE(testing::Test::HasFailure());
  const pid_t worker = WorkerOf(gateway_->Pid(), LineName(1));
  ASSERT_GT(worker, 0) << "no worker of line1 found";
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  // Down until it is started again, a second after its end: its own families left out.
  const Scrape down = AwaitScrape([](const Scrape &s) {
    return s.Value(QStringLiteral("vantrel_site_worker_up"), Of(1)) == 0.0;
  });
  EXPECT_EQ(down.Value(QStringLiteral("vantrel_site_worker_up"), Of(1)), 0);
  EXPECT_FALSE(down.Value(QStringLiteral("vantrel_line_up"), Of(1)).has_value());
  for (const int unit : {2, 3}) {
    EXPECT_EQ(down.Value(QStringLiteral("vantrel_site_worker_up"), Of(unit)), 1) << unit;
    EXPECT_EQ(down.Value(QStringLiteral("vantrel_line_up"), Of(unit)), 1) << unit;
  }
  const Scrape back = AwaitScrape([](const Scrape &s) {
    return s.Value(QStringLiteral("vantrel_site_worker_up"), Of(1)) == 1.0;
  });
  EXPECT_EQ(back.Value(QStringLiteral("vantrel_site_worker_up"), Of(1)), 1)
      << gateway_->Err().toStdString();
  EXPECT_EQ(back.Value(QStringLiteral("vantrel_site_worker_restarts_total"), Of(1)), 1);
  EXPECT_EQ(back.Value(QStringLiteral("vantrel_site_worker_restarts_total"), Of(2)), 0);
  EXPECT_TRUE(back.Value(QStringLiteral("vantrel_line_frames_sent_total"), Of(1)).has_value());
}

// A worker that takes no messages (stopped) is left out of each scrape once its wait is over;
// the scrape is answered with the others' metrics, and the worker is back once it goes on.
TEST_F(GatewaySiteMetrics, AWorkerThatDoesNotAnswerIsLeftOutOfTheScrape) {
  AwaitAllScanning();
  ASSERT_FALSE(testing::Test::HasFailure());
  const pid_t worker = WorkerOf(gateway_->Pid(), LineName(3));
  ASSERT_GT(worker, 0) << "no worker of line3 found";
  ASSERT_EQ(::kill(worker, SIGSTOP), 0);
  const Scrape stopped = ScrapeNow();
  ::kill(worker, SIGCONT);
  EXPECT_EQ(stopped.Value(QStringLiteral("vantrel_site_worker_up"), Of(3)), 0);
  EXPECT_FALSE(stopped.Value(QStringLiteral("vantrel_line_up"), Of(3)).has_value());
  for (const int unit : {1, 2}) {
    EXPECT_EQ(stopped.Value(QStringLiteral("vantrel_site_worker_up"), Of(unit)), 1) << unit;
    EXPECT_EQ(stopped.Value(QStringLiteral("vantrel_line_up"), Of(unit)), 1) << unit;
  }
  const Scrape again = AwaitScrape([](const Scrape &s) {
    return s.Value(QStringLiteral("vantrel_site_worker_up"), Of(3)) == 1.0;
  });
  EXPECT_EQ(again.Value(QStringLiteral("vantrel_site_worker_up"), Of(3)), 1);
  EXPECT_EQ(again.Value(QStringLiteral("vantrel_site_worker_restarts_total"), Of(3)), 0);
}

}  // namespace
}  // namespace vantrel
