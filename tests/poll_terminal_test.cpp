// vantrel-poll's table on a real terminal, a pane of a private tmux server: messages on standard
// error between the scans end up above the table drawn in place, whole, and a table taller than
// the window scrolls with every row. The program polls its built-in simulated controller.
#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include "support/program_run.h"

namespace vantrel {
namespace {

const QString kProgram = QStringLiteral(VANTREL_POLL_PROGRAM);
const QString kNoLine =
    QStringLiteral("vantrel-poll: no line given: polling the built-in simulated controller");

QString Quoted(const QString &word) {
  QString quoted = word;
  quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A trace line, whole: the time, the direction, the bytes in hex and the same bytes as
// characters (a line cut short or written over loses that agreement), and a reply's result.
bool IsWholeTraceLine(const QString &line) {
  static const QRegularExpression trace(QStringLiteral(
      R"(^\d\d:\d\d:\d\d\.\d{3} (->|<-) ((?:[0-9A-F]{2} )*[0-9A-F]{2})  \|([^|]*)\|( result \d+)?$)"));
  const QRegularExpressionMatch match = trace.match(line);
  if (!match.hasMatch()) return false;
  const bool reply = match.captured(1) == QLatin1String("<-");
  if (reply != !match.captured(4).isEmpty()) return false;
  return match.captured(3).size() == (match.captured(2).size() + 1) / 3;
}

class PollTerminal : public testing::Test {
 protected:
  void SetUp() override {
    tmux_ = QStandardPaths::findExecutable(QStringLiteral("tmux"));
    if (tmux_.isEmpty()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(dir_.isValid());
    socket_ = dir_.filePath(QStringLiteral("sock"));
    // No user configuration; no status line, so the pane is the whole window.
    config_ = testing_support::WriteFile(QDir(dir_.path()), "tmux.conf",
                                         "set -g status off\nset -g history-limit 20000\n");
  }
  void TearDown() override {
    if (started_) Tmux({QStringLiteral("kill-server")});
  }

  QString Tmux(const QStringList &arguments) {
    QProcess process;
    // A server of its own even when the test itself runs inside tmux.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TMUX"));
    process.setProcessEnvironment(environment);
    process.start(tmux_, QStringList{QStringLiteral("-f"), config_, QStringLiteral("-S"), socket_} +
                             arguments);
    if (!process.waitForFinished(30000)) {
      process.kill();
      process.waitForFinished();
      ADD_FAILURE() << "tmux did not answer: " << arguments.join(u' ').toStdString();
      return {};
    }
    EXPECT_EQ(process.exitCode(), 0) << arguments.join(u' ').toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
  }

  // Runs the program in a window of the size given and returns the lines the pane holds once it
  // has ended, its history too, with wrapped lines joined; "DONE" marks the end.
  QStringList RunInWindow(int rows, const QStringList &arguments) {
    QString command = Quoted(kProgram);
    for (const QString &argument : arguments) command += QLatin1Char(' ') + Quoted(argument);
    // cat keeps the pane open, waiting for input, until the server is killed.
    command += QStringLiteral("; echo DONE; exec cat");
    Tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"),
          QStringLiteral("100"), QStringLiteral("-y"), QString::number(rows), command});
    started_ = true;
    const QDeadlineTimer deadline(120000);
    for (;;) {
      QStringList lines = Tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"),
                                QStringLiteral("-J"), QStringLiteral("-S"), QStringLiteral("-"),
                                QStringLiteral("-E"), QStringLiteral("-")})
                              .split(QLatin1Char('\n'));
      for (QString &line : lines) {
        while (line.endsWith(QLatin1Char(' '))) line.chop(1);
      }
      while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
      if (lines.contains(QStringLiteral("DONE"))) return lines;
      if (deadline.hasExpired()) {
        ADD_FAILURE() << "the program did not end:\n" << lines.join(u'\n').toStdString();
        return lines;
      }
      QThread::msleep(50);  // until the next look at the pane
    }
  }

