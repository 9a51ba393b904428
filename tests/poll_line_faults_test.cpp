// vantrel-poll against vantrel-sim playing a real line's faults, over a pseudo-terminal and TCP:
// replies in pieces with gaps, noise before replies, an echo of every request, replies held past
// the timeout, and all of them at once. Every variable reads the simulator's memory and every
// write is done exactly once and lands in it; --stats counts the bytes that were skipped.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <ostream>

#include "support/program_run.h"
#include "support/sim_process.h"

namespace vantrel {
namespace {

using testing_support::ProgramRun;
using testing_support::Show;
using testing_support::SimProcess;

struct LineFault {
  const char *name;
  QStringList sim;      // the simulator's fault options
  QStringList poll;     // what vantrel-poll is told of the line
  const char *skipped;  // a --stats word that must count something, or null
};

struct FaultOnLink {
  LineFault fault;
  SimProcess::Link link;
};

void PrintTo(const FaultOnLink &c, std::ostream *os) {
  *os << c.fault.name << (c.link == SimProcess::Link::Pty ? "/pty" : "/tcp");
}

const QByteArray kPresets = R"({"D100": 1234, "D101": 7, "D102": 65535, "M12A": 1, "TV3": 999,
                                "T5": 1, "D500": 11})";

class PollOnARealLine : public testing::TestWithParam<FaultOnLink> {};

TEST_P(PollOnARealLine, ReadsEveryValueAndWritesOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString saved = dir.filePath(QStringLiteral("saved.json"));
  QStringList simArgs = GetParam().fault.sim;
  simArgs << QStringLiteral("--seed") << QStringLiteral("7") << QStringLiteral("--memory")
          << testing_support::WriteFile(QDir(dir.path()), "presets.json", kPresets)
          << QStringLiteral("--save") << saved;
  SimProcess sim(GetParam().link, simArgs);
  const QString where = sim.Where();
  ASSERT_FALSE(where.isEmpty());

  QStringList args{GetParam().link == SimProcess::Link::Pty ? QStringLiteral("--serial")
                                                            : QStringLiteral("--tcp"),
                   where,
                   QStringLiteral("--count"),
                   QStringLiteral("4"),
                   QStringLiteral("--interval"),
                   QStringLiteral("50"),
                   QStringLiteral("--timeout"),
                   QStringLiteral("1000"),
                   QStringLiteral("--retries"),
                   QStringLiteral("20"),
                   QStringLiteral("--format"),
                   QStringLiteral("csv"),
                   QStringLiteral("--stats"),
                   QStringLiteral("--write"),
                   QStringLiteral("D500=4321"),
                   QStringLiteral("--write"),
                   QStringLiteral("D501=1,2,3"),
                   QStringLiteral("--write"),
                   QStringLiteral("M20=1"),
                   QStringLiteral("D100:3"),
                   QStringLiteral("M12A"),
                   QStringLiteral("TV3"),
                   QStringLiteral("T5"),
                   QStringLiteral("D500:4"),
                   QStringLiteral("M20")};
  args << GetParam().fault.poll;
  const ProgramRun run =
      testing_support::RunProgram(QStringLiteral(VANTREL_POLL_PATH), args, 120000);
  ASSERT_EQ(run.exitCode, 0) << Show(run);

  // Every scan row holds the memory's values.
  const QStringList lines = run.out.trimmed().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 5) << Show(run);
  for (int i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].endsWith(QStringLiteral(",1234,7,65535,1,999,1,4321,1,2,3,1")))
        << lines[i].toStdString() << "\n"
        << Show(run);
  }
  // Each write is reported once, done.
  for (const char *write :
       {"write D500=4321: done", "write D501=1,2,3: done", "write M20=1: done"}) {
    EXPECT_EQ(run.err.count(QString::fromLatin1(write)), 1) << write << "\n" << Show(run);
  }
  if (GetParam().fault.skipped != nullptr) {
    const QRegularExpression counted(
        QStringLiteral("%1[^,\\n]*[1-9]")
            .arg(QRegularExpression::escape(QString::fromLatin1(GetParam().fault.skipped))));
    EXPECT_TRUE(counted.match(run.err).hasMatch())
        << "no " << GetParam().fault.skipped << " counted\n"
        << Show(run);
  }

  sim.Stop();
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject memory = QJsonDocument::fromJson(file.readAll()).object();
  EXPECT_EQ(memory.value(QStringLiteral("D500")).toInt(), 4321);
  EXPECT_EQ(memory.value(QStringLiteral("D502")).toInt(), 2);
  EXPECT_EQ(memory.value(QStringLiteral("M20")).toInt(), 1);
}

