// The driver, loaded as a host loads it, against the simulator program over a pseudo-terminal
// and over TCP: preset values read back, writes landing in the simulator's memory, and a fault
// schedule producing retries and an abandoned request.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <vector>

#include "host/driver_api.h"
#include "support/printers.h"
#include "support/program_run.h"
#include "support/sim_process.h"

namespace vantrel {

namespace testing_support {
// Test names say the link: "pty" or "tcp".
inline void PrintTo(SimProcess::Link link, std::ostream *os) {
  *os << (link == SimProcess::Link::Pty ? "pty" : "tcp");
}
}  // namespace testing_support

namespace {

using testing_support::SimProcess;

// Loopback round trips usually take microseconds but can stall on a busy machine: a reply later
// than its timeout would be taken for the next request's.
constexpr std::chrono::milliseconds kReplyTimeout{5000};
// Where replies are dropped on purpose, each drop is waited out: shorter.
constexpr std::chrono::milliseconds kDroppedReplyTimeout{1500};

// The callback handed to the driver is a plain function with no context argument, so what it hears
// must land in a global. The global outlives each fixture, hence the clearing in SetUp.
std::vector<std::array<int, 4>> notifications;
void Record(int tag, int kind, int varId, int status) {
  notifications.push_back({tag, kind, varId, status});
}

// Sets the three fields that choose what is read and leaves the rest at VarConfig's defaults.
// count is in the area's own units: words for D and TV, single bits for M, single contacts for T
// and C.
VarConfig Variable(const char *area, int addr, int count) {
  VarConfig v;
  v.area = QString::fromLatin1(area);
  v.addr = addr;
  v.count = count;
  return v;
}

// Each test runs once per link. The fixture holds the driver's side; a test starts its own
// simulator and polls it over the line that Connect gives.
class SimEndToEnd : public testing::TestWithParam<SimProcess::Link> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QString error;
    ASSERT_TRUE(host::LoadDriver(library_, api_, error)) << error.toStdString();
    // The block size and retry limit are fixed here because the tests count exact steps. With two
    // retries a request goes out at most three times, which is what the fault schedule below is
    // laid out for.
    info_.blockSize = 32;
    info_.maxRetries = 2;
    info_.writeMode = 2;
    // The driver is given the address of info_, not a snapshot to forget: a test later reads
    // retryCount back from it. The member must therefore stay alive while it is registered.
    api_.SetComInfo(&info_);
    notifications.clear();
    api_.RegistCallBackFuncIntf(Record, 0);
  }
  // Withdraws the pointer before info_ is destroyed. QLibrary's destructor does not unload the
  // library, so the driver may still be in the process when the next test starts.
  void TearDown() override { api_.SetComInfo(nullptr); }

  QString File(const char *name, const QByteArray &contents) {
    return testing_support::WriteFile(QDir(dir_.path()), name, contents);
  }

  // Takes exactly this many steps and returns the results of those that sent something. An idle
  // step adds no entry, so comparing with a full list also proves that every step had a request to
  // send.
  std::vector<int> Poll(host::Transport &line, int steps,
                        std::chrono::milliseconds timeout = kReplyTimeout) {
    std::vector<int> results;
    for (int i = 0; i < steps; ++i) {
      const host::StepResult step = host::PollStep(api_, line, timeout);
      if (step.sent) results.push_back(step.result);
    }
    return results;
  }

  // Takes no line: it asks the driver for values it already holds, so only what earlier Poll calls
  // brought in can show. Words come as two bytes, low byte first; bits and contacts as one byte
  // each.
  QByteArray Get(const char *area, int address, int count) {
    QByteArray values;
    api_.GetRegisterData(QString::fromLatin1(area), address, 0, values, count);
    return values;
  }

  QTemporaryDir dir_;
  QLibrary library_{QStringLiteral(VANTREL_LIBRARY_PATH)};
  host::DriverApi api_;
  ComInfo info_{};
};

