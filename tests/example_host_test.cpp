// The example host against the simulator program over a pseudo-terminal and TCP: it shows the
// controller's values, its write lands in the controller's memory and is reported once, an echo
// and noise on the line are taken off it, values that can no longer be read are shown as old, and
// a line that goes away ends the run.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <memory>

#include "support/program_run.h"
#include "support/sim_process.h"

namespace vantrel {

namespace testing_support {
inline void PrintTo(SimProcess::Link link, std::ostream *os) {
  *os << (link == SimProcess::Link::Pty ? "pty" : "tcp");
}
}  // namespace testing_support

namespace {

using testing_support::ProgramRun;
using testing_support::Show;
using testing_support::SimProcess;

const QByteArray kPresets = R"({"D0": 11, "D1": 22, "D2": 33, "D3": 65535, "M0": 1, "M5": 1})";
const QString kValues = QStringLiteral("D0=11 D1=22 D2=33 D3=65535 M0-M15=1000010000000000");

class ExampleHost : public testing::TestWithParam<SimProcess::Link> {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Starts the simulator and returns the example's options that point it at it.
  QStringList Start(QStringList simArguments) {
    simArguments << QStringLiteral("--memory")
                 << testing_support::WriteFile(QDir(dir_.path()), "presets.json", kPresets);
    sim_ = std::make_unique<SimProcess>(GetParam(), simArguments);
    const QString where = sim_->Where();
    EXPECT_FALSE(where.isEmpty());
    return {
        GetParam() == SimProcess::Link::Pty ? QStringLiteral("--serial") : QStringLiteral("--tcp"),
        where, QStringLiteral("--driver"), QStringLiteral(VANTREL_DRIVER_PATH)};
  }

  // Reads the host's standard output until a line contains text; false after 30 s.
  static bool WaitFor(QProcess &host, QByteArray &out, const QByteArray &text) {
    for (int waited = 0; !out.contains(text) && waited < 300; ++waited) {
      host.waitForReadyRead(100);
      out += host.readAllStandardOutput();
    }
    return out.contains(text);
  }

  void Command(const char *line) {
    sim_->process().write(line);
    ASSERT_TRUE(sim_->process().waitForBytesWritten(10000));
  }

  QTemporaryDir dir_;
  std::unique_ptr<SimProcess> sim_;
};

TEST_P(ExampleHost, ShowsTheValuesAndWritesOnce) {
  const QString saved = dir_.filePath(QStringLiteral("saved.json"));
  QStringList args = Start({QStringLiteral("--save"), saved});
  args << QStringLiteral("--scans") << QStringLiteral("2") << QStringLiteral("--write")
       << QStringLiteral("D10=1234");
  const ProgramRun run =
      testing_support::RunProgram(QStringLiteral(VANTREL_EXAMPLE_HOST_PATH), args);
  ASSERT_EQ(run.exitCode, 0) << Show(run);
  EXPECT_EQ(run.out.split(QLatin1Char('\n')),
            (QStringList{QStringLiteral("write D10=1234: done"), kValues, kValues, QString()}))
      << Show(run);
  sim_->Stop();
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("D10")).toInt(),
            1234);
}

// A two-wire line's echo, noise before replies and replies in pieces are taken off the line.
TEST_P(ExampleHost, TakesTheReplyOffAnEchoingNoisyLine) {
  QStringList args =
      Start({QStringLiteral("--echo"), QStringLiteral("--noise"), QStringLiteral("0.5:8"),
             QStringLiteral("--split"), QStringLiteral("3:4")});
  args << QStringLiteral("--scans") << QStringLiteral("1") << QStringLiteral("--write")
       << QStringLiteral("D10=77");
  const ProgramRun run =
      testing_support::RunProgram(QStringLiteral(VANTREL_EXAMPLE_HOST_PATH), args);
  ASSERT_EQ(run.exitCode, 0) << Show(run);
  EXPECT_EQ(run.out.split(QLatin1Char('\n')),
            (QStringList{QStringLiteral("write D10=77: done"), kValues, QString()}))
      << Show(run);
}

// Pulled cable: the reads are abandoned after their retries and the image's values are shown as
// old; plugged in again, they are current again.
TEST_P(ExampleHost, ShowsOldValuesWhileTheControllerIsSilent) {
  QStringList args = Start({});
  QProcess host;
  host.start(QStringLiteral(VANTREL_EXAMPLE_HOST_PATH), args);
  QByteArray out;
  ASSERT_TRUE(WaitFor(host, out, kValues.toUtf8() + '\n')) << out.toStdString();
  Command("pull\n");
  EXPECT_TRUE(WaitFor(host, out, kValues.toUtf8() + " (old values")) << out.toStdString();
  Command("plug\n");
  out.clear();
  EXPECT_TRUE(WaitFor(host, out, '\n' + kValues.toUtf8() + '\n')) << out.toStdString();
  host.terminate();
  host.waitForFinished(10000);
}

TEST_P(ExampleHost, EndsWhenTheLineGoesAway) {
  QStringList args = Start({});
  QProcess host;
  host.start(QStringLiteral(VANTREL_EXAMPLE_HOST_PATH), args);
  QByteArray out;
  ASSERT_TRUE(WaitFor(host, out, kValues.toUtf8())) << out.toStdString();
  sim_->Stop();
  ASSERT_TRUE(host.waitForFinished(30000));
  const QByteArray err = host.readAllStandardError();
  EXPECT_EQ(host.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("was lost")) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, ExampleHost,
                         testing::Values(SimProcess::Link::Pty, SimProcess::Link::Tcp),
                         [](const auto &p) {
                           return p.param == SimProcess::Link::Pty ? "Pty" : "Tcp";
                         });

}  // namespace
}  // namespace vantrel
