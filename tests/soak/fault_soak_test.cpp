// The whole chain under faults, as processes: vantrel-poll polling vantrel-sim, which drops a
// fifth of its replies and corrupts some more, with --write options and a flood of interactive
// sets; then the faults cleared, the simulator stopped and started again on the same line from
// the memory it saved, and vantrel-poll back on it by itself. No write may go unreported or be
// reported twice, a write reported done must be in the controller's memory, the exit status
// must say whether anything failed, and once the line is clean the values shown must be the
// controller's.
//
// The short run goes with every test run. VANTREL_SOAK=long makes it the soak proper: over a
// thousand writes, and a run of several minutes, as every dropped reply costs a reply timeout.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "support/printers.h"
#include "support/program_run.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

enum class Link { Tcp, Pty };

// A failed exchange is a dropped reply (0.2) or a corrupt one that is caught (at most 0.8 x
// 0.05), some 0.24; a request is abandoned after retries + 1 failures in a row. The restart
// costs a failed exchange per reconnection attempt or reply timeout, a handful.
struct Size {
  const char *name;
  int writes;  // --write options
  int sets;    // interactive sets
  int retries;
  int exitCode;  // what the run ends with, by the odds above
};

// About 100 requests (a cyclic read goes between every five writes), so some 130 exchanges and
// 25 dropped replies: half a minute of reply timeouts. With 20 retries an abandoned request
// takes 21 failures in a row, 0.24^21 (about 1e-13) each; the restart is far from it.
constexpr Size kShort{"short", 48, 32, 20, 0};
// About 1800 requests; with the default 2 retries each is abandoned with odds of 0.24^3 (1.4%):
// some are, bar a chance of e^-25. Some 470 dropped replies: eight minutes or so.
constexpr Size kLong{"long", 1100, 400, 2, 1};

const Size &ChosenSize() {
  const char *soak = std::getenv("VANTREL_SOAK");
  return soak != nullptr && std::string_view(soak) == "long" ? kLong : kShort;
}

// Every wait ends: when the program has said nothing for this long (a request takes at most
// retries + 1 reply timeouts, the reads between the writes as many again), or past its limit.
constexpr std::chrono::milliseconds kQuiet = 120s;

// A write and the value the controller holds before it, unlike the one written, so that the
// memory tells whether it landed.
struct Write {
  QString element;
  int value;
  int preset;
  bool set;  // an interactive set, else a --write option

  QString Text() const { return element + QLatin1Char('=') + QString::number(value); }
  QString Report() const {
    return (set ? QStringLiteral("set ") : QStringLiteral("write ")) + Text();
  }
};

// A bit element's name: its word in decimal, then the bit as a hex digit (M1000 is word 100,
// bit 0).
QString BitName(int word, int bit) {
  return QStringLiteral("M%1%2").arg(word).arg(QString::number(bit, 16).toUpper());
}

// Every fifth write is a bit; words from wordBase and bits from word bitWord, with values and
// presets of their own. Adds the variables that poll them all.
void Plan(int count, bool set, int wordBase, int bitWord, int valueBase, std::vector<Write> &writes,
          QStringList &variables) {
  int words = 0;
  int bits = 0;
  for (int i = 0; i < count; ++i) {
    if (i % 5 == 4) {
      const int value = bits % 2 == 0 ? 1 : 0;
      writes.push_back({BitName(bitWord + bits / 16, bits % 16), value, 1 - value, set});
      ++bits;
    } else {
      writes.push_back({QStringLiteral("D%1").arg(wordBase + words), valueBase + words,
                        valueBase + 30000 + words, set});
      ++words;
    }
  }
  if (words > 0) variables << QStringLiteral("D%1:%2").arg(wordBase).arg(words);
  if (bits > 0) variables << QStringLiteral("%1:%2").arg(BitName(bitWord, 0)).arg(bits);
}

// A running program and its output taken a line at a time, every wait bounded.
class Program {
 public:
  explicit Program(const char *name) : name_(name) {}
  ~Program() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

  bool Start(const QString &path, const QStringList &arguments, bool mergeErrors) {
    if (mergeErrors) process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(path, arguments);
    return process_.waitForStarted(10000);
  }