TEST_P(SimEndToEnd, PresetValuesAreReadIntoTheImage) {
  // The last digit of an M key is the bit in hexadecimal: M12A is word 12, bit 10, so address 12 *
  // 16 + 10 = 202.
  const QString presets =
      File("presets.json", R"({"D100": 1234, "M12A": 1, "TV3": 10000, "T5": 1, "C255": 1})");
  SimProcess sim(GetParam(), {QStringLiteral("--memory"), presets});
  const std::unique_ptr<host::Transport> line = sim.Connect();
  ASSERT_TRUE(line);

  // The M variable starts at 192 = 12 * 16 and covers all of word 12. The five variables lie in
  // five different areas, and five steps read them all.
  QList<VarConfig> vars = {Variable("D", 100, 2), Variable("M", 192, 16), Variable("TV", 3, 1),
                           Variable("T", 0, 8), Variable("C", 248, 8)};
  ASSERT_EQ(api_.ReCreatReadVarList(&vars), 5);
  EXPECT_EQ(Poll(*line, 5), (std::vector<int>{1, 1, 1, 1, 1}));
  // 1234 is 0x04D2, so D2 comes first; D101 has no preset and reads 0.
  EXPECT_EQ(Get("D", 100, 2), Bytes({0xD2, 0x04, 0, 0}));
  EXPECT_EQ(Get("M", 202, 1), Bytes({1}));
  // The neighbouring bit must stay 0, which would catch a value shifted by one place or spread
  // over the word.
  EXPECT_EQ(Get("M", 201, 1), Bytes({0}));
  EXPECT_EQ(Get("TV", 3, 1), Bytes({0x10, 0x27}));
  EXPECT_EQ(Get("T", 0, 8), Bytes({0, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(Get("C", 255, 1), Bytes({1}));
}

TEST_P(SimEndToEnd, WritesLandInTheSimulatorsMemory) {
  const QString saved = dir_.filePath(QStringLiteral("saved.json"));
  SimProcess sim(GetParam(), {QStringLiteral("--save"), saved});
  const std::unique_ptr<host::Transport> line = sim.Connect();
  ASSERT_TRUE(line);

  // Nothing is polled between these calls, so the writes pile up and the result rises by one each
  // time.
  EXPECT_EQ(api_.SetRegisterData(QStringLiteral("D"), 200, 0, Bytes({0xE1, 0x10, 0x02, 0x00}), 2),
            1);
  EXPECT_EQ(api_.SetRegisterData(QStringLiteral("M"), 202, 0, Bytes({1}), 1), 2);
  EXPECT_EQ(api_.SetRegisterData(QStringLiteral("T"), 13, 0, Bytes({1}), 1), 3);
  EXPECT_EQ(Poll(*line, 3), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(notifications.size(), 1u);

  // The simulator must have ended before its saved file is read.
  sim.Stop();
  EXPECT_EQ(sim.exitCode(), 0);
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject memory = QJsonDocument::fromJson(file.readAll()).object();
  // The bytes E1 10 went out low byte first, making 0x10E1.
  EXPECT_EQ(memory.value(QStringLiteral("D200")).toInt(), 0x10E1);
  EXPECT_EQ(memory.value(QStringLiteral("D201")).toInt(), 2);
  EXPECT_EQ(memory.value(QStringLiteral("M12A")).toInt(), 1);
  EXPECT_EQ(memory.value(QStringLiteral("T13")).toInt(), 1);
  // The four keys above and no others: a write that strayed to another address would add one.
  EXPECT_EQ(memory.size(), 4);
}

TEST_P(SimEndToEnd, FaultScheduleGivesRetriesAndAnAbandonedRequest) {
  // Request 1 answers; 2 to 4 get none, so the second request is abandoned after two retries;
  // 5 has a bad block check and 6 answers: one retry, then good.
  const QString faults = File("faults.txt", "2 drop\n3 drop\n4 drop\n5 badbcc\n");
  SimProcess sim(GetParam(), {QStringLiteral("--faults"), faults});
  const std::unique_ptr<host::Transport> line = sim.Connect();
  ASSERT_TRUE(line);

  // kind and varId are chosen to be recognisable, as both come back: kind in the final result
  // code, and the two together in the notification.
  VarInfo write;
  write.kind = 4;
  write.varId = 77;
  write.op = 1;
  write.area = QStringLiteral("D");
  write.addr = 10;
  write.count = 1;
  write.data = Bytes({5, 0});
  QList<VarConfig> vars = {Variable("D", 0, 4)};
  api_.ReCreatReadVarList(&vars);
  // Uses up request 1 on the read before the write is queued, so that the write meets the three
  // drops.
  EXPECT_EQ(Poll(*line, 1), (std::vector<int>{1}));
  api_.AddListWriteVar(&write);
  EXPECT_EQ(Poll(*line, 3, kDroppedReplyTimeout),
            (std::vector<int>{0, 0, 45}));  // 41 + kind 4: no reply
  EXPECT_EQ(notifications, (std::vector<std::array<int, 4>>{{0, 4, 77, 2}}));
  // With the write given up, the read block takes its turn again: request 5 fails its check and
  // gives 0, request 6 gives 1.
  EXPECT_EQ(Poll(*line, 2), (std::vector<int>{0, 1}));
  // The good reply puts the count back to 0 after the retry.
  EXPECT_EQ(info_.retryCount, 0);
  const QString said = sim.Stop();
  // Three drops and one bad block check make four.
  EXPECT_TRUE(said.contains(QStringLiteral("faults 4"))) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, SimEndToEnd,
                         testing::Values(SimProcess::Link::Pty, SimProcess::Link::Tcp),
                         [](const auto &p) {
                           return p.param == SimProcess::Link::Pty ? "Pty" : "Tcp";
                         });

// The simulator program's own interface: its help, and refusals with their exit statuses.
using testing_support::ProgramRun;

ProgramRun RunSim(const QStringList &arguments) {
  return testing_support::RunProgram(QStringLiteral(VANTREL_SIM_PATH), arguments, 30000);
}

TEST(SimProgram, HelpDocumentsEveryOption) {
  const ProgramRun run = RunSim({QStringLiteral("--help")});
  EXPECT_EQ(run.exitCode, 0);
  // The list is kept by hand: an option added to the program is not checked until it is added
  // here.
  for (const char *option :
       {"--pty", "--link", "--tcp", "--serial", "--baud", "--parity", "--data-bits", "--stop-bits",
        "--turnaround", "--drop", "--corrupt", "--truncate", "--delay", "--seed", "--faults",
        "--memory", "--save", "--demo", "--trace"}) {
    EXPECT_TRUE(run.out.contains(QString::fromLatin1(option))) << option;
  }
}

TEST(SimProgram, RefusesBadInputWithItsExitStatus) {
  QTemporaryDir dir;
  const QString presets = testing_support::WriteFile(QDir(dir.path()), "presets.json",
                                                     "{\n  \"D1\": 5,\n  \"Q7\": 1\n}\n");
  // Status 2 goes with bad arguments or presets, 3 with a device that cannot be opened. TCP port 0
  // lets the system pick a free port, so a port already in use cannot be the cause of a refusal.
  const struct {
    QStringList arguments;
    int exitCode;
    const char *said;
  } kCases[] = {
      {{QStringLiteral("--bogus")}, 2, "bogus"},
      {{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--drop"),
        QStringLiteral("2")},
       2,
       "drop"},
      {{QStringLiteral("--pty"), QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}, 2, ""},
      {{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--memory"),
        presets},
       2,
       "line 3"},
      {{QStringLiteral("--serial"), QStringLiteral("/nonexistent/tty")}, 3, "/nonexistent/tty"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    const ProgramRun run = RunSim(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.said))) << run.err.toStdString();
  }
  // The bad key is named as well as its line.
  EXPECT_TRUE(RunSim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                      QStringLiteral("--memory"), presets})
                  .err.contains(QStringLiteral("Q7")));
}

}  // namespace
}  // namespace vantrel
