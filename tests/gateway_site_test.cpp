// A site of three lines behind one vantrel-gateway: three vantrel-sim instances (two on TCP,
// one on a pty), read and written by mbpoll through the one Modbus port, each by its unit id.
// Killing one simulator fails only its unit id (0x0B) while the others are served without a
// gap; killing a line's worker is said, and the worker comes back; an unknown unit id gets
// 0x0A.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <signal.h>

#include <array>
#include <map>
#include <memory>

#include "support/gateway_process.h"
#include "support/program_run.h"
#include "support/site_workers.h"

namespace vantrel {
namespace {

using testing_support::kProgramWaitMs;
using testing_support::ProgramRun;
using testing_support::ServingProcess;
using testing_support::Show;
using testing_support::WorkerOf;

constexpr int kLines = 3;

struct Polled {
  ProgramRun run;
  std::map<int, long> values;  // by address
};

// mbpoll once on the holding registers of unit from address: count of them read, or values
// written.
Polled Mbpoll(int port, int unit, int address, int count, const QStringList &values = {}) {
  QStringList arguments = {QStringLiteral("-m"),  QStringLiteral("tcp"),   QStringLiteral("-p"),
                           QString::number(port), QStringLiteral("-a"),    QString::number(unit),
                           QStringLiteral("-0"),  QStringLiteral("-1"),    QStringLiteral("-o"),
                           QStringLiteral("5"),   QStringLiteral("-t"),    QStringLiteral("4"),
                           QStringLiteral("-r"),  QString::number(address)};
  if (values.isEmpty()) arguments << QStringLiteral("-c") << QString::number(count);
  arguments << QStringLiteral("127.0.0.1") << values;
  Polled polled;
  polled.run = testing_support::RunProgram(QStandardPaths::findExecutable(QStringLiteral("mbpoll")),
                                           arguments);
  static const QRegularExpression kValue(QStringLiteral(R"(^\[(\d+)\]:\s*(\S+))"),
                                         QRegularExpression::MultilineOption);
  for (auto it = kValue.globalMatch(polled.run.out); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    polled.values[m.captured(1).toInt()] = m.captured(2).toLong();
  }
  return polled;
}

// What mbpoll said of a failed request ("Gateway path unavailable").
bool Says(const Polled &polled, const char *text) {
  return polled.run.exitCode != 0 &&
         (polled.run.out + polled.run.err).contains(QLatin1String(text));
}

class GatewaySite : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        << "mbpoll is not installed (scripts/bootstrap installs it)";
    ASSERT_TRUE(dir_.isValid());
    const QDir at(dir_.path());
    QString lines;
    for (int i = 0; i < kLines; ++i) {
      const int unit = i + 1;
      // Each controller's memory its own: D0 = unit * 100, D1 = unit * 100 + 1, D50 = unit.
      const QString presets = testing_support::WriteFile(
          at, QStringLiteral("presets%1.json").arg(unit).toUtf8().constData(),
          QStringLiteral(R"({"D0": %1, "D1": %2, "D50": %3})")
              .arg(unit * 100)
              .arg(unit * 100 + 1)
              .arg(unit)
              .toUtf8());
      saves_[i] = at.filePath(QStringLiteral("saved%1.json").arg(unit));
      const bool pty = unit == 3;
      sims_[i] = std::make_unique<ServingProcess>(
          QStringLiteral(VANTREL_SIM_PATH),
          QStringList{QStringLiteral("--memory"), presets, QStringLiteral("--save"), saves_[i],
                      pty ? QStringLiteral("--pty") : QStringLiteral("--tcp")} +
              (pty ? QStringList{} : QStringList{QStringLiteral("127.0.0.1:0")}),
          pty ? QStringLiteral("listening on pty ") : QStringLiteral("listening on tcp "));
      const QString where = sims_[i]->Where();
      ASSERT_FALSE(where.isEmpty());
      lines += QStringLiteral(R"(%1{"name": "line%2", "unit": %2, "%3": "%4", "poll": ["D0:4"],
          "interval": 100, "timeout": 300})")
                   .arg(i == 0 ? "" : ",\n")
                   .arg(unit)
                   .arg(pty ? "serial" : "tcp", where);
    }
    const QString site = testing_support::WriteFile(
        at, "site.json", (QStringLiteral("{\"lines\": [") + lines + QStringLiteral("]}")).toUtf8());
    gateway_ = std::make_unique<ServingProcess>(
        QStringLiteral(VANTREL_GATEWAY_PATH),
        QStringList{QStringLiteral("--site"), site, QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1:0")},
        QStringLiteral("listening on "));
    port_ = gateway_->Port();
    ASSERT_GT(port_, 0) << gateway_->Err().toStdString();
    // Said once each line's worker has greeted.
    ASSERT_EQ(gateway_->NextLine(kProgramWaitMs), QStringLiteral("serving 3 lines"))
        << gateway_->Err().toStdString();
    // Every line serving: its first scan read.
    for (int unit = 1; unit <= kLines; ++unit) ASSERT_TRUE(AwaitServed(unit)) << unit;
  }

