// Smoke tests of the vantrel-sim program's wiring, run as a process: the one line on standard
// output, commands on standard input, traces on standard error, the --save file checked before
// the line is opened, and the end of a run on SIGTERM (the counters, the --save file, the
// --link removed, the exit status). The parts are
// tested in process (sim_server_test, sim_link_test, sim_options_test).
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpSocket>

#include "support/program_run.h"

namespace vantrel {
namespace {

using testing_support::ProgramRun;
using testing_support::Show;

// A read request for D0, kept as raw bytes so the test depends on no encoder. The bytes from 72 to
// 32 add up to 0x241, and the low byte 41 goes out as the two characters 34 31 before the closing
// 03.
const QByteArray kReadD0 = QByteArray::fromHex("02724D3030303030303032343103");

class SimProgramRun : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Starts the simulator and returns its first line of standard output.
  QString Start(const QStringList &arguments) {
    sim_.start(QStringLiteral(VANTREL_SIM_PATH), arguments);
    if (!sim_.waitForStarted(10000)) return {};
    // One wake-up may bring only part of a line, so this loops until a newline has come. The 10
    // seconds apply to each wait, not to the whole start. A failure gives an empty string, which
    // the caller's startsWith check then rejects.
    while (!sim_.canReadLine()) {
      if (!sim_.waitForReadyRead(10000)) return {};
    }
    return QString::fromUtf8(sim_.readLine()).trimmed();
  }

  // A line of standard output, waited for.
  QString Line() {
    // Several answers can arrive in one read, so a line already buffered is returned without
    // waiting. Waiting first could time out on output that has already come.
    while (!sim_.canReadLine()) {
      if (!sim_.waitForReadyRead(10000)) return {};
    }
    return QString::fromUtf8(sim_.readLine()).trimmed();
  }

  // SIGTERM, then the exit status (-1 for a crash) and standard error.
  int Stop(QString &err) {
    // On timeout the process is killed and err keeps what it held, so a hung run shows as -1 with
    // no text.
    sim_.terminate();
    if (!sim_.waitForFinished(10000)) {
      sim_.kill();
      sim_.waitForFinished(10000);
      return -1;
    }
    err = QString::fromUtf8(sim_.readAllStandardError());
    // exitCode() means something only after a normal exit, so a crash becomes -1 and can't pass
    // for a status of 0 or 1.
    return sim_.exitStatus() == QProcess::NormalExit ? sim_.exitCode() : -1;
  }

  // Members are destroyed in reverse order, so sim_ goes first. A simulator left running by a
  // failed assertion is ended before its temporary folder is deleted.
  QTemporaryDir dir_;
  QProcess sim_;
};

TEST_F(SimProgramRun, PtyCommandsAndAFailedSaveAtTheEnd) {
  const QString link = dir_.filePath(QStringLiteral("plc"));
  // Its folder is there at the start, and gone by the end.
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("gone")));
  const QString save = dir_.filePath(QStringLiteral("gone/saved.json"));
  const QString first = Start(
      {QStringLiteral("--pty"), QStringLiteral("--link"), link, QStringLiteral("--save"), save});
  ASSERT_TRUE(first.startsWith(QStringLiteral("listening on pty /dev/pts/")))
      << first.toStdString();
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), first.mid(QStringLiteral("listening on pty ").size()));
  // Removing the folder only after the first line has come lets the check at the start pass and
  // makes the save at the end fail. Doing it earlier would give the refusal at the start instead,
  // with status 2.
  ASSERT_TRUE(QDir(dir_.filePath(QStringLiteral("gone"))).removeRecursively());

  // All four commands go in one write, and the answers must come back in the same order. No
  // request has come yet, so the counters are 0, and the get must see the value the set has just
  // stored.
  sim_.write("drop 0.5\nstats\nset D100 1234\nget D100\n");
  EXPECT_EQ(Line(), QStringLiteral("drop 0.5"));
  EXPECT_EQ(Line(), QStringLiteral("requests 0, replies 0, malformed 0, faults 0"));
  EXPECT_EQ(Line(), QStringLiteral("D100=1234"));
  EXPECT_EQ(Line(), QStringLiteral("D100=1234"));
  sim_.closeWriteChannel();  // the end of the commands ends nothing else

  QString err;
  EXPECT_EQ(Stop(err), 1) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("vantrel-sim: ") + save + QStringLiteral(": ")))
      << err.toStdString();
  // The counters come after the save error and are the last thing said, so a failed save doesn't
  // suppress them.
  EXPECT_TRUE(
      err.endsWith(QStringLiteral("vantrel-sim: requests 0, replies 0, malformed 0, faults 0\n")))
      << err.toStdString();
  // isSymLink() looks at the link itself, so a link left dangling would still be caught here,
  // where exists() would report it as gone.
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(sim_.readAllStandardOutput().isEmpty());
}