  // Takes lines until one is wanted; false when none is by the limit, or the program goes quiet
  // for kQuiet or ends first.
  bool Until(const std::function<bool(const QString &)> &wanted,
             std::chrono::milliseconds limit = 60s) {
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
      while (looked_ < lines_.size()) {
        if (wanted(lines_[looked_++])) return true;
      }
      const qint64 left = limit.count() - elapsed.elapsed();
      if (left <= 0) {
        ADD_FAILURE() << name_ << ": not by the limit; the last lines:\n" << Tail();
        return false;
      }
      if (!process_.canReadLine() &&
          !process_.waitForReadyRead(static_cast<int>(std::min<qint64>(left, kQuiet.count())))) {
        ADD_FAILURE() << name_ << ": silent, ended or past the limit; the last lines:\n" << Tail();
        return false;
      }
      Take();
    }
  }

  // The line that starts so, waited for.
  QString UntilStarting(const QString &start, std::chrono::milliseconds limit = 60s) {
    QString found;
    Until(
        [&](const QString &line) {
          if (!line.startsWith(start)) return false;
          found = line;
          return true;
        },
        limit);
    return found;
  }

  void Say(const QByteArray &text) {
    process_.write(text);
    while (process_.bytesToWrite() > 0 && process_.waitForBytesWritten(10000)) {
    }
  }

  // Waits for the end, taking the rest of the output; the exit status, -1 after a crash.
  int Finish(std::chrono::milliseconds limit) {
    if (!process_.waitForFinished(static_cast<int>(limit.count()))) {
      ADD_FAILURE() << name_ << ": did not end; the last lines:\n" << Tail();
      process_.kill();
      process_.waitForFinished(10000);
    }
    Take();
    if (!partial_.isEmpty()) lines_ << QString::fromUtf8(partial_);
    partial_.clear();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

  int Stop() {
    process_.terminate();
    return Finish(30s);
  }

  QString Errors() { return QString::fromUtf8(process_.readAllStandardError()); }
  const QStringList &lines() const { return lines_; }

  std::string Tail() const {
    std::string text;
    for (qsizetype i = std::max<qsizetype>(0, lines_.size() - 20); i < lines_.size(); ++i) {
      text += lines_[i].left(300).toStdString() + '\n';
    }
    return text;
  }

 private:
  void Take() {
    partial_ += process_.readAllStandardOutput();
    for (qsizetype end = partial_.indexOf('\n'); end >= 0; end = partial_.indexOf('\n')) {
      lines_ << QString::fromUtf8(partial_.left(end));
      partial_.remove(0, end + 1);
    }
  }

  const char *name_;
  QProcess process_;
  QByteArray partial_;
  QStringList lines_;
  qsizetype looked_ = 0;
};

QJsonObject ReadMemory(const QString &path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return QJsonDocument::fromJson(file.readAll()).object();
}

// An element the saved memory leaves out is 0.
int Held(const QJsonObject &memory, const QString &element) {
  return memory.value(element).toInt(0);
}

bool IsScanRow(const QString &line) {
  return !line.isEmpty() && line.front().isDigit();  // a row starts with its time
}

class FaultSoak : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString Path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

  // Starts the simulator on the link (the same one again when port_ is known) and returns what
  // it said it serves.
  QString StartSim(Program &sim, const QStringList &arguments) {
    QStringList all = arguments;
    if (link_ == Link::Tcp) {
      all << QStringLiteral("--tcp") << QStringLiteral("127.0.0.1:%1").arg(port_);
    } else {
      all << QStringLiteral("--pty") << QStringLiteral("--link") << Path("plc");
    }
    EXPECT_TRUE(sim.Start(QStringLiteral(VANTREL_SIM_PATH), all, false));
    const QString where = sim.UntilStarting(QStringLiteral("listening on "));
    if (link_ == Link::Tcp && where.startsWith(QLatin1String("listening on tcp 127.0.0.1:"))) {
      port_ = where.mid(where.lastIndexOf(QLatin1Char(':')) + 1).toInt();
    }
    return where;
  }

  // The line as vantrel-poll names it, and its options.
  QString LineName() const {
    return link_ == Link::Tcp ? QStringLiteral("127.0.0.1:%1").arg(port_) : Path("plc");
  }
  QStringList Line() const {
    return {link_ == Link::Tcp ? QStringLiteral("--tcp") : QStringLiteral("--serial"), LineName()};
  }

  void Soak();

  Link link_ = Link::Tcp;
  QTemporaryDir dir_;
  int port_ = 0;
};