// The host's reply timeout is a second; a reply held 1050 ms comes while the line is drained
// after the timeout, and is dropped there. The drain lasts the quiet time (500 ms here, not the
// 100 ms a pty or TCP gets by default, so that a stall of the simulator does not put the late
// reply past it).
const LineFault kFaults[] = {
    {"Split", {"--split", "4:5"}, {}, nullptr},
    {"Noise", {"--noise", "0.5:8"}, {}, "noise"},
    {"Echo", {"--echo"}, {"--echo"}, "echo"},
    {"EchoFoundByItself", {"--echo"}, {}, "echo"},
    {"Late", {"--late", "0.2:1050"}, {"--char-timeout", "500"}, nullptr},
    {"AllAtOnce",
     {"--split", "3:4", "--noise", "0.3:6", "--echo", "--late", "0.1:1050"},
     {"--echo", "--char-timeout", "500"},
     "noise"},
};

std::vector<FaultOnLink> Cases() {
  std::vector<FaultOnLink> cases;
  for (const LineFault &fault : kFaults) {
    cases.push_back({fault, SimProcess::Link::Pty});
    cases.push_back({fault, SimProcess::Link::Tcp});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, PollOnARealLine, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<FaultOnLink> &test) {
                           return std::string(test.param.fault.name) +
                                  (test.param.link == SimProcess::Link::Pty ? "Pty" : "Tcp");
                         });

// A reply held past the timeout and past the line's settling: it comes once the request has
// been sent again, and the resent request's own reply follows it. The first is taken as the
// reply; the second must be drained, not taken for the next request's, which has a reply of the
// same length (D100 and D200 are read alike): taken, every later reply would be one behind.
class PollAfterALateReply : public testing::TestWithParam<SimProcess::Link> {};

TEST_P(PollAfterALateReply, TheRepliesStayInStep) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  SimProcess sim(GetParam(),
                 {QStringLiteral("--memory"),
                  testing_support::WriteFile(QDir(dir.path()), "presets.json",
                                             R"({"D100": 1111, "D200": 2222})"),
                  QStringLiteral("--faults"),
                  testing_support::WriteFile(QDir(dir.path()), "faults.txt", "1 late 1250\n")});
  const QString where = sim.Where();
  ASSERT_FALSE(where.isEmpty());
  const ProgramRun run = testing_support::RunProgram(
      QStringLiteral(VANTREL_POLL_PATH),
      {GetParam() == SimProcess::Link::Pty ? QStringLiteral("--serial") : QStringLiteral("--tcp"),
       where, QStringLiteral("--timeout"), QStringLiteral("1000"), QStringLiteral("--count"),
       QStringLiteral("4"), QStringLiteral("--interval"), QStringLiteral("100"),
       QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("D100"),
       QStringLiteral("D200")},
      120000);
  ASSERT_EQ(run.exitCode, 0) << Show(run);
  const QStringList lines = run.out.trimmed().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 5) << Show(run);
  for (int i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].endsWith(QStringLiteral(",1111,2222"))) << lines[i].toStdString() << "\n"
                                                                 << Show(run);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, PollAfterALateReply,
                         testing::Values(SimProcess::Link::Pty, SimProcess::Link::Tcp),
                         [](const testing::TestParamInfo<SimProcess::Link> &test) {
                           return std::string(test.param == SimProcess::Link::Pty ? "Pty" : "Tcp");
                         });

}  // namespace
}  // namespace vantrel