TEST_F(SimProgramRun, TcpTraceAndCountersOnSigterm) {
  // Port 0 lets the system choose a free port, so parallel runs don't collide. The real port is
  // read back from the text after the last colon of the first line.
  const QString first =
      Start({QStringLiteral("--tcp"), QStringLiteral(":0"), QStringLiteral("--trace")});
  ASSERT_TRUE(first.startsWith(QStringLiteral("listening on tcp 127.0.0.1:")))
      << first.toStdString();
  const int port = first.mid(first.lastIndexOf(QLatin1Char(':')) + 1).toInt();

  QTcpSocket client;
  client.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  ASSERT_TRUE(client.waitForConnected(10000));
  client.write(kReadD0);
  // TCP may deliver the reply in any pieces, so the bytes are gathered until all 9 are there or 10
  // seconds pass in silence.
  QByteArray reply;
  while (reply.size() < 9 && client.waitForReadyRead(10000)) reply += client.readAll();
  // D0 is 0 here. The five characters 30 add up to 0xF0, sent as 46 30.
  EXPECT_EQ(reply, QByteArray::fromHex("063030303030463004"));
  client.disconnectFromHost();

  QString err;
  EXPECT_EQ(Stop(err), 0) << err.toStdString();
  for (const char *said : {" -- client 127.0.0.1:", " connected",
                           " <- 02 72 4D 30 30 30 30 30 30 30 32 34 31 03  r D0 x1",
                           " -> 06 30 30 30 30 30 46 30 04  data 2 bytes",
                           "vantrel-sim: requests 1, replies 1, malformed 0, faults 0"}) {
    EXPECT_TRUE(err.contains(QString::fromLatin1(said))) << said << "\n" << err.toStdString();
  }
}

// The line's faults from the options, over TCP: the echo, then the noise, then the reply in
// pieces after its hold; the trace and the counters say so.
TEST_F(SimProgramRun, TcpWithTheLinesFaults) {
  const QString first =
      Start({QStringLiteral("--tcp"), QStringLiteral(":0"), QStringLiteral("--trace"),
             QStringLiteral("--echo"), QStringLiteral("--split"), QStringLiteral("3:20"),
             QStringLiteral("--noise"), QStringLiteral("1:2"), QStringLiteral("--late"),
             QStringLiteral("1:50")});
  ASSERT_TRUE(first.startsWith(QStringLiteral("listening on tcp 127.0.0.1:")))
      << first.toStdString();
  const int port = first.mid(first.lastIndexOf(QLatin1Char(':')) + 1).toInt();

  QTcpSocket client;
  client.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  ASSERT_TRUE(client.waitForConnected(10000));
  client.write(kReadD0);
  const QByteArray reply = QByteArray::fromHex("063030303030463004");
  QByteArray came;
  // The stream should hold 14 bytes of echo, 1 or 2 of noise and 9 of reply, 25 at the most. The
  // limit of 64 ends the loop if the reply never shows up at the end.
  while (!came.endsWith(reply) && came.size() < 64 && client.waitForReadyRead(10000)) {
    came += client.readAll();
  }
  ASSERT_TRUE(came.startsWith(kReadD0)) << came.toHex(' ').toStdString();
  ASSERT_TRUE(came.endsWith(reply)) << came.toHex(' ').toStdString();
  // Whatever lies between the echo and the reply is the noise. Its length is random, so it is
  // measured here and put into the expected counters below.
  const QByteArray noise = came.mid(kReadD0.size(), came.size() - kReadD0.size() - reply.size());
  EXPECT_GE(noise.size(), 1);
  EXPECT_LE(noise.size(), 2);
  EXPECT_FALSE(noise.contains('\x06') || noise.contains('\x15'));
  client.disconnectFromHost();

  QString err;
  EXPECT_EQ(Stop(err), 0) << err.toStdString();
  for (const QString &said :
       {QStringLiteral(
            " -> 02 72 4D 30 30 30 30 30 30 30 32 34 31 03  echo of the request (fault)"),
        QStringLiteral(" bytes (fault)"),
        QStringLiteral(" -> 06 30 30  data 2 bytes, held 50 ms late (fault), split in 3 pieces "
                       "20 ms apart (fault), piece 1 of 3"),
        QStringLiteral(" -> 30 30 30  piece 2 of 3"), QStringLiteral(" -> 46 30 04  piece 3 of 3"),
        QStringLiteral("vantrel-sim: requests 1, replies 1, malformed 0, faults 1, split 1, "
                       "noise bytes %1, echoed 1, late 1")
            .arg(noise.size())}) {
    EXPECT_TRUE(err.contains(said)) << said.toStdString() << "\n" << err.toStdString();
  }
}

