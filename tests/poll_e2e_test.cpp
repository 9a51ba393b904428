// vantrel-poll, the command-line host, against the simulator program over a pseudo-terminal
// and TCP: values in each output format, writes landing in the simulator's memory, and bad
// input refused with its exit status. These are the program's smoke tests; faults, timeouts and
// reconnection are driven in process (poll_run_test, poll_transport_test).
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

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

using testing_support::ProgramRun;
using testing_support::Show;

// Runs the program to its end and collects its exit status and both output streams, so it suits
// runs that stop by themselves: --once, --count or a refusal. Tests that must act on a running
// program use QProcess directly.
ProgramRun Poll(const QStringList &arguments) {
  return testing_support::RunProgram(QStringLiteral(VANTREL_POLL_PATH), arguments);
}

// Each test runs once per link. A test calls Start first, passes the options it returns to Poll
// together with its own, and calls Saved last if it needs the simulator's memory.
class PollTool : public testing::TestWithParam<SimProcess::Link> {
 protected:
  // A failed assertion here keeps the test body from running, so no test works with paths in a
  // directory that was never created.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString File(const char *name, const QByteArray &contents) {
    return testing_support::WriteFile(QDir(dir_.path()), name, contents);
  }

  // Starts the simulator and returns the options that point vantrel-poll at it.
  QStringList Start(const QStringList &simArguments) {
    // Held in a member because the simulator has to outlive this call and serve each Poll that the
    // test makes.
    sim_ = std::make_unique<SimProcess>(GetParam(), simArguments);
    const QString where = sim_->Where();
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and so
    // do not compile in a function that returns one.
    EXPECT_FALSE(where.isEmpty());
    return GetParam() == SimProcess::Link::Pty ? QStringList{QStringLiteral("--serial"), where}
                                               : QStringList{QStringLiteral("--tcp"), where};
  }

  QJsonObject Saved(const QString &path) {
    // The simulator is stopped before its file is opened, so this belongs after the last Poll of a
    // test. If the file is missing or is not JSON, the object comes back empty and toInt() gives 0
    // for each key, which fails the callers' non-zero expectations.
    sim_->Stop();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
  }

  // Members are destroyed in reverse order, so the simulator goes before the directory that holds
  // its files. Keep sim_ declared after dir_.
  QTemporaryDir dir_;
  std::unique_ptr<SimProcess> sim_;
};

// None of the values is 0, the number that toInt() gives for an absent key, so a value that went
// missing cannot pass for a correct one.
const QByteArray kPresets = R"({"D100": 1234, "D101": 7, "M12A": 1, "TV3": 10000, "T5": 1})";
// Four arguments give five values: "D100:2" asks for two words from D100, so D101 gets a column or
// key of its own.
const QStringList kVariables = {QStringLiteral("D100:2"), QStringLiteral("M12A"),
                                QStringLiteral("TV3"), QStringLiteral("T5")};

TEST_P(PollTool, CsvHasAHeaderAndARowPerScan) {
  QStringList args = Start({QStringLiteral("--memory"), File("presets.json", kPresets)});
  args << QStringLiteral("--count") << QStringLiteral("2") << QStringLiteral("--interval")
       << QStringLiteral("100") << QStringLiteral("--format") << QStringLiteral("csv")
       << kVariables;
  const ProgramRun run = Poll(args);
  ASSERT_EQ(run.exitCode, 0) << Show(run);
  const QStringList lines = run.out.trimmed().split(QLatin1Char('\n'));
  // One header and two scans; the header must not be repeated for the second scan.
  ASSERT_EQ(lines.size(), 3) << Show(run);
  EXPECT_EQ(lines[0], QStringLiteral("time,D100,D101,M12A,TV3,T5"));
  for (int i = 1; i < 3; ++i) {
    // An RFC 3339 timestamp, then the values.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral(
                R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d),1234,7,1,10000,1$)"))
            .match(lines[i])
            .hasMatch())
        << lines[i].toStdString();
  }
}