  // Waits until unit's D0 reads as its simulator holds it.
  bool AwaitServed(int unit) {
    const QDeadlineTimer deadline(kProgramWaitMs);
    while (!deadline.hasExpired()) {
      Polled polled = Mbpoll(port_, unit, 0, 1);
      if (polled.run.exitCode == 0 && polled.values[0] == unit * 100) return true;
    }
    return false;
  }

  // The simulator's memory as it saves it, by element name.
  QJsonObject Saved(int unit) {
    ServingProcess &sim = *sims_[static_cast<std::size_t>(unit - 1)];
    const QString path = saves_[static_cast<std::size_t>(unit - 1)];
    EXPECT_EQ(sim.Command(QStringLiteral("save")), QStringLiteral("saved ") + path);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
  }

  QTemporaryDir dir_;
  std::array<std::unique_ptr<ServingProcess>, kLines> sims_;
  std::array<QString, kLines> saves_;
  std::unique_ptr<ServingProcess> gateway_;
  int port_ = 0;
};

TEST_F(GatewaySite, EachUnitIdReadsAndWritesItsOwnController) {
  for (int unit = 1; unit <= kLines; ++unit) {
    SCOPED_TRACE(unit);
    // From the image, and from the controller (D50 is not polled).
    Polled read = Mbpoll(port_, unit, 0, 2);
    ASSERT_EQ(read.run.exitCode, 0) << Show(read.run);
    EXPECT_EQ(read.values, (std::map<int, long>{{0, unit * 100}, {1, unit * 100 + 1}}));
    read = Mbpoll(port_, unit, 50, 1);
    ASSERT_EQ(read.run.exitCode, 0) << Show(read.run);
    EXPECT_EQ(read.values, (std::map<int, long>{{50, unit}}));
    // A write reaches that controller's memory, and reads back at once, polled or not.
    const Polled write =
        Mbpoll(port_, unit, 2, 0, {QString::number(unit * 10), QString::number(unit * 10 + 1)});
    ASSERT_EQ(write.run.exitCode, 0) << Show(write.run);
    read = Mbpoll(port_, unit, 2, 2);
    EXPECT_EQ(read.values, (std::map<int, long>{{2, unit * 10}, {3, unit * 10 + 1}}))
        << Show(read.run);
    const QJsonObject memory = Saved(unit);
    EXPECT_EQ(memory.value(QStringLiteral("D2")).toInt(), unit * 10);
    EXPECT_EQ(memory.value(QStringLiteral("D3")).toInt(), unit * 10 + 1);
  }
}

TEST_F(GatewaySite, AUnitIdNoLineHasIsAPathUnavailable) {
  for (const int unit : {4, 247}) {
    EXPECT_TRUE(Says(Mbpoll(port_, unit, 0, 1), "Gateway path unavailable")) << unit;
  }
}

TEST_F(GatewaySite, AControllerGoneFailsOnlyItsUnit) {
  sims_[1]->Stop(SIGKILL);
  // Unit 2 fails once its line is found down; units 1 and 3 are served all along.
  const QDeadlineTimer deadline(kProgramWaitMs);
  bool failed = false;
  while (!failed && !deadline.hasExpired()) {
    failed = Says(Mbpoll(port_, 2, 0, 1), "Target device failed to respond");
    for (const int unit : {1, 3}) {
      Polled other = Mbpoll(port_, unit, 0, 1);
      ASSERT_EQ(other.run.exitCode, 0) << unit << "\n" << Show(other.run);
      EXPECT_EQ(other.values[0], unit * 100);
    }
  }
  EXPECT_TRUE(failed) << gateway_->Err().toStdString();
  EXPECT_TRUE(Says(Mbpoll(port_, 2, 50, 1), "Target device failed to respond"));
}

TEST_F(GatewaySite, AWorkerKilledIsSaidAndComesBack) {
  const pid_t worker = WorkerOf(gateway_->Pid(), QStringLiteral("line1"));
  ASSERT_GT(worker, 0) << "no worker of line1 found";
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  EXPECT_TRUE(gateway_->WaitForErr(QStringLiteral("line line1: worker ended"), kProgramWaitMs))
      << gateway_->Err().toStdString();
  EXPECT_TRUE(
      gateway_->WaitForErr(QStringLiteral("line line1: worker started again"), kProgramWaitMs))
      << gateway_->Err().toStdString();
  EXPECT_TRUE(AwaitServed(1)) << gateway_->Err().toStdString();
  EXPECT_EQ(Mbpoll(port_, 2, 0, 1).values[0], 200);
}

}  // namespace
}  // namespace vantrel