  QString tmux_;
  QTemporaryDir dir_;
  QString socket_;
  QString config_;
  bool started_ = false;
};

// Trace lines between scans: every one of them, whole, and below them the last table, whole.
TEST_F(PollTerminal, MessagesStayAboveTheTable) {
  const QStringList arguments = {
      QStringLiteral("--format"), QStringLiteral("table"),      QStringLiteral("--count"),
      QStringLiteral("5"),        QStringLiteral("--interval"), QStringLiteral("200"),
      QStringLiteral("--trace"),  QStringLiteral("D0:3"),       QStringLiteral("M0")};
  // The same run off a terminal says how many trace lines to expect.
  const testing_support::ProgramRun reference = testing_support::RunProgram(kProgram, arguments);
  ASSERT_EQ(reference.exitCode, 0) << testing_support::Show(reference);
  QStringList expected = reference.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_FALSE(expected.isEmpty());
  ASSERT_EQ(expected.takeFirst(), kNoLine);
  ASSERT_GT(expected.size(), 5);

  const QStringList pane = RunInWindow(30, arguments);
  const std::string shown = pane.join(u'\n').toStdString();
  // The complaint, the trace lines, the table of the last scan, the marker.
  ASSERT_EQ(pane.size(), 1 + expected.size() + 6 + 1) << shown;
  EXPECT_EQ(pane.first(), kNoLine) << shown;
  for (int i = 1; i <= expected.size(); ++i) {
    EXPECT_TRUE(IsWholeTraceLine(pane[i])) << "line " << i << ": " << pane[i].toStdString() << "\n"
                                           << shown;
  }
  const int table = 1 + expected.size();
  EXPECT_TRUE(pane[table].startsWith(QStringLiteral("scan 5  "))) << shown;
  EXPECT_EQ(pane[table + 1], QStringLiteral("NAME  ADDRESS   VALUE  HEX     STATUS")) << shown;
  const char *rows[] = {R"(^D0    D0 +\d+  0x[0-9A-F]{4}$)", R"(^D1    D1 +\d+  0x[0-9A-F]{4}$)",
                        R"(^D2    D2 +\d+  0x[0-9A-F]{4}$)", R"(^M00   M00 +[01]$)"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(
        QRegularExpression(QString::fromLatin1(rows[i])).match(pane[table + 2 + i]).hasMatch())
        << pane[table + 2 + i].toStdString() << "\n"
        << shown;
  }
  EXPECT_EQ(pane.last(), QStringLiteral("DONE"));
}

// Twenty-two lines of table in an eight-line window: each scan scrolls by, every row of it.
TEST_F(PollTerminal, ATableTallerThanTheWindowScrolls) {
  const QStringList pane =
      RunInWindow(8, {QStringLiteral("--format"), QStringLiteral("table"),
                      QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--interval"),
                      QStringLiteral("200"), QStringLiteral("D0:20")});
  const std::string shown = pane.join(u'\n').toStdString();
  ASSERT_EQ(pane.size(), 1 + 3 * 23 + 1) << shown;
  EXPECT_EQ(pane.first(), kNoLine) << shown;
  for (int scan = 0; scan < 3; ++scan) {
    const int first = 1 + scan * 23;
    EXPECT_TRUE(pane[first].startsWith(QStringLiteral("scan %1  ").arg(scan + 1))) << shown;
    EXPECT_EQ(pane[first + 1], QStringLiteral("NAME  ADDRESS   VALUE  HEX     STATUS")) << shown;
    for (int i = 0; i < 20; ++i) {
      const QRegularExpression row(QStringLiteral(R"(^D%1 +D%1 +\d+  0x[0-9A-F]{4}$)").arg(i));
      EXPECT_TRUE(row.match(pane[first + 2 + i]).hasMatch())
          << pane[first + 2 + i].toStdString() << "\n"
          << shown;
    }
    EXPECT_EQ(pane[first + 22], QString()) << shown;
  }
  EXPECT_EQ(pane.last(), QStringLiteral("DONE"));
}

}  // namespace
}  // namespace vantrel