TEST_P(PollTool, JsonHasAnObjectPerScan) {
  QStringList args = Start({QStringLiteral("--memory"), File("presets.json", kPresets)});
  args << QStringLiteral("--once") << QStringLiteral("--format") << QStringLiteral("json")
       << kVariables;
  const ProgramRun run = Poll(args);
  ASSERT_EQ(run.exitCode, 0) << Show(run);
  // The whole output is parsed as one document. Qt rejects anything that follows the first object,
  // so a second scan after --once would leave this object empty and fail the next assertion.
  const QJsonObject scan = QJsonDocument::fromJson(run.out.trimmed().toUtf8()).object();
  ASSERT_TRUE(scan.contains(QStringLiteral("time"))) << Show(run);
  const QJsonObject values = scan.value(QStringLiteral("values")).toObject();
  EXPECT_EQ(values.value(QStringLiteral("D100")).toInt(), 1234);
  EXPECT_EQ(values.value(QStringLiteral("D101")).toInt(), 7);
  EXPECT_EQ(values.value(QStringLiteral("M12A")).toInt(), 1);
  EXPECT_EQ(values.value(QStringLiteral("TV3")).toInt(), 10000);
  EXPECT_EQ(values.value(QStringLiteral("T5")).toInt(), 1);
}

TEST_P(PollTool, TableShowsDecimalAndHex) {
  QStringList args = Start({QStringLiteral("--memory"), File("presets.json", kPresets)});
  args << QStringLiteral("--once") << QStringLiteral("--format") << QStringLiteral("table")
       << kVariables;
  const ProgramRun run = Poll(args);
  ASSERT_EQ(run.exitCode, 0) << Show(run);
  // Only the presence of each number is checked, which leaves column widths and order free. 1234
  // is 4 * 256 + 210, hence 0x04D2, and 10000 is 39 * 256 + 16, hence 0x2710.
  EXPECT_TRUE(run.out.contains(QStringLiteral("1234"))) << Show(run);
  EXPECT_TRUE(run.out.contains(QStringLiteral("0x04D2"))) << Show(run);
  EXPECT_TRUE(run.out.contains(QStringLiteral("10000"))) << Show(run);
  EXPECT_TRUE(run.out.contains(QStringLiteral("0x2710"))) << Show(run);
}

TEST_P(PollTool, WordTypes) {
  // 65535 has all sixteen bits set, so the signed and unsigned readings of the same word differ:
  // -1 against 65535.
  QStringList args = Start({QStringLiteral("--memory"), File("presets.json", R"({"D0": 65535})")});
  args << QStringLiteral("--once") << QStringLiteral("--format") << QStringLiteral("csv");
  // One simulator serves all four runs, so it must also accept a new connection after the previous
  // program has ended.
  for (const auto &[type, shown] :
       {std::pair{"int16", "-1"}, std::pair{"uint16", "65535"}, std::pair{"hex", "0xFFFF"},
        std::pair{"bits", "1111111111111111"}}) {
    const ProgramRun run =
        Poll(args + QStringList{QStringLiteral("--type"), QString::fromLatin1(type),
                                QStringLiteral("D0")});
    ASSERT_EQ(run.exitCode, 0) << Show(run);
    // The comma in front ties the match to the whole last column, so a longer value that merely
    // ends in the same characters fails.
    EXPECT_TRUE(run.out.trimmed().endsWith(QLatin1Char(',') + QString::fromLatin1(shown)))
        << type << "\n"
        << Show(run);
  }
}

TEST_P(PollTool, WritesLandInTheSimulatorsMemory) {
  const QString saved = dir_.filePath(QStringLiteral("saved.json"));
  QStringList args = Start({QStringLiteral("--save"), saved});
  // Each write has its own --write option, and the last argument, D200, is the one variable
  // polled. "D300=1,2,0x3" fills three words in a row, D300 to D302, and mixes decimal with
  // hexadecimal.
  args << QStringLiteral("--once") << QStringLiteral("--format") << QStringLiteral("csv")
       << QStringLiteral("--write") << QStringLiteral("D200=4321") << QStringLiteral("--write")
       << QStringLiteral("M12A=1") << QStringLiteral("--write") << QStringLiteral("D300=1,2,0x3")
       << QStringLiteral("D200");
  const ProgramRun run = Poll(args);
  ASSERT_EQ(run.exitCode, 0) << Show(run);
  // The reports of finished writes go to standard error, which keeps standard output to the CSV
  // alone.
  EXPECT_TRUE(run.err.contains(QStringLiteral("write D200=4321: done"))) << Show(run);
  EXPECT_TRUE(run.err.contains(QStringLiteral("write M12A=1: done"))) << Show(run);
  // The single scan already shows the written value, so the write has to take effect before that
  // scan reads D200.
  EXPECT_TRUE(run.out.trimmed().endsWith(QStringLiteral(",4321"))) << Show(run);
  const QJsonObject memory = Saved(saved);
  EXPECT_EQ(memory.value(QStringLiteral("D200")).toInt(), 4321);
  EXPECT_EQ(memory.value(QStringLiteral("M12A")).toInt(), 1);
  EXPECT_EQ(memory.value(QStringLiteral("D300")).toInt(), 1);
  EXPECT_EQ(memory.value(QStringLiteral("D301")).toInt(), 2);
  EXPECT_EQ(memory.value(QStringLiteral("D302")).toInt(), 3);
}

