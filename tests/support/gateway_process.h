// A serving program of the project (vantrel-gateway, vantrel-sim) started for a test: it says
// where it serves on the first line of its standard output, answers commands on standard input
// a line each, and talks on standard error. Both outputs are read as they come and kept, so
// that a chatty program never blocks on a full pipe while the test waits for it.
#ifndef VANTREL_TESTS_GATEWAY_PROCESS_H
#define VANTREL_TESTS_GATEWAY_PROCESS_H

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>

namespace vantrel::testing_support {

// The longest a test waits for a program to start, say something or stop.
inline constexpr int kProgramWaitMs = 10000;

class ServingProcess {
 public:
  // banner: what the first line of standard output starts with ("listening on tcp ").
  ServingProcess(const QString &program, const QStringList &arguments, QString banner)
      : banner_(std::move(banner)) {
    process_.start(program, arguments);
    started_ = process_.waitForStarted(kProgramWaitMs);
    if (!started_) ADD_FAILURE() << program.toStdString() << " did not start";
  }
  ~ServingProcess() { Stop(); }
  ServingProcess(const ServingProcess &) = delete;
  ServingProcess &operator=(const ServingProcess &) = delete;

  // What follows the banner ("127.0.0.1:PORT", a device path) once the program has said it;
  // empty when it ended or said something else first.
  QString Where() {
    if (!where_.isEmpty() || !started_) return where_;
    const QString line = NextLine(kProgramWaitMs);
    if (!line.startsWith(banner_)) {
      ADD_FAILURE() << "expected \"" << banner_.toStdString() << "...\", got \""
                    << line.toStdString() << "\"\nstderr:\n"
                    << Err().toStdString();
      return {};
    }
    where_ = line.mid(banner_.size());
    return where_;
  }

  // The port of a "HOST:PORT" the program serves on; 0 when it said none.
  int Port() {
    const QString where = Where();
    return where.mid(where.lastIndexOf(QLatin1Char(':')) + 1).toInt();
  }

  // The next line of standard output, without its end; empty when none came within ms.
  QString NextLine(int ms) {
    const QDeadlineTimer deadline(ms);
    for (;;) {
      Take();
      const qsizetype end = out_.indexOf('\n', outTaken_);
      if (end >= 0) {
        const QByteArray line = out_.mid(outTaken_, end - outTaken_);
        outTaken_ = end + 1;
        return QString::fromUtf8(line).trimmed();
      }
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return {};
      Wait(QProcess::StandardOutput, deadline.remainingTime());
    }
  }

  // Writes a command line to standard input and returns the line it is answered with.
  QString Command(const QString &line) {
    process_.write((line + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(kProgramWaitMs);
    return NextLine(kProgramWaitMs);
  }

  // Waits up to ms until standard error has said text, times times in all.
  bool WaitForErr(const QString &text, int ms, int times = 1) {
    const QByteArray wanted = text.toUtf8();
    const QDeadlineTimer deadline(ms);
    for (;;) {
      Take();
      if (err_.count(wanted) >= times) return true;
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return false;
      Wait(QProcess::StandardError, deadline.remainingTime());
    }
  }

  // Waits up to ms for more on standard error; false when nothing came or the program ended.
  bool WaitForMoreErr(int ms) { return Wait(QProcess::StandardError, ms); }

  // Everything said on standard output so far, the lines handed out too.
  QString Out() {
    Take();
    return QString::fromUtf8(out_);
  }

  // Everything said on standard error so far.
  QString Err() {
    Take();
    return QString::fromUtf8(err_);
  }

  // Its process id; 0 when it is not running.
  qint64 Pid() const { return process_.processId(); }

  // Sends the signal and returns at once (SIGHUP: the gateway reads its files again).
  void Signal(int signal) {
    if (started_ && process_.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(process_.processId()), signal);
    }
  }

  // Sends the signal and waits for the end; the exit status, or -1 when the program crashed or
  // had to be killed. Once ended, the same status again.
  int Stop(int signal = SIGTERM) {
    if (!started_) return -1;
    if (process_.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(process_.processId()), signal);
      if (!process_.waitForFinished(kProgramWaitMs)) {
        ADD_FAILURE() << "a program did not end on signal " << signal;
        process_.kill();
        process_.waitForFinished(kProgramWaitMs);
      }
    }
    Take();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

  QProcess &process() { return process_; }

 private:
  // Waits up to ms for new bytes on the channel (the other one is read meanwhile too); false
  // when none came.
  bool Wait(QProcess::ProcessChannel channel, qint64 ms) {
    if (process_.state() == QProcess::NotRunning) return false;
    process_.setReadChannel(channel);
    const bool more = process_.waitForReadyRead(static_cast<int>(std::max<qint64>(ms, 0)));
    Take();
    return more;
  }

  void Take() {
    out_ += process_.readAllStandardOutput();
    err_ += process_.readAllStandardError();
  }

  QProcess process_;
  QString banner_;
  bool started_ = false;
  QString where_;
  QByteArray out_;
  qsizetype outTaken_ = 0;  // of out_, the lines already handed out
  QByteArray err_;
};

// --- Reading a trace ---------------------------------------------------------------------------

// The milliseconds into the day of the "HH:MM:SS.mmm" that text starts with (a trace line, the
// time in a message); -1 when it starts with none.
inline qint64 TimeOfDayMs(const QString &text) {
  static const QRegularExpression kTime(QStringLiteral(R"(^(\d\d):(\d\d):(\d\d)\.(\d{3}))"));
  const QRegularExpressionMatch m = kTime.match(text);
  if (!m.hasMatch()) return -1;
  return ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 +
          m.captured(3).toLongLong()) *
             1000 +
         m.captured(4).toLongLong();
}

// How long after the time of day a the time of day b is, in milliseconds, the nearer way round
// midnight (negative when b is before a): a run may cross it.
inline qint64 MsAfter(qint64 a, qint64 b) {
  constexpr qint64 kDay = 86400000;
  qint64 d = ((b - a) % kDay + kDay) % kDay;
  return d > kDay / 2 ? d - kDay : d;
}

// How an outage began, as a program's trace (--trace) shows it: the exchanges that failed
// between the last good reply and the line that marks the outage (a message such as "line not
// answering since"). Times of day in milliseconds, those of the exchanges' "<-" lines; -1 when
// not found.
struct OutageTrace {
  int marker = -1;          // the marking line's index
  qint64 firstFailed = -1;  // the first failed exchange
  qint64 lastFailed = -1;   // the last before the marker: the request given up, or the break
};

inline OutageTrace FindOutage(const QStringList &lines, const QString &marker) {
  static const QRegularExpression kReply(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} <- )"));
  static const QRegularExpression kGood(QStringLiteral(R"( result 1$)"));
  OutageTrace outage;
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i].contains(marker)) {
      outage.marker = i;
      break;
    }
  }
  for (int i = outage.marker - 1; i >= 0; --i) {
    if (!kReply.match(lines[i]).hasMatch()) continue;
    if (kGood.match(lines[i]).hasMatch()) break;
    // A reply that came, if refused (the cable pulled in the middle of it), is the line still
    // answering: the outage begins with the first request after it that got nothing at all.
    if (!lines[i].contains(QLatin1String("<- (no reply)")) &&
        !lines[i].contains(QLatin1String("<- (line down)"))) {
      break;
    }
    if (outage.lastFailed < 0) outage.lastFailed = TimeOfDayMs(lines[i]);
    outage.firstFailed = TimeOfDayMs(lines[i]);
  }
  return outage;
}

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_GATEWAY_PROCESS_H