void FaultSoak::Soak() {
  const Size &size = ChosenSize();
  SCOPED_TRACE(size.name);
  std::vector<Write> writes;
  QStringList variables;
  Plan(size.writes, false, 1000, 100, 10000, writes, variables);
  Plan(size.sets, true, 3000, 200, 20000, writes, variables);
  QJsonObject presets;
  for (const Write &write : writes) presets.insert(write.element, write.preset);
  const QString presetFile = testing_support::WriteFile(QDir(dir_.path()), "presets.json",
                                                        QJsonDocument(presets).toJson());

  Program sim("vantrel-sim");
  ASSERT_FALSE(
      StartSim(sim, {QStringLiteral("--drop"), QStringLiteral("0.2"), QStringLiteral("--corrupt"),
                     QStringLiteral("0.05"), QStringLiteral("--seed"), QStringLiteral("20261223"),
                     QStringLiteral("--memory"), presetFile, QStringLiteral("--save"),
                     Path("first.json")})
          .isEmpty());

  // Messages and values in one stream keep their order: a scan row after a message was made
  // after it.
  QStringList arguments = Line();
  arguments << QStringLiteral("--interactive") << QStringLiteral("--format")
            << QStringLiteral("csv") << QStringLiteral("--interval") << QStringLiteral("500")
            << QStringLiteral("--timeout") << QStringLiteral("1000") << QStringLiteral("--retries")
            << QString::number(size.retries);
  for (const Write &write : writes) {
    if (!write.set) arguments << QStringLiteral("--write") << write.Text();
  }
  arguments << variables;
  Program poll("vantrel-poll");
  ASSERT_TRUE(poll.Start(QStringLiteral(VANTREL_POLL_PATH), arguments, true));
  // The sets all at once, while the --write options are on their way; in both of its forms.
  QByteArray sets;
  for (const Write &write : writes) {
    if (!write.set) continue;
    sets += write.element.startsWith(QLatin1Char('M'))
                ? ("set " + write.Text() + QLatin1Char('\n')).toUtf8()
                : QStringLiteral("set %1 %2\n").arg(write.element).arg(write.value).toUtf8();
  }
  poll.Say(sets);

  // Until every write has had its outcome: bounded at 1 s a write, where the odds give 0.3 s.
  const QRegularExpression outcome(
      QStringLiteral("^((?:write|set) \\S+): (done|failed|not confirmed|not sent)$"));
  std::map<QString, QStringList> outcomes;  // by report, the outcomes said
  const auto limit =
      std::chrono::milliseconds(static_cast<long long>(writes.size()) * 1000 + 60000);
  ASSERT_TRUE(poll.Until(
      [&](const QString &line) {
        const QRegularExpressionMatch m = outcome.match(line);
        if (m.hasMatch()) outcomes[m.captured(1)] << m.captured(2);
        return outcomes.size() >= writes.size();
      },
      limit));

  // Faults off. A get sent after that has its read on the clean line, and its answer comes
  // during a scan: the scan under way may hold values read before the faults were cleared (a
  // changed data character is taken as data), every one after it is read whole from the clean
  // line.
  constexpr int kCheckedScans = 3;
  const auto scansAfter = [&poll](const QString &event, QString &said) {
    said = poll.UntilStarting(event);
    QStringList rows;
    poll.Until([&](const QString &line) {
      if (IsScanRow(line)) rows << line;
      return rows.size() > kCheckedScans;
    });
    return rows.mid(1);
  };
  sim.Say("clear\n");
  ASSERT_FALSE(sim.UntilStarting(QStringLiteral("no faults")).isEmpty());
  poll.Say(QStringLiteral("get %1\n").arg(writes.front().element).toUtf8());
  QString got;
  const QStringList cleared = scansAfter(writes.front().element + QStringLiteral(" = "), got);
  ASSERT_EQ(cleared.size(), kCheckedScans);

  // The controller stopped (it saves its memory) and started again on the same line from what it
  // saved. Nothing writes any more: that memory is final.
  const int simExit = sim.Stop();
  const QString simSaid = sim.Errors();
  ASSERT_EQ(simExit, 0) << simSaid.toStdString();
  const QJsonObject memory = ReadMemory(Path("first.json"));
  ASSERT_FALSE(memory.isEmpty());
  Program again("vantrel-sim again");
  ASSERT_FALSE(StartSim(again, {QStringLiteral("--memory"), Path("first.json"),
                                QStringLiteral("--save"), Path("final.json")})
                   .isEmpty())
      << again.Errors().toStdString();

  // Back on the line by itself: the scan under way when it came back may have missed reads
  // while it was down, the ones after it may not.
  QString reconnected;
  const QStringList restarted =
      scansAfter(QStringLiteral("vantrel-poll: reconnected to "), reconnected);
  ASSERT_EQ(restarted.size(), kCheckedScans);
  EXPECT_EQ(reconnected, QStringLiteral("vantrel-poll: reconnected to ") + LineName());
  poll.Say("quit\n");
  const int exitCode = poll.Finish(60s);
  const int againExit = again.Stop();
  const QString againSaid = again.Errors();
  EXPECT_EQ(againExit, 0) << againSaid.toStdString();

  const QStringList &lines = poll.lines();
  const auto header = std::find_if(lines.begin(), lines.end(), [](const QString &line) {
    return line.startsWith(QLatin1String("time,"));
  });
  ASSERT_NE(header, lines.end()) << poll.Tail();
  const QStringList columns = header->split(QLatin1Char(','));
  EXPECT_EQ(got, writes.front().element + QStringLiteral(" = ") +
                     QString::number(Held(memory, writes.front().element)));
  for (const auto &[after, rows] :
       {std::pair{"the faults were cleared", cleared}, std::pair{"the reconnection", restarted}}) {
    for (qsizetype r = 0; r < rows.size(); ++r) {
      const QStringList fields = rows[r].split(QLatin1Char(','));
      ASSERT_EQ(fields.size(), columns.size()) << rows[r].toStdString();
      for (qsizetype c = 1; c < columns.size(); ++c) {
        EXPECT_EQ(fields[c], QString::number(Held(memory, columns[c])))
            << columns[c].toStdString() << " in scan " << r + 2 << " after " << after;
      }
    }
  }

  // Every write reported once, with one outcome; every set queued once.
  const QString queuedSaid = QStringLiteral(": queued");
  std::map<QString, int> queued;
  for (const QString &line : lines) {
    if (line.startsWith(QLatin1String("set ")) && line.endsWith(queuedSaid)) {
      ++queued[line.chopped(queuedSaid.size())];
    }
  }
  outcomes.clear();  // counted again over the whole run, to its end
  for (const QString &line : lines) {
    const QRegularExpressionMatch m = outcome.match(line);
    if (m.hasMatch()) outcomes[m.captured(1)] << m.captured(2);
  }
  EXPECT_EQ(outcomes.size(), writes.size()) << "reports of writes never made";
  bool anyFailed = false;
  const QJsonObject saved = ReadMemory(Path("final.json"));
  for (const Write &write : writes) {
    const QStringList said = outcomes[write.Report()];
    ASSERT_EQ(said.size(), 1) << write.Report().toStdString() << ": "
                              << said.join(u',').toStdString();
    if (write.set) {
      EXPECT_EQ(queued[write.Report()], 1) << write.Report().toStdString();
    }
    const int held = Held(saved, write.element);
    if (said.front() == QLatin1String("done")) {
      EXPECT_EQ(held, write.value) << write.Report().toStdString() << ": done";
    } else {
      anyFailed = true;
      // A write whose reply was lost may have landed all the same.
      EXPECT_TRUE(held == write.value || held == write.preset)
          << write.Report().toStdString() << ": " << said.front().toStdString() << ", held "
          << held;
    }
  }
  // The memory came through the restart whole.
  EXPECT_EQ(QString::fromUtf8(QJsonDocument(saved).toJson(QJsonDocument::Compact)),
            QString::fromUtf8(QJsonDocument(memory).toJson(QJsonDocument::Compact)));

  const bool anyAbandoned = lines.filter(QStringLiteral(": request abandoned: ")).size() > 0;
  EXPECT_EQ(exitCode, anyFailed || anyAbandoned ? 1 : 0)
      << "failed writes: " << anyFailed << ", abandoned requests: " << anyAbandoned;
  EXPECT_EQ(exitCode, size.exitCode);
  // An undefined-behaviour report that does not halt the program shows only in its output.
  for (const QString &said : {simSaid, againSaid, lines.join(QLatin1Char('\n'))}) {
    EXPECT_FALSE(said.contains(QLatin1String("runtime error:"))) << said.toStdString();
  }
  // The line went down once and came back once.
  EXPECT_EQ(lines.filter(QStringLiteral("vantrel-poll: line lost: reconnecting to ")).size(), 1);
  EXPECT_EQ(lines.filter(QStringLiteral("vantrel-poll: reconnected to ")).size(), 1);
}

TEST_F(FaultSoak, OverTcp) {
  link_ = Link::Tcp;
  Soak();
}

TEST_F(FaultSoak, OverAPseudoTerminal) {
  link_ = Link::Pty;
  Soak();
}

}  // namespace
}  // namespace vantrel