INSTANTIATE_TEST_SUITE_P(Links, PollTool,
                         testing::Values(SimProcess::Link::Pty, SimProcess::Link::Tcp),
                         [](const auto &p) {
                           // Names the test instances. PrintTo above serves a different purpose:
                           // it prints the parameter's value in messages.
                           return p.param == SimProcess::Link::Pty ? "Pty" : "Tcp";
                         });

// SIGINT and SIGTERM end a run at once, even while a reply is awaited for a long timeout, and
// the exit status says which came (128 + the signal) when nothing had failed. The controller is
// the test's own pseudo-terminal, which takes the request and never answers.
TEST(PollToolStop, AStopSignalEndsALongWaitWithItsStatus) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
    // O_CLOEXEC keeps the started program from inheriting this end.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // Both grantpt and unlockpt must succeed before the other end can be opened.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname may return a static buffer that a later call overwrites, so the name is copied into
    // a QString at once.
    const QString device = QString::fromUtf8(::ptsname(master));
    // Held open, so that the master sees no hang-up before the program opens the line.
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    QProcess poll;
    // Without --once or --count the run has no end of its own, so only the signal can finish it.
    poll.start(QStringLiteral(VANTREL_POLL_PATH),
               {QStringLiteral("--serial"), device, QStringLiteral("--timeout"),
                QStringLiteral("600000"), QStringLiteral("D0")});
    ASSERT_TRUE(poll.waitForStarted(10000));
    // The request has gone out once the line shows its end (ETX).
    QByteArray request;
    // At most 300 waits of 100 ms, about 30 seconds, so a program that sends nothing fails the
    // test instead of hanging it.
    for (int waited = 0; !request.endsWith('\x03') && waited < 300; ++waited) {
      pollfd pfd{master, POLLIN, 0};
      // A timeout or an interrupted call just uses up one round. The :: is needed because the
      // local QProcess is also named poll.
      if (::poll(&pfd, 1, 100) != 1) continue;
      char buffer[256];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      // A read may return only part of the request, so the pieces are joined until the last byte
      // is ETX.
      if (n > 0) request.append(buffer, static_cast<int>(n));
    }
    // Signalling before the request is out would test the program's start, not its wait for a
    // reply.
    ASSERT_TRUE(request.endsWith('\x03')) << request.toHex().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(poll.processId()), signal), 0);
    // Far less than the timeout: the wait was cut short.
    ASSERT_TRUE(poll.waitForFinished(20000));
    // Death by the signal itself would show as CrashExit, so the program has to catch the signal
    // and exit by its own code.
    EXPECT_EQ(poll.exitStatus(), QProcess::NormalExit);
    // SIGINT is 2 and SIGTERM is 15, so the statuses are 130 and 143.
    EXPECT_EQ(poll.exitCode(), 128 + signal) << poll.readAllStandardError().toStdString();
    ::close(slave);
    ::close(master);
  }
}

// One refused command line, with the exit status and a piece of the standard error text that it
// must produce.
struct BadInput {
  const char *name;
  QStringList arguments;
  int exitCode;
  const char *said;
  // Found by argument-dependent lookup, so that googletest prints the case's name instead of the
  // raw bytes of the struct.
  friend void PrintTo(const BadInput &c, std::ostream *os) { *os << c.name; }
};

// Needs no simulator, because each case must be refused before any value is polled.
class PollToolBadInput : public testing::TestWithParam<BadInput> {};

TEST_P(PollToolBadInput, IsRefusedWithItsExitStatus) {
  const BadInput &c = GetParam();
  const ProgramRun run = Poll(c.arguments);
  EXPECT_EQ(run.exitCode, c.exitCode) << Show(run);
  EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.said))) << Show(run);
  // Nothing may reach standard output, not even a CSV header, so a consumer of the values sees no
  // half-started output.
  EXPECT_TRUE(run.out.isEmpty()) << Show(run);
}