// The save file is checked before the line is opened: a run that could not keep its memory
// does not begin.
TEST_F(SimProgramRun, ASaveFileThatCannotBeWrittenIsRefusedAtTheStart) {
  const QString link = dir_.filePath(QStringLiteral("plc"));
  const QString save = dir_.filePath(QStringLiteral("no/such/dir/saved.json"));
  const ProgramRun run = testing_support::RunProgram(
      QStringLiteral(VANTREL_SIM_PATH),
      {QStringLiteral("--pty"), QStringLiteral("--link"), link, QStringLiteral("--save"), save});
  // Status 2 is a refusal to start, while a save that fails at the end of a run gives 1.
  EXPECT_EQ(run.exitCode, 2) << Show(run);
  EXPECT_EQ(run.err, QStringLiteral("vantrel-sim: ") + save +
                         QStringLiteral(": No such file or directory\n"));
  EXPECT_TRUE(run.out.isEmpty()) << Show(run);
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("no"))));
}

TEST_F(SimProgramRun, AnExistingSaveFileIsKeptUntilTheEnd) {
  const QString save = testing_support::WriteFile(QDir(dir_.path()), "saved.json", "{\"D5\": 1}\n");
  const QString presets =
      testing_support::WriteFile(QDir(dir_.path()), "presets.json", R"({"D100": 1234, "M12A": 1})");
  const QString first =
      Start({QStringLiteral("--tcp"), QStringLiteral(":0"), QStringLiteral("--memory"), presets,
             QStringLiteral("--save"), save});
  ASSERT_TRUE(first.startsWith(QStringLiteral("listening on tcp "))) << first.toStdString();
  const auto contents = [&] {
    QFile file(save);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
  };
  EXPECT_EQ(contents(), QByteArray("{\"D5\": 1}\n"));
  // The check at the start must leave neither a probe nor a temporary file behind, hidden ones
  // included. entryList sorts by name, so the order is fixed.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QStringLiteral("presets.json"), QStringLiteral("saved.json")}));

  QString err;
  EXPECT_EQ(Stop(err), 0) << err.toStdString();
  // The old D5 is gone: the save replaces the file with the memory's values and doesn't merge into
  // what was there.
  EXPECT_EQ(contents(), QByteArray("{\n  \"M12A\": 1,\n  \"D100\": 1234\n}\n"));
}

TEST(SimProgram, VersionLine) {
  const ProgramRun run =
      testing_support::RunProgram(QStringLiteral(VANTREL_SIM_PATH), {QStringLiteral("--version")});
  EXPECT_EQ(run.exitCode, 0) << Show(run);
  EXPECT_EQ(run.out, QStringLiteral("vantrel-sim 0.1.0\n"));
}

TEST(SimProgram, UsageErrorsCarryTheHint) {
  const ProgramRun run = testing_support::RunProgram(
      QStringLiteral(VANTREL_SIM_PATH),
      {QStringLiteral("--pty"), QStringLiteral("--baud"), QStringLiteral("0")});
  EXPECT_EQ(run.exitCode, 2) << Show(run);
  EXPECT_EQ(run.err, QStringLiteral("vantrel-sim: --baud takes a positive rate, not 0\n"
                                    "Try 'vantrel-sim --help' for the options.\n"));
  EXPECT_TRUE(run.out.isEmpty());
}

}  // namespace
}  // namespace vantrel