// Status 2 stands for arguments or a tag file that cannot be used, 3 for a device or driver that
// cannot be opened. The range cases lie just past or well past the limit: M256F is bit 256 * 16 +
// 15 = 4111, where the last is 255F, 4095. In "D9999:2" the address itself is valid, but the
// second word would be 10000.
INSTANTIATE_TEST_SUITE_P(
    Refused, PollToolBadInput,
    testing::Values(
        BadInput{"UnknownOption", {QStringLiteral("--bogus"), QStringLiteral("D0")}, 2, "bogus"},
        BadInput{"AddressOutOfRange",
                 {QStringLiteral("D99999")},
                 2,
                 "Address Format:dddd, range:0~9999"},
        BadInput{"BitAddressOutOfRange",
                 {QStringLiteral("M256F")},
                 2,
                 "Address Format:dddh, range:0~255f"},
        BadInput{"NoSuchArea", {QStringLiteral("X5")}, 2, "Didn't have this register!"},
        BadInput{"ZeroCount", {QStringLiteral("D100:0")}, 2, "count"},
        BadInput{"TextCount", {QStringLiteral("D100:x")}, 2, "count"},
        BadInput{
            "CountPastTheArea", {QStringLiteral("D9999:2")}, 2, "the count runs past the end of D"},
        BadInput{"BadWriteValue",
                 {QStringLiteral("--write"), QStringLiteral("D1=x"), QStringLiteral("D0")},
                 2,
                 "D1=x"},
        BadInput{"UnreadableTagFile",
                 {QStringLiteral("--tags"), QStringLiteral("/nonexistent/tags.csv")},
                 2,
                 "/nonexistent/tags.csv"},
        BadInput{"NothingToPoll", {}, 2, ""},
        BadInput{
            "MissingDevice",
            {QStringLiteral("--serial"), QStringLiteral("/nonexistent/tty"), QStringLiteral("D0")},
            3,
            "/nonexistent/tty"},
        BadInput{"MissingDriver",
                 {QStringLiteral("--driver"), QStringLiteral("/nonexistent/libvantrel.so"),
                  QStringLiteral("D0")},
                 3,
                 "/nonexistent/libvantrel.so"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(PollToolInteractive, GetAndSetWhilePolling) {
  // Commands come on a second thread while the first one polls the built-in controller.
  QProcess process;
  process.start(
      QStringLiteral(VANTREL_POLL_PATH),
      {QStringLiteral("--interactive"), QStringLiteral("--interval"), QStringLiteral("100"),
       QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("D100:2")});
  ASSERT_TRUE(process.waitForStarted(10000));
  // Two values for one address fill D100 and D101, the two columns being polled.
  process.write("set D100 7,8\n");
  // The set is done once a scan after it shows the values.
  QByteArray out;
  // A row may arrive in pieces, so the output is collected and searched as a whole. The leading
  // comma and the newline match the end of a complete row, and the loop gives up after about 30
  // seconds.
  for (int waited = 0; !out.contains(",7,8\n") && waited < 300; ++waited) {
    process.waitForReadyRead(100);
    out += process.readAllStandardOutput();
  }
  EXPECT_TRUE(out.contains(",7,8\n")) << out.toStdString();
  // Both commands go out in one write, so the get has to be answered before the quit ends the
  // program.
  process.write("get D100 2\nquit\n");
  ASSERT_TRUE(process.waitForFinished(30000));
  // What the program printed just before it ended is still in the QProcess buffer and would be
  // lost to the check below without this read.
  out += process.readAllStandardOutput();
  EXPECT_EQ(process.exitCode(), 0)
      << QString::fromUtf8(process.readAllStandardError()).toStdString();
  EXPECT_TRUE(out.contains("D100 = 7 8")) << out.toStdString();
}

TEST(PollToolBuiltIn, PollsTheBuiltInControllerWithTags) {
  QTemporaryDir dir;
  // A count of 1 gives a column with the bare name, speed, while a count of 2 gives indexed ones,
  // lamps[0] and lamps[1].
  const QString tags = testing_support::WriteFile(QDir(dir.path()), "tags.csv",
                                                  "name,address,count\nspeed,D10,1\nlamps,M0,2\n");
  // No variables are named on the command line; those in the tag file are enough to poll. The
  // write goes to D10, the address behind speed.
  const ProgramRun run =
      Poll({QStringLiteral("--once"), QStringLiteral("--format"), QStringLiteral("csv"),
            QStringLiteral("--tags"), tags, QStringLiteral("--write"), QStringLiteral("D10=99")});
  ASSERT_EQ(run.exitCode, 0) << Show(run);
  const QStringList lines = run.out.trimmed().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2) << Show(run);
  EXPECT_EQ(lines[0], QStringLiteral("time,speed,lamps[0],lamps[1]"));
  // The speed column stands between the timestamp and the lamps, so a comma on each side pins the
  // whole value to 99.
  EXPECT_TRUE(lines[1].contains(QStringLiteral(",99,"))) << Show(run);
}

}  // namespace
}  // namespace vantrel
