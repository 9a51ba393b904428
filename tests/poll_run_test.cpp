// vantrel-poll's run in process: the Poller, its reconnecting line and its command shell, over
// the fake line to the simulator's controller model (support/fake_line.h), with the built driver
// loaded by path through the tool's own loader. Time is the test's own: waits, timeouts and
// back-off pass at once, and are seen exactly.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "host/output.h"
#include "host/pacer.h"
#include "host/reconnecting_line.h"
#include "host/targets.h"
#include "poll/command_shell.h"
#include "poll/options.h"
#include "poll/poller.h"
#include "support/fake_line.h"
#include "support/loaded_driver.h"
#include "support/memory_stream.h"
#include "support/printers.h"

namespace vantrel::host {
namespace {

using namespace vantrel::poll;

using std::chrono::milliseconds;
using namespace std::chrono_literals;

using testing_support::Act;
using testing_support::Driver;
using testing_support::FakeController;
using testing_support::kRealLineCases;
using testing_support::LineFaults;
using testing_support::MemoryStream;
using testing_support::RealLineCase;
using testing_support::TestPacer;

class PollRun : public testing::Test {
 protected:
  PollRun() {
    settings_.scans = 1;
    settings_.interval = 500ms;
    settings_.line.timeout = 1000ms;
    settings_.line.lineName = QStringLiteral("plc:5020");
  }

  // Runs the poller over the device with the options as given on the command line (line and
  // output options aside); returns the exit status.
  int Run(const QStringList &variables, const QStringList &writes = {},
          const std::function<void(Poller &)> &before = {}) {
    const DriverApi &api = Driver();
    Options options;
    options.variables = variables;
    options.writes = writes;
    QList<Variable> resolved;
    QList<WriteRequest> queued;
    QString error;
    EXPECT_TRUE(ResolveTargets(api, options, resolved, queued, error)) << error.toStdString();
    Poller poller(api, settings_, opener_ ? opener_ : device_.Opener(), resolved, queued, output_,
                  stop_, pacer_);
    if (!poller.Open(error)) {
      ADD_FAILURE() << error.toStdString();
      return -1;
    }
    if (before) before(poller);
    const int status = poller.Run();
    stats_ = poller.stats();
    counts_ = poller.lineCounts();
    return status;
  }

  QString Out() const { return out_.Text(); }
  QString Err() const { return err_.Text(); }
  QStringList ErrLines() const { return Err().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
  QStringList OutLines() const { return Out().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
  // The values of the last CSV row, without the time.
  QString LastValues() const {
    const QStringList lines = OutLines();
    return lines.isEmpty() ? QString() : lines.last().section(QLatin1Char(','), 1);
  }

  TestPacer pacer_;
  FakeController device_{pacer_};
  ReconnectingLine::Opener opener_;  // when set, the line is opened through it
  PollSettings settings_;
  MemoryStream out_;
  MemoryStream err_;
  std::atomic<bool> stop_{false};
  Output output_{out_.file(), err_.file(), &stop_};
  PollStats stats_;
  LineCounts counts_;
};

// ---------------------------------------------------------------------------------------------
// Scans and writes

TEST_F(PollRun, ScansShowTheControllersValues) {
  device_.Set(Area::D, 100, {1234});
  device_.Set(Area::D, 101, {65535});
  device_.Set(Area::M, 202, {1});
  device_.Set(Area::TV, 3, {10000});
  device_.Set(Area::T, 5, {1});
  settings_.scans = 2;
  ASSERT_EQ(Run({QStringLiteral("D100:2"), QStringLiteral("M12A"), QStringLiteral("TV3"),
                 QStringLiteral("T5")}),
            0)
      << Err().toStdString();
  const QStringList lines = OutLines();
  ASSERT_EQ(lines.size(), 3) << Out().toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("time,D100,D101,M12A,TV3,T5"));
  EXPECT_EQ(lines[1].section(QLatin1Char(','), 1), QStringLiteral("1234,65535,1,10000,1"));
  EXPECT_EQ(lines[2].section(QLatin1Char(','), 1), QStringLiteral("1234,65535,1,10000,1"));
  EXPECT_EQ(Err(), QString());
}

TEST_F(PollRun, ScansStartAnIntervalApartHoweverLongTheyTake) {
  settings_.scans = 3;
  device_.Schedule({Act::Slow, Act::Slow, Act::Slow});
  ASSERT_EQ(Run({QStringLiteral("D0")}), 0) << Err().toStdString();
  // Scans at 0, 500 and 1000 ms, the last taking 300 ms.
  EXPECT_EQ(pacer_.Since(device_.start()), 1300ms);
  EXPECT_EQ(stats_.scans, 3);
}

// A scan that overruns its interval (a slow reply, a reconnect) is followed at the next
// interval's start: scans never come back to back, as after a reconnect they did.
TEST_F(PollRun, AScanThatOverrunsIsFollowedAtTheNextInterval) {
  settings_.scans = 3;
  settings_.interval = 200ms;
  device_.Schedule({Act::Slow});  // the first scan takes 300 ms
  ASSERT_EQ(Run({QStringLiteral("D0")}), 0) << Err().toStdString();
  // Scans at 0, 400 and 600 ms.
  EXPECT_EQ(pacer_.Since(device_.start()), 600ms);
  EXPECT_EQ(stats_.scans, 3);
}

TEST_F(PollRun, TheInterFrameDelayComesBetweenExchanges) {
  settings_.line.interFrameDelay = 50ms;
  settings_.scans = 2;
  ASSERT_EQ(Run({QStringLiteral("D0")}, {QStringLiteral("D1=5")}), 0) << Err().toStdString();
  // The write at 0, the first read at 50 ms, the second scan's read at 500 ms: the wait for the
  // scan was pause enough.
  EXPECT_EQ(device_.requests(), 3);
  EXPECT_EQ(pacer_.Since(device_.start()), 500ms);
}

TEST_F(PollRun, WritesAreDoneBeforeTheFirstScanAndReportedOnce) {
  settings_.line.blockSize = 2;  // D300=1,2,3 goes as two blocks, reported once
  ASSERT_EQ(
      Run({QStringLiteral("D200"), QStringLiteral("D300:3")},
          {QStringLiteral("D200=4321"), QStringLiteral("M12A=1"), QStringLiteral("D300=1,2,0x3")}),
      0)
      << Err().toStdString();
  EXPECT_EQ(ErrLines(), (QStringList{QStringLiteral("write D200=4321: done"),
                                     QStringLiteral("write M12A=1: done"),
                                     QStringLiteral("write D300=1,2,0x3: done")}));
  EXPECT_EQ(LastValues(), QStringLiteral("4321,1,2,3"));
  EXPECT_EQ(device_.Element(Area::M, 202), 1);
  EXPECT_EQ(device_.Element(Area::D, 302), 3);
}

// The driver's write queue holds 1024 records and drops the rest without a word: the run feeds
// it as records leave, so every write goes out and is reported once.
TEST_F(PollRun, MoreWritesThanTheDriversQueueHoldsAreAllDone) {
  QStringList writes;
  for (int i = 0; i < 1100; ++i) writes << QStringLiteral("D%1=%2").arg(i).arg(i + 1);
  writes << QStringLiteral("M0=1,0,1");  // three records of one write, reported once
  ASSERT_EQ(Run({QStringLiteral("D5")}, writes), 0) << Err().right(400).toStdString();
  const QStringList lines = ErrLines();
  ASSERT_EQ(lines.size(), 1101);
  for (int i = 0; i < 1100; ++i) {
    ASSERT_EQ(lines[i], QStringLiteral("write D%1=%2: done").arg(i).arg(i + 1));
    ASSERT_EQ(device_.Element(Area::D, i), i + 1);
  }
  EXPECT_EQ(lines.last(), QStringLiteral("write M0=1,0,1: done"));
  EXPECT_EQ(device_.Element(Area::M, 2), 1);
  EXPECT_EQ(LastValues(), QStringLiteral("6"));
}

// Writes alone, nothing to poll: the run writes, reports, and ends.
TEST_F(PollRun, WritesWithoutVariablesAreDoneAndTheRunEnds) {
  EXPECT_EQ(Run({}, {QStringLiteral("D1=5"), QStringLiteral("M12A=1")}), 0) << Err().toStdString();
  // Nothing to show: not even a header on the output stream, which may be a log appended to.
  EXPECT_EQ(Out(), QString());
  EXPECT_EQ(ErrLines(), (QStringList{QStringLiteral("write D1=5: done"),
                                     QStringLiteral("write M12A=1: done")}));
  EXPECT_EQ(device_.Element(Area::D, 1), 5);
  stop_.store(false);  // set as the run ended
  settings_.line.retries = 0;
  device_.Schedule({Act::Silent});
  EXPECT_EQ(Run({}, {QStringLiteral("D2=6")}), 1);
  EXPECT_TRUE(ErrLines().contains(
      QStringLiteral("write D2=6: not confirmed: no reply, it may have been written")))
      << Err().toStdString();
}

// The trace shows a request when it goes out, not once its reply has come or timed out: a run
// stopped while the reply is awaited still shows what was sent, and counts it.
TEST_F(PollRun, TheTraceShowsARequestAsItGoesOut) {
  settings_.line.trace = true;
  settings_.line.stats = true;
  device_.Schedule({Act::Silent});
  pacer_.onAdvance = [&] { stop_.store(true); };  // Ctrl-C while the reply is awaited
  Run({QStringLiteral("D7")});
  pacer_.onAdvance = nullptr;
  EXPECT_EQ(device_.requests(), 1);
  const QStringList lines = ErrLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
    return line.contains(QLatin1String(" -> 02 "));
  })) << Err().toStdString();
  EXPECT_TRUE(lines.contains(
      QStringLiteral("vantrel-poll: frames sent 1, good replies 0, retries 0, abandoned 0")))
      << Err().toStdString();
}

// A get typed while the run waits for its next scan goes out at once, not with that scan: it is
// answered with what the controller holds when it is asked.
TEST_F(PollRun, AGetTypedBetweenScansIsReadAtOnce) {
  device_.Set(Area::D, 7, {42});
  settings_.scans = 2;
  settings_.interval = 5000ms;
  Poller *poller = nullptr;
  long typedAt = -1;  // requests the line had when the get was typed
  long seenAfter = -1;
  pacer_.onSleep = [&] {
    if (poller == nullptr) return;
    if (typedAt < 0) {
      typedAt = device_.requests();
      EXPECT_TRUE(poller->shell().Execute(QStringLiteral("get D7")));
    } else if (seenAfter < 0) {
      seenAfter = device_.requests();
    }
  };
  ASSERT_EQ(Run({QStringLiteral("D9")}, {}, [&](Poller &p) { poller = &p; }), 0)
      << Err().toStdString();
  pacer_.onSleep = nullptr;
  EXPECT_EQ(seenAfter, typedAt + 1) << "the get's read waited for the next scan";
  EXPECT_TRUE(OutLines().contains(QStringLiteral("D7 = 42"))) << Out().toStdString();
}

// Each set is a write of its own: reported on its own (a neighbour's failure is not its), and
// sent with the scans' requests.
TEST_F(PollRun, EachSetIsReportedOnItsOwn) {
  settings_.line.retries = 0;
  device_.Schedule({Act::Silent});  // the first set's only exchange
  const int status = Run({QStringLiteral("D9")}, {}, [](Poller &poller) {
    EXPECT_TRUE(poller.shell().Execute(QStringLiteral("set D1 5")));
    EXPECT_TRUE(poller.shell().Execute(QStringLiteral("set D2=6")));
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(OutLines().mid(0, 2),
            (QStringList{QStringLiteral("set D1=5: queued"), QStringLiteral("set D2=6: queued")}));
  const QStringList err = ErrLines();
  EXPECT_TRUE(
      err.contains(QStringLiteral("set D1=5: not confirmed: no reply, it may have been written")))
      << Err().toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("set D2=6: done"))) << Err().toStdString();
  EXPECT_EQ(device_.Element(Area::D, 2), 6);
}

// A get reads from the controller, polled or not, and shows a type given with the name; one
// whose read is abandoned says why.
TEST_F(PollRun, AGetReadsFromTheControllerInItsType) {
  device_.Set(Area::D, 7, {42});
  device_.Set(Area::D, 101, {0x3FC0});  // with D100 0: 1.5 as a float, low word first
  ASSERT_EQ(Run({QStringLiteral("D9")}, {},
                [](Poller &poller) {
                  EXPECT_TRUE(poller.shell().Execute(QStringLiteral("get D7")));
                  EXPECT_TRUE(poller.shell().Execute(QStringLiteral("get D100@float32")));
                }),
            0)
      << Err().toStdString();
  EXPECT_TRUE(OutLines().contains(QStringLiteral("D7 = 42"))) << Out().toStdString();
  EXPECT_TRUE(OutLines().contains(QStringLiteral("D100 = 1.5"))) << Out().toStdString();

  stop_.store(false);
  settings_.line.retries = 0;
  device_.Schedule({Act::Silent});  // the get's read goes first
  Run({QStringLiteral("D9")}, {},
      [](Poller &poller) { EXPECT_TRUE(poller.shell().Execute(QStringLiteral("get D7 2"))); });
  EXPECT_TRUE(ErrLines().contains(QStringLiteral("vantrel-poll: get D7:2: no reply")))
      << Err().toStdString();
}

// A quit with sets still queued lets them finish before the run ends.
TEST_F(PollRun, AQuitLetsTheQueuedSetsFinish) {
  settings_.scans = 0;  // until told
  const int status = Run({QStringLiteral("D9")}, {}, [](Poller &poller) {
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(poller.shell().Execute(QStringLiteral("set D%1 %2").arg(i).arg(i + 100)));
    }
    EXPECT_TRUE(poller.shell().Execute(QStringLiteral("quit")));
  });
  EXPECT_EQ(status, 0) << Err().toStdString();
  EXPECT_EQ(ErrLines().filter(QStringLiteral(": done")).size(), 50) << Err().toStdString();
  EXPECT_EQ(device_.Element(Area::D, 49), 149);
}

// Faults of every kind, the line breaking, more writes than the driver's queue holds, sets in a
// flood and a quit with work pending: every write is reported exactly once, and every write
// reported done is in the controller's memory.
TEST_F(PollRun, AFaultSoakLosesNoWriteSilently) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int i = 0; i < 40000; ++i) {
    const int p = percent(random);
    device_.Schedule(p < 20   ? Act::Silent
                     : p < 23 ? Act::BadBcc
                     : p < 25 ? Act::Truncate
                     : p < 26 ? Act::Break
                              : Act::Answer);
  }
  settings_.line.retries = 1;
  settings_.interval = 50ms;
  settings_.line.timeoutGiven = true;
  settings_.line.timeout = 50ms;
  QStringList writes;
  for (int i = 0; i < 1500; ++i) writes << QStringLiteral("D%1=%2").arg(i).arg(i + 1);
  for (const bool quitting : {false, true}) {
    SCOPED_TRACE(quitting ? "quitting with work pending" : "until the scans are done");
    const int errFrom = static_cast<int>(Err().size());
    stop_.store(false);
    settings_.scans = quitting ? 0 : 30;
    const int first = quitting ? 5000 : 3000;
    Run({QStringLiteral("D9990:10"), QStringLiteral("M0:32")}, quitting ? QStringList{} : writes,
        [&](Poller &poller) {
          // After a quit the queued sets have a bounded time: as many as fit in it.
          const int sets = quitting ? 200 : 1500;
          for (int i = 0; i < sets; ++i) {
            poller.shell().Execute(QStringLiteral("set D%1 %2").arg(first + i).arg(i + 7));
          }
          if (quitting) poller.shell().Execute(QStringLiteral("quit"));
        });
    std::map<QString, int> reported;
    for (const QString &line : Err().mid(errFrom).split(QLatin1Char('\n'))) {
      const QRegularExpressionMatch m =
          QRegularExpression(QStringLiteral("^(write|set) (D(\\d+)=(\\d+)): (.*)$")).match(line);
      if (!m.hasMatch()) continue;
      ++reported[m.captured(2)];
      if (m.captured(5) == QLatin1String("done")) {
        EXPECT_EQ(device_.Element(Area::D, m.captured(3).toInt()), m.captured(4).toInt())
            << line.toStdString();
      } else {
        EXPECT_TRUE(m.captured(5) == QLatin1String("failed") ||
                    m.captured(5).startsWith(QLatin1String("not confirmed")) ||
                    m.captured(5).startsWith(QLatin1String("not sent")))
            << line.toStdString();
      }
    }
    EXPECT_EQ(reported.size(), quitting ? 200u : 3000u);
    for (const auto &[write, times] : reported) EXPECT_EQ(times, 1) << write.toStdString();
  }
}

TEST_F(PollRun, AWriteRetriedPastFaultsIsDone) {
  device_.Schedule({Act::BadBcc, Act::Truncate});
  ASSERT_EQ(Run({QStringLiteral("D7")}, {QStringLiteral("D7=77")}), 0) << Err().toStdString();
  EXPECT_EQ(ErrLines(), QStringList{QStringLiteral("write D7=77: done")});
  EXPECT_EQ(LastValues(), QStringLiteral("77"));
  EXPECT_EQ(device_.Element(Area::D, 7), 77);
  EXPECT_EQ(counts_.retries, 2);
}

TEST_F(PollRun, AWriteToASilentControllerFails) {
  settings_.line.retries = 1;
  device_.Schedule({Act::Silent, Act::Silent});
  EXPECT_EQ(Run({QStringLiteral("D0")}, {QStringLiteral("D1=5")}), 1);
  // The write went unanswered: the line is said not to answer, until the scan's read of D0.
  const QStringList lines = ErrLines();
  ASSERT_EQ(lines.size(), 4) << Err().toStdString();
  EXPECT_EQ(lines.mid(0, 2),
            (QStringList{
                QStringLiteral("vantrel-poll: D1: request abandoned: no reply (result 42)"),
                QStringLiteral("write D1=5: not confirmed: no reply, it may have been written")}));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("vantrel-poll: line not answering since ")))
      << lines[2].toStdString();
  EXPECT_EQ(lines[3], QStringLiteral("vantrel-poll: line answering again"));
  // The timeouts were waited for: two of them.
  EXPECT_GE(pacer_.Since(device_.start()), 2000ms);
}

// The driver puts a write into its image as it sends it, and keeps it there when the write is
// abandoned: a write to a polled element abandoned after the scan read that element must not
// show its value as read (whether the controller took it, nobody knows). Five writes go in a row
// at most, then a cyclic block: the sixth write comes after the scan's read.
TEST_F(PollRun, AWriteLostAfterTheScanReadItsElementLeavesItNotRead) {
  device_.Set(Area::D, 100, {1111});
  settings_.line.retries = 0;
  device_.Schedule(
      {Act::Answer, Act::Answer, Act::Answer, Act::Answer, Act::Answer, Act::Answer, Act::Silent});
  EXPECT_EQ(Run({QStringLiteral("D100")},
                {QStringLiteral("D0=1"), QStringLiteral("D1=1"), QStringLiteral("D2=1"),
                 QStringLiteral("D3=1"), QStringLiteral("D4=1"), QStringLiteral("D100=999")}),
            1);
  EXPECT_TRUE(ErrLines().contains(
      QStringLiteral("write D100=999: not confirmed: no reply, it may have been written")))
      << Err().toStdString();
  EXPECT_EQ(LastValues(), QString()) << Out().toStdString();  // not read: an empty field
}

TEST_F(PollRun, AbandonedReadsSayWhy) {
  settings_.line.retries = 0;
  for (const auto &[act, said] :
       {std::pair{Act::Silent, "vantrel-poll: D0: request abandoned: no reply (result 41)"},
        std::pair{Act::BadBcc, "vantrel-poll: D0: request abandoned: bad reply (result 11)"},
        std::pair{Act::Truncate,
                  "vantrel-poll: D0: request abandoned: reply of the wrong length (result 71)"}}) {
    device_.Schedule({act});
    stop_.store(false);  // the run before ended with it
    EXPECT_EQ(Run({QStringLiteral("D0")}), 1);
    EXPECT_TRUE(ErrLines().contains(QString::fromLatin1(said))) << Err().toStdString();
  }
}

TEST_F(PollRun, TheRestOfALateReplyIsNotTakenForTheNext) {
  // The first reply stops short; its rest comes 1.5 s later, past the retry's timeout too, and
  // with the start of the next reply: the rest holds no reply's first byte, so it is skipped as
  // noise and the reply after it is taken whole.
  device_.Set(Area::D, 0, {42});
  settings_.scans = 2;
  device_.Schedule({Act::Split});
  EXPECT_EQ(Run({QStringLiteral("D0")}), 0) << Err().toStdString();
  EXPECT_EQ(counts_.retries, 2);
  EXPECT_EQ(counts_.goodReplies, 2);
  EXPECT_EQ(counts_.noiseBytes, 5);  // the rest of the 9-byte reply
  EXPECT_EQ(LastValues(), QStringLiteral("42"));
}

// A reply that comes after its timeout is dropped before the next request, and the trace says
// so.
TEST_F(PollRun, WhatIsLeftOfALateReplyIsDrainedAndTraced) {
  settings_.line.trace = true;
  settings_.line.timeoutGiven = true;
  settings_.line.timeout = 200ms;
  settings_.line.interFrameDelay = 200ms;  // the late reply has come by the next request
  device_.Schedule({Act::Slow});           // 300 ms late
  ASSERT_EQ(Run({QStringLiteral("D0")}), 0) << Err().toStdString();
  EXPECT_TRUE(Err().contains(QStringLiteral(" discarded 9 bytes left on the line\n")))
      << Err().toStdString();
  EXPECT_EQ(counts_.retries, 1);
  EXPECT_EQ(counts_.goodReplies, 1);
}

// Without --timeout, each request waits as long as its own frame needs at the line's speed: a
// D block of 256 words at 9600 baud takes more than a second, and its reply is waited for.
TEST_F(PollRun, EachRequestWaitsForItsOwnReply) {
  settings_.line.blockSize = 32;  // D blocks of 256 words: a 1029-character reply
  settings_.line.timeoutGiven = false;
  settings_.line.baud = 9600;
  settings_.line.bitsPerCharacter = 10;
  device_.Set(Area::D, 255, {7});
  device_.Schedule({Act::Split});       // the second half 1.5 s after the first
  settings_.line.charTimeout = 2000ms;  // a pause that long inside a reply is the line's way
  ASSERT_EQ(Run({QStringLiteral("D0:256")}), 0) << Err().toStdString();
  EXPECT_EQ(counts_.retries, 0);
  EXPECT_TRUE(LastValues().endsWith(QStringLiteral(",7"))) << LastValues().toStdString();
}

TEST_F(PollRun, ARunStoppedBeforeItsWritesSaysSo) {
  stop_.store(true);
  EXPECT_EQ(Run({QStringLiteral("D0")}, {QStringLiteral("D1=5")}), 1);
  EXPECT_EQ(ErrLines(), QStringList{QStringLiteral("write D1=5: not sent")});
  EXPECT_EQ(OutLines(), QStringList{QStringLiteral("time,D0")});
  // Nothing of it was left in the driver for the next run.
  stop_.store(false);
  EXPECT_EQ(Run({QStringLiteral("D0")}), 0);
  EXPECT_EQ(device_.Element(Area::D, 1), 0);
}

TEST_F(PollRun, ARunWhoseOutputFailsEnds) {
  std::FILE *closed = std::fopen("/dev/null", "r");  // takes no writes
  ASSERT_NE(closed, nullptr);
  settings_.scans = 0;  // until stopped
  {
    Output failing(closed, err_.file(), &stop_);
    const DriverApi &api = Driver();
    Variable d0;
    QString error;
    ASSERT_TRUE(ParseVariable(api, QStringLiteral("D0"), d0, error));
    Poller poller(api, settings_, device_.Opener(), {d0}, {}, failing, stop_, pacer_);
    ASSERT_TRUE(poller.Open(error));
    EXPECT_EQ(poller.Run(), 0);
  }
  std::fclose(closed);
}

TEST_F(PollRun, StatsCountTheExchanges) {
  settings_.line.stats = true;
  settings_.scans = 2;
  device_.Schedule({Act::Answer, Act::Silent, Act::Slow});
  ASSERT_EQ(Run({QStringLiteral("D0")}), 0);
  EXPECT_EQ(counts_.framesSent, 3);
  EXPECT_EQ(counts_.goodReplies, 2);
  EXPECT_EQ(counts_.retries, 1);
  EXPECT_EQ(counts_.abandoned, 0);
  const QStringList lines = ErrLines();
  ASSERT_EQ(lines.size(), 6) << Err().toStdString();
  EXPECT_EQ(lines[0],
            QStringLiteral("vantrel-poll: frames sent 3, good replies 2, retries 1, abandoned 0"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("vantrel-poll: scans 2, scan time ")));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("vantrel-poll: line use ")));
  EXPECT_EQ(lines[3], QStringLiteral("vantrel-poll: skipped noise 0 bytes, echo 0 bytes"));
  // The reply that came 300 ms late is the slowest; the timed-out exchange is not timed.
  EXPECT_TRUE(lines[4].startsWith(
      QStringLiteral("vantrel-poll: reply time min 0.00 ms, mean 150.00 ms, p99 2")))
      << lines[4].toStdString();  // p99 within its histogram's 0.8%
  EXPECT_TRUE(lines[4].endsWith(QStringLiteral(" ms, max 300.00 ms over 2 replies")))
      << lines[4].toStdString();
  EXPECT_EQ(lines[5], QStringLiteral("vantrel-poll: failures: no reply 1, bad reply 0, wrong "
                                     "length 0, line down 0"));
}

TEST_F(PollRun, TraceShowsEveryFrameAndItsResult) {
  settings_.line.trace = true;
  device_.Schedule({Act::Silent});
  ASSERT_EQ(Run({QStringLiteral("D0")}), 0);
  const QStringList lines = ErrLines();
  ASSERT_EQ(lines.size(), 4) << Err().toStdString();
  const QString time = QStringLiteral(R"(\d\d:\d\d:\d\d\.\d{3})");
  const auto matches = [&](const QString &line, const QString &pattern) {
    return QRegularExpression(QLatin1Char('^') + time + pattern + QLatin1Char('$'))
        .match(line)
        .hasMatch();
  };
  const QString request =
      QStringLiteral(R"( -> 02 72 4D 30 30 30 30 30 30 30 32 34 31 03  \|\.rM0000000241\.\|)");
  EXPECT_TRUE(matches(lines[0], request)) << lines[0].toStdString();
  EXPECT_TRUE(matches(lines[1], QStringLiteral(R"( <- \(no reply\) result 0)")))
      << lines[1].toStdString();
  EXPECT_TRUE(matches(lines[2], request)) << lines[2].toStdString();
  EXPECT_TRUE(matches(
      lines[3], QStringLiteral(R"( <- 06 30 30 30 30 30 46 30 04  \|\.00000F0\.\| result 1)")))
      << lines[3].toStdString();
}

// A refused reply says why in the trace, as the simulator's trace does.
TEST_F(PollRun, TraceSaysWhyARefusedReplyWasRefused) {
  settings_.line.trace = true;
  device_.Schedule({Act::BadBcc, Act::Truncate});
  ASSERT_EQ(Run({QStringLiteral("D0")}), 0) << Err().toStdString();
  const QStringList lines = ErrLines();
  ASSERT_EQ(lines.size(), 6) << Err().toStdString();
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" result 0 (bad check)"))) << lines[1].toStdString();
  EXPECT_TRUE(lines[3].endsWith(QStringLiteral(" result 0 (length 2, expected 9)")))
      << lines[3].toStdString();
  EXPECT_TRUE(lines[5].endsWith(QStringLiteral(" result 1"))) << lines[5].toStdString();
}

// ---------------------------------------------------------------------------------------------
// A real line: replies in pieces, noise before them, the request's echo, a reply past its timeout

// Each problem alone and all of them together: every variable reads what the controller holds,
// every write reaches it exactly once, and --stats counts what was skipped.
class PollRealLine : public PollRun, public testing::WithParamInterface<RealLineCase> {};

TEST_P(PollRealLine, EveryValueIsReadAndEveryWriteDoneOnce) {
  const RealLineCase &c = GetParam();
  device_.SetLineFaults(c.faults);
  // The writes go first: the late reply is a read's (a write whose reply is lost is sent again,
  // and done again: the frames carry no sequence number).
  if (c.late) device_.Schedule({Act::Answer, Act::Answer, Act::Late});
  device_.Set(Area::D, 100, {1234});
  device_.Set(Area::D, 101, {65535});
  device_.Set(Area::TV, 3, {10000});
  device_.Set(Area::T, 5, {1});
  settings_.line.stats = true;
  settings_.line.echo = c.echoOption;
  settings_.scans = 2;
  ASSERT_EQ(Run({QStringLiteral("D100:2"), QStringLiteral("TV3"), QStringLiteral("T5"),
                 QStringLiteral("D200"), QStringLiteral("M12A")},
                {QStringLiteral("D200=4321"), QStringLiteral("M12A=1")}),
            0)
      << Err().toStdString();
  EXPECT_EQ(LastValues(), QStringLiteral("1234,65535,10000,1,4321,1"));
  EXPECT_EQ(device_.Commands('w'), 1);
  EXPECT_EQ(device_.Commands('o'), 1);
  EXPECT_EQ(device_.Element(Area::D, 200), 4321);
  // Only the late reply costs a second try.
  EXPECT_EQ(counts_.retries, c.late ? 1 : 0);
  EXPECT_EQ(counts_.framesSent, device_.requests());
  // Noise before every reply taken; the late one was dropped while the line settled.
  EXPECT_EQ(counts_.noiseBytes, c.faults.noise * counts_.goodReplies);
  // Every request's echo: 14 bytes a read, more for the writes.
  if (c.faults.echo) {
    EXPECT_GE(counts_.echoBytes, 14 * counts_.goodReplies);
  } else {
    EXPECT_EQ(counts_.echoBytes, 0);
  }
  EXPECT_TRUE(Err().contains(QStringLiteral("vantrel-poll: skipped noise %1 bytes, echo %2 bytes")
                                 .arg(counts_.noiseBytes)
                                 .arg(counts_.echoBytes)))
      << Err().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Faults, PollRealLine, testing::ValuesIn(kRealLineCases),
                         [](const testing::TestParamInfo<RealLineCase> &test) {
                           return std::string(test.param.name);
                         });

// The trace says what was skipped, in a form a script can look for.
TEST_F(PollRun, TheTraceSaysWhatWasSkipped) {
  settings_.line.trace = true;
  device_.SetLineFaults({false, 3, true});
  ASSERT_EQ(Run({QStringLiteral("D0")}), 0) << Err().toStdString();
  const QStringList lines = ErrLines();
  ASSERT_EQ(lines.size(), 4) << Err().toStdString();
  EXPECT_TRUE(lines[0].contains(QStringLiteral(" -> 02 72 4D")));
  // The echo is the request: 14 bytes.
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} skipped echo 14 bytes$"))
          .match(lines[1])
          .hasMatch())
      << lines[1].toStdString();
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" skipped noise 3 bytes")))
      << lines[2].toStdString();
  EXPECT_TRUE(lines[3].contains(QStringLiteral(" <- 06 30"))) << lines[3].toStdString();
  EXPECT_TRUE(lines[3].endsWith(QStringLiteral(" result 1"))) << lines[3].toStdString();
}

// A reply that stops short ends a quiet time after its last byte, not at the reply timeout; after
// it the line must be quiet for the settle time before the next request.
TEST_F(PollRun, AReplyThatStopsShortEndsWhenTheLineIsQuiet) {
  settings_.line.retries = 0;
  settings_.line.charTimeout = 30ms;
  settings_.scans = 2;
  device_.Schedule({Act::Truncate});
  EXPECT_EQ(Run({QStringLiteral("D0")}), 1);
  // The first exchange ends 30 ms after the cut reply, not at the 1 s timeout; the second scan,
  // 500 ms after the first, waits 100 ms for the line to settle, and its reply comes at once.
  EXPECT_EQ(pacer_.Since(device_.start()), 600ms);
  EXPECT_EQ(counts_.abandoned, 1);
  EXPECT_EQ(counts_.goodReplies, 1);
}

// A reply later than its timeout is dropped while the line settles, not taken for the next
// request's: the next read is of the next variable, and shows its own value.
TEST_F(PollRun, AReplyPastItsTimeoutIsDroppedWhileTheLineSettles) {
  settings_.line.trace = true;
  settings_.line.blockSize = 1;  // D0 and D1 in two requests
  device_.Set(Area::D, 0, {11});
  device_.Set(Area::D, 1, {22});
  device_.Schedule({Act::Late});
  ASSERT_EQ(Run({QStringLiteral("D0"), QStringLiteral("TV0")}), 0) << Err().toStdString();
  EXPECT_TRUE(Err().contains(QStringLiteral(" discarded 9 bytes left on the line\n")))
      << Err().toStdString();
  EXPECT_EQ(LastValues(), QStringLiteral("11,0"));
  EXPECT_EQ(counts_.retries, 1);
}

// ---------------------------------------------------------------------------------------------
// The line lost and reopened

TEST_F(PollRun, ALostLineIsReopenedWithBackoff) {
  device_.Set(Area::D, 0, {42});
  settings_.scans = 2;
  settings_.line.retries = 100;  // the read waits for the line
  settings_.line.trace = true;
  device_.Schedule({Act::Answer, Act::Break});
  device_.RefuseOpens(6);
  ASSERT_EQ(Run({QStringLiteral("D0")}), 0) << Err().toStdString();
  // The first open at the start; the line broke at 500 ms; then 0.2 s, twice as long each
  // time, at most 2 s.
  const std::vector<milliseconds> expected = {0ms,    700ms,  1100ms, 1900ms,
                                              3500ms, 5500ms, 7500ms, 9500ms};
  EXPECT_EQ(device_.opens(), expected);
  const QStringList lines = Err().split(QLatin1Char('\n'));
  EXPECT_EQ(
      lines.filter(QStringLiteral("vantrel-poll: line lost: reconnecting to plc:5020")).size(), 1);
  EXPECT_EQ(lines
                .filter(QStringLiteral("vantrel-poll: still down: cannot connect to plc:5020: "
                                       "Connection refused"))
                .size(),
            6);
  EXPECT_EQ(lines.filter(QStringLiteral("vantrel-poll: reconnected to plc:5020")).size(), 1);
  EXPECT_TRUE(lines.filter(QStringLiteral("(line down: not sent)")).size() > 0);
  EXPECT_EQ(LastValues(), QStringLiteral("42"));
}

TEST_F(PollRun, BackoffStartsAgainAfterEachReconnection) {
  settings_.scans = 3;
  settings_.line.retries = 100;
  device_.Schedule({Act::Break, Act::Answer, Act::Break});
  device_.RefuseOpens(0);
  ASSERT_EQ(Run({QStringLiteral("D0")}), 0) << Err().toStdString();
  // Broken at 0 and again at 600 ms: the second scan's first request, at 500 ms, waits first
  // for the line to settle (100 ms), since the reply after a failed exchange may be a late one
  // with the resent request's own reply behind it.
  const std::vector<milliseconds> expected = {0ms, 200ms, 800ms};
  EXPECT_EQ(device_.opens(), expected);
}

// A line refused as busy is said once, not as a line lost and reconnected at every attempt;
// the first reply after it says the line is there.
TEST_F(PollRun, ABusyLineIsSaidOnce) {
  settings_.line.retries = 100;
  device_.Schedule({Act::Busy, Act::Busy, Act::Busy});
  ASSERT_EQ(Run({QStringLiteral("D0")}), 0) << Err().toStdString();
  EXPECT_EQ(ErrLines(),
            (QStringList{QStringLiteral("vantrel-poll: plc:5020 refused the line: busy: it serves "
                                        "another client; trying again"),
                         QStringLiteral("vantrel-poll: connected to plc:5020")}));
}

// A busy server may close a later connection before its "busy" is read (the request's send
// finds the socket closed): that is the same refusal, not a line lost and reconnected, and the
// requests that could not go out are not blamed on a missing reply.
TEST_F(PollRun, ABusyLineClosingUnheardIsNotSaidLost) {
  settings_.line.retries = 100;
  device_.Schedule({Act::Busy, Act::Break, Act::Break, Act::Busy, Act::Break});
  ASSERT_EQ(Run({QStringLiteral("D0")}), 0) << Err().toStdString();
  EXPECT_EQ(ErrLines(),
            (QStringList{QStringLiteral("vantrel-poll: plc:5020 refused the line: busy: it serves "
                                        "another client; trying again"),
                         QStringLiteral("vantrel-poll: connected to plc:5020")}));
}

// A write given up after its request went out may have been made, only its acknowledgement is
// missing: it is not confirmed, saying why; "failed" only when it never went out. Either way the
// run's status says something went wrong.
TEST_F(PollRun, AWriteFailsOnlyWhenItCannotHaveBeenTaken) {
  struct Case {
    const char *name;
    Act act;
    const char *outcome;
  };
  for (const Case &c : {
           Case{"replies refused", Act::BadBcc,
                "not confirmed: bad reply, it may have been written"},
           Case{"no reply", Act::Silent, "not confirmed: no reply, it may have been written"},
       }) {
    SCOPED_TRACE(c.name);
    settings_.line.retries = 1;
    device_.Schedule({c.act, c.act});
    stop_.store(false);
    const auto errFrom = Err().size();
    // Nothing to poll: the write is what goes on the line.
    EXPECT_EQ(Run({}, {QStringLiteral("D1=5")}), 1);
    EXPECT_TRUE(Err()
                    .mid(errFrom)
                    .split(u'\n', Qt::SkipEmptyParts)
                    .contains(QStringLiteral("write D1=5: ") + QLatin1String(c.outcome)))
        << Err().mid(errFrom).toStdString();
  }
}

TEST_F(PollRun, RequestsFailWhileTheLineIsDown) {
  settings_.line.retries = 1;
  device_.Schedule({Act::Break});
  device_.RefuseOpens(1000);
  EXPECT_EQ(Run({QStringLiteral("D0")}, {QStringLiteral("D1=5")}), 1);
  const QStringList lines = ErrLines();
  EXPECT_EQ(lines.value(0), QStringLiteral("vantrel-poll: line lost: reconnecting to plc:5020"));
  // The line broke as the write went out: whether the controller took it, nobody knows.
  EXPECT_TRUE(lines.contains(
      QStringLiteral("write D1=5: not confirmed: no reply, it may have been written")))
      << Err().toStdString();
  // The failed exchanges are paced by the attempts: the write's two at 200 and 600 ms.
  EXPECT_EQ(device_.opens().at(2), 600ms);
}

// ---------------------------------------------------------------------------------------------
// A line that does not answer, or is lost

// Three variables, a block each, shown as JSON so that each value says why it was not read.
class PollLineHealth : public PollRun {
 protected:
  PollLineHealth() {
    settings_.format = OutputFormat::Json;
    settings_.line.retries = 2;
    device_.Set(Area::D, 0, {10, 11});
    device_.Set(Area::D, 100, {20, 21});
    device_.Set(Area::D, 200, {30, 31});
  }
  int RunBlocks(const std::function<void(Poller &)> &before = {}) {
    return Run({QStringLiteral("D0:2"), QStringLiteral("D100:2"), QStringLiteral("D200:2")}, {},
               before);
  }
  // The scans shown, in order.
  std::vector<QJsonObject> Scans() const {
    std::vector<QJsonObject> scans;
    for (const QString &line : OutLines()) {
      if (line.startsWith(QLatin1Char('{'))) {
        scans.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
      }
    }
    return scans;
  }
  // A scan without any value, each saying why.
  static void ExpectNothingRead(const QJsonObject &scan, const QString &reason) {
    const QJsonObject values = scan.value(QStringLiteral("values")).toObject();
    const QJsonObject errors = scan.value(QStringLiteral("errors")).toObject();
    ASSERT_EQ(values.size(), 6);
    for (const QString &name : values.keys()) {
      EXPECT_TRUE(values.value(name).isNull()) << name.toStdString();
      EXPECT_EQ(errors.value(name).toString(), reason) << name.toStdString();
    }
  }
  static void ExpectAllRead(const QJsonObject &scan) {
    EXPECT_EQ(
        QJsonDocument(scan.value(QStringLiteral("values")).toObject()).toJson(),
        QJsonDocument(
            QJsonObject{
                {"D0", 10}, {"D1", 11}, {"D100", 20}, {"D101", 21}, {"D200", 30}, {"D201", 31}})
            .toJson());
    EXPECT_FALSE(scan.contains(QStringLiteral("errors")));
  }
  // The block each of the first runs of tries requests asked for, each run of one block.
  std::vector<QString> BlocksTried(std::size_t tries, std::size_t runs) const {
    const std::vector<QString> asked = device_.arrivals();
    std::vector<QString> blocks;
    for (std::size_t i = 0; i + tries <= asked.size() && blocks.size() < runs; i += tries) {
      for (std::size_t k = 1; k < tries; ++k) {
        EXPECT_EQ(asked[i + k], asked[i]) << "request " << i + k + 1;
      }
      blocks.push_back(asked[i]);
    }
    return blocks;
  }
};

// The controller silent: a scan asks it with one block (its tries), and is shown at once with
// every value not read for the line; so is the next scan, with the next block; once it answers
// the values are back. The outage is dated from its first unanswered request.
TEST_F(PollLineHealth, ASilentControllerIsAskedOneBlockAScan) {
  settings_.scans = 3;
  settings_.line.trace = true;
  device_.Schedule({Act::Silent, Act::Silent, Act::Silent, Act::Silent, Act::Silent, Act::Silent});
  EXPECT_EQ(RunBlocks(), 1);
  const std::vector<QJsonObject> scans = Scans();
  ASSERT_EQ(scans.size(), 3u) << Out().toStdString();
  ExpectNothingRead(scans[0], QStringLiteral("line not answering"));
  ExpectNothingRead(scans[1], QStringLiteral("line not answering"));
  ExpectAllRead(scans[2]);
  // Three tries of one block, three of another, then the three blocks read well.
  EXPECT_EQ(device_.requests(), 9);
  const std::vector<QString> probed = BlocksTried(3, 2);
  ASSERT_EQ(probed.size(), 2u);
  EXPECT_NE(probed[0], probed[1]);
  const std::vector<QString> asked = device_.arrivals();
  const std::set<QString> last(asked.begin() + 6, asked.end());
  EXPECT_EQ(last, (std::set<QString>{QStringLiteral("r D0 x2"), QStringLiteral("r D100 x2"),
                                     QStringLiteral("r D200 x2")}));

  // Said once each, in order; dated when the first request went unanswered.
  const QStringList lines = ErrLines();
  const QStringList since = lines.filter(QStringLiteral("vantrel-poll: line not answering since "));
  ASSERT_EQ(since.size(), 1) << Err().toStdString();
  ASSERT_EQ(lines.filter(QStringLiteral("vantrel-poll: line answering again")).size(), 1);
  EXPECT_LT(lines.indexOf(since[0]), lines.indexOf(QStringLiteral("vantrel-poll: line answering "
                                                                  "again")));
  const QStringList unanswered = lines.filter(QStringLiteral(" <- (no reply) result 0"));
  ASSERT_GE(unanswered.size(), 2) << Err().toStdString();
  const QString firstTime = unanswered[0].section(QLatin1Char(' '), 0, 0);
  EXPECT_NE(firstTime, unanswered[1].section(QLatin1Char(' '), 0, 0));
  EXPECT_EQ(since[0], QStringLiteral("vantrel-poll: line not answering since %1: nothing it holds "
                                     "is shown as read until it answers")
                          .arg(firstTime));
}

// The link broken and not reopened for a while: the scan is shown at once with every value not
// read for the lost line, its block given up on the line that is down, no other block tried; the
// next scan, on the new link, reads them all.
TEST_F(PollLineHealth, ALostLineShowsTheScanAsLost) {
  settings_.scans = 2;
  device_.Schedule({Act::Break});
  device_.RefuseOpens(2);  // at the block's second and third tries
  EXPECT_EQ(RunBlocks(), 1);
  const std::vector<QJsonObject> scans = Scans();
  ASSERT_EQ(scans.size(), 2u) << Out().toStdString();
  ExpectNothingRead(scans[0], QStringLiteral("line lost"));
  ExpectAllRead(scans[1]);
  EXPECT_EQ(device_.requests(), 4);  // the break, then the three blocks on the new link
  EXPECT_EQ(device_.opens().size(), 4u);
  const QStringList lines = ErrLines();
  EXPECT_TRUE(lines.contains(QStringLiteral("vantrel-poll: line lost: reconnecting to plc:5020")))
      << Err().toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("vantrel-poll: reconnected to plc:5020")))
      << Err().toStdString();
  EXPECT_TRUE(lines.filter(QStringLiteral("line not answering")).isEmpty()) << Err().toStdString();
}

// A set and a get typed while the line does not answer are answered at once, and never go on
// the line: the scan's block is the only thing asked.
struct RefusedCase {
  const char *name;
  int retries;
  long typedDuring;  // the second scan's try (from 1) during which they are typed
  friend void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }
};

class PollRefusedWhileNotAnswering : public PollLineHealth,
                                     public testing::WithParamInterface<RefusedCase> {
 protected:
  void RunTypingDuringTheSecondScan() {
    const RefusedCase &c = GetParam();
    settings_.scans = 2;
    settings_.line.retries = c.retries;
    const long tries = c.retries + 1;
    // Silent throughout: a block tried beyond the first in a scan costs its timeouts too.
    for (long i = 0; i < 3 * tries; ++i) device_.Schedule(Act::Silent);
    device_.HoldAfter(tries + c.typedDuring - 1);
    // Typed while that try waits at the door, on a thread of their own as a person's are.
    std::thread typist;
    EXPECT_EQ(RunBlocks([&](Poller &poller) {
                typist = std::thread([this, shell = &poller.shell()] {
                  EXPECT_TRUE(device_.WaitHeld());
                  shell->Execute(QStringLiteral("set D50 5"));
                  shell->Execute(QStringLiteral("get D7"));
                  device_.LetAllThrough();
                });
              }),
              1);
    if (typist.joinable()) typist.join();
    tries_ = tries;
  }
  void ExpectRefusedWithoutARequest() {
    const QStringList lines = ErrLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("set D50=5: not sent: line not answering")))
        << Err().toStdString();
    EXPECT_TRUE(
        lines.contains(QStringLiteral("vantrel-poll: get D7: not sent: line not answering")))
        << Err().toStdString();
    EXPECT_EQ(device_.Commands('w'), 0);
    EXPECT_EQ(device_.Element(Area::D, 50), 0);
    // Each scan one block's tries, the set and get none.
    EXPECT_EQ(device_.requests(), 2 * tries_);
    EXPECT_EQ(BlocksTried(static_cast<std::size_t>(tries_), 2).size(), 2u);
    const std::vector<QJsonObject> scans = Scans();
    ASSERT_EQ(scans.size(), 2u) << Out().toStdString();
    ExpectNothingRead(scans[1], QStringLiteral("line not answering"));
  }
  long tries_ = 0;
};

TEST_P(PollRefusedWhileNotAnswering, AreAnsweredNotSentWithoutARequest) {
  RunTypingDuringTheSecondScan();
  ExpectRefusedWithoutARequest();
}

INSTANTIATE_TEST_SUITE_P(Typed, PollRefusedWhileNotAnswering,
                         testing::Values(RefusedCase{"DuringTheFirstOfThreeTries", 2, 1},
                                         RefusedCase{"DuringTheSecondOfThreeTries", 2, 2}),
                         [](const testing::TestParamInfo<RefusedCase> &p) {
                           return std::string(p.param.name);
                         });

// Typed during the block's last try, they are refused only at a step of their own after it, and
// that step sends the driver's next frame as well: one more request, and its timeout, in the
// scan. Disabled until Poller::Scan (and its wait between scans) no longer steps a line that is
// not up for writes that the step's BeforeStep only refuses.
class PollRefusedDuringTheLastTry : public PollRefusedWhileNotAnswering {};

TEST_P(PollRefusedDuringTheLastTry, AreAnsweredNotSentWithoutARequest) {
  RunTypingDuringTheSecondScan();
  ExpectRefusedWithoutARequest();
}

INSTANTIATE_TEST_SUITE_P(Typed, PollRefusedDuringTheLastTry,
                         testing::Values(RefusedCase{"DuringTheLastOfThreeTries", 2, 3},
                                         RefusedCase{"DuringTheOnlyTry", 0, 1}),
                         [](const testing::TestParamInfo<RefusedCase> &p) {
                           return std::string(p.param.name);
                         });

// A set and a get typed while the line is lost (while it is reopened) are answered at once with
// the line's reason.
TEST_F(PollLineHealth, ASetAndAGetWhileTheLineIsLostAreNotSent) {
  settings_.scans = 1;
  device_.Schedule({Act::Break});
  device_.RefuseOpens(1000);
  Poller *running = nullptr;
  int opens = 0;
  opener_ = [&, open = device_.Opener()](QString &error) {
    // The first reopening after the break: the line is lost.
    if (++opens == 2) {
      running->shell().Execute(QStringLiteral("set D50 5"));
      running->shell().Execute(QStringLiteral("get D7"));
    }
    return open(error);
  };
  EXPECT_EQ(RunBlocks([&](Poller &poller) { running = &poller; }), 1);
  const QStringList lines = ErrLines();
  EXPECT_TRUE(lines.contains(QStringLiteral("set D50=5: not sent: line lost")))
      << Err().toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("vantrel-poll: get D7: not sent: line lost")))
      << Err().toStdString();
  EXPECT_EQ(device_.requests(), 1);  // the break
  const std::vector<QJsonObject> scans = Scans();
  ASSERT_EQ(scans.size(), 1u) << Out().toStdString();
  ExpectNothingRead(scans[0], QStringLiteral("line lost"));
}

// Writes of --write not yet in the driver when the line stops answering are not sent: those in
// its queue (it holds 1024 records) go on the line with their tries, the rest are answered at
// once.
TEST_F(PollLineHealth, WritesNotYetInTheDriverAreNotSentWhileTheLineDoesNotAnswer) {
  settings_.line.retries = 0;
  // Every request unanswered: the writes, and the scan's reads between them.
  for (int i = 0; i < 2000; ++i) device_.Schedule(Act::Silent);
  QStringList writes;
  for (int i = 0; i < 1030; ++i) writes << QStringLiteral("D%1=%2").arg(1000 + i).arg(i + 1);
  EXPECT_EQ(Run({QStringLiteral("D0")}, writes), 1);
  const QStringList lines = ErrLines();
  const QString failed = QStringLiteral("not confirmed: no reply, it may have been written");
  const QString notSent = QStringLiteral("not sent: line not answering");
  for (int i = 0; i < 1030; ++i) {
    const QString write = QStringLiteral("write D%1=%2: ").arg(1000 + i).arg(i + 1);
    const bool queued = i < vantrel::kMaxQueueEntries;
    const QString outcome = queued ? failed : notSent;
    ASSERT_TRUE(lines.contains(write + outcome)) << write.toStdString() << outcome.toStdString();
  }
  EXPECT_EQ(device_.Commands('w'), vantrel::kMaxQueueEntries);
}

// A block given up marks its own elements with why, in the driver's units: bits by their word,
// contacts by their byte, words by themselves; the elements of the blocks beside it, in the same
// area or one of a like name, are read.
struct BlockStatusCase {
  const char *name;
  std::vector<const char *> variables;
  int blockSize;
  const char *first;  // the block the driver asks for first (the simulator's words): refused
  std::vector<const char *> refused;
  friend void PrintTo(const BlockStatusCase &c, std::ostream *os) { *os << c.name; }
};

const BlockStatusCase kBlockStatusCases[] = {
    {"bits_at_a_words_edge",
     {"M08:16"},
     1,
     "r M0 x1",
     {"M08", "M09", "M0A", "M0B", "M0C", "M0D", "M0E", "M0F"}},
    {"contacts_at_a_bytes_edge", {"T4:24"}, 1, "r T0 x2", {"T4", "T5", "T6", "T7"}},
    {"an_area_in_two_blocks", {"D0:2", "D100:2"}, 32, "r D0 x2", {"D0", "D1"}},
    {"T_beside_TV", {"T0:2", "TV0:2"}, 32, "r T0 x1", {"T0", "T1"}},
};

class PollBlockStatus : public PollLineHealth,
                        public testing::WithParamInterface<BlockStatusCase> {};

TEST_P(PollBlockStatus, AGivenUpBlockMarksItsOwnElements) {
  const BlockStatusCase &c = GetParam();
  settings_.line.retries = 0;
  settings_.line.blockSize = c.blockSize;
  device_.Schedule({Act::BadBcc});
  QStringList variables;
  for (const char *v : c.variables) variables << QString::fromLatin1(v);
  EXPECT_EQ(Run(variables), 1);
  const std::vector<QString> asked = device_.arrivals();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], QString::fromLatin1(c.first));
  const std::vector<QJsonObject> scans = Scans();
  ASSERT_EQ(scans.size(), 1u) << Out().toStdString();
  const QJsonObject values = scans[0].value(QStringLiteral("values")).toObject();
  const QJsonObject errors = scans[0].value(QStringLiteral("errors")).toObject();
  QStringList refused;
  for (const char *name : c.refused) refused << QString::fromLatin1(name);
  refused.sort();
  EXPECT_EQ(errors.keys(), refused) << Out().toStdString();
  for (const QString &name : values.keys()) {
    if (refused.contains(name)) {
      EXPECT_EQ(errors.value(name).toString(), QStringLiteral("bad reply")) << name.toStdString();
    } else {
      EXPECT_FALSE(values.value(name).isNull()) << name.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, PollBlockStatus, testing::ValuesIn(kBlockStatusCases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(PollLine, AnUnopenableLineIsSaidOnce) {
  TestPacer pacer;
  MemoryStream out;
  MemoryStream err;
  Output output(out.file(), err.file());
  std::atomic<bool> stop{false};
  const auto refuse = [](const char *why) {
    return [why](QString &error) -> std::unique_ptr<Transport> {
      error = QString::fromLatin1(why);
      return nullptr;
    };
  };
  QString error;
  ReconnectingLine tcp(refuse("cannot connect to plc:5020: Connection refused"),
                       QStringLiteral("plc:5020"), pacer, output, stop, false);
  EXPECT_FALSE(tcp.Open(error));
  EXPECT_EQ(error, QStringLiteral("cannot open plc:5020 (cannot connect to plc:5020: Connection "
                                  "refused)"));
  ReconnectingLine serial(refuse("cannot open /dev/ttyS9: No such file or directory"),
                          QStringLiteral("/dev/ttyS9"), pacer, output, stop, false);
  EXPECT_FALSE(serial.Open(error));
  EXPECT_EQ(error, QStringLiteral("cannot open /dev/ttyS9: No such file or directory"));
}

// ---------------------------------------------------------------------------------------------
// What is checked before a run

TEST(PollTargets, BadVariablesTagsAndWritesAreRefusedWithTheDriversWords) {
  struct Case {
    QStringList variables;
    QList<Tag> tags;
    QStringList writes;
    const char *said;
  };
  for (const Case &c : {
           Case{{QStringLiteral("D99999")}, {}, {}, "D99999: Address Format:dddd, range:0~9999"},
           Case{{QStringLiteral("M256F")}, {}, {}, "M256F: Address Format:dddh, range:0~255f"},
           Case{{QStringLiteral("X5")},
                {},
                {},
                "X5: Didn't have this register! (the areas: words D, TV, CV; bits P, M, K, L, F; "
                "contacts T, C)"},
           Case{{QStringLiteral("D100:0")}, {}, {}, "D100:0: the count must be a positive number"},
           Case{{QStringLiteral("D100:")}, {}, {}, "D100:: the count must be a positive number"},
           Case{
               {QStringLiteral("D9999:2")},
               {},
               {},
               "D9999:2: the count runs past the end of D: from D9999, 1 word fits (D9999), not 2"},
           Case{{},
                {Tag{QStringLiteral("ok"), QStringLiteral("D1"), 1, QStringLiteral("line 1")},
                 Tag{QStringLiteral("bad"), QStringLiteral("X1"), 1, QStringLiteral("line 2")}},
                {},
                "tags.csv: line 2: X1: Didn't have this register! (the areas: words D, TV, CV; "
                "bits P, M, K, L, F; contacts T, C)"},
           Case{{},
                {Tag{QString(), QStringLiteral("D9999"), 2, QStringLiteral("entry 1")}},
                {},
                "tags.csv: entry 1: D9999: the count runs past the end of D: from D9999, 1 word "
                "fits (D9999), not 2"},
           Case{{QStringLiteral("D0")},
                {},
                {QStringLiteral("D1=x")},
                "--write D1=x: x: a word takes a number from -32768 to 65535 (decimal, or hex "
                "after 0x)"},
           Case{{QStringLiteral("D0")},
                {},
                {QStringLiteral("D1=65536")},
                "--write D1=65536: 65536: a word takes a number from -32768 to 65535 (decimal, "
                "or hex after 0x)"},
           Case{{QStringLiteral("D0")},
                {},
                {QStringLiteral("M0=1,2")},
                "--write M0=1,2: 2: a bit takes 0 or 1"},
           Case{{QStringLiteral("D0")},
                {},
                {QStringLiteral("D1")},
                "--write D1: expected NAME=V[,V...], as D100=1234 or M12A=1"},
           Case{{QStringLiteral("D0")},
                {},
                {QStringLiteral("D9999=1,2")},
                "--write D9999=1,2: the count runs past the end of D: from D9999, 1 word fits "
                "(D9999), not 2"},
       }) {
    Options options;
    options.variables = c.variables;
    options.tags = c.tags;
    options.tagFile = QStringLiteral("tags.csv");
    options.writes = c.writes;
    QList<Variable> variables;
    QList<WriteRequest> writes;
    QString error;
    EXPECT_FALSE(ResolveTargets(Driver(), options, variables, writes, error)) << c.said;
    EXPECT_EQ(error, QString::fromUtf8(c.said));
  }
}

TEST(PollTargets, TagsNameTheirColumns) {
  Options options;
  options.variables = QStringList{QStringLiteral("D5")};
  options.tags = {Tag{QStringLiteral("speed"), QStringLiteral("D10"), 1, QStringLiteral("line 1")},
                  Tag{QStringLiteral("lamps"), QStringLiteral("M0"), 2, QStringLiteral("line 2")}};
  QList<Variable> variables;
  QList<WriteRequest> writes;
  QString error;
  ASSERT_TRUE(ResolveTargets(Driver(), options, variables, writes, error)) << error.toStdString();
  ASSERT_EQ(variables.size(), 3);
  EXPECT_EQ(variables[0].ColumnName(0), QStringLiteral("D5"));
  EXPECT_EQ(variables[1].ColumnName(0), QStringLiteral("speed"));
  EXPECT_EQ(variables[2].ColumnName(1), QStringLiteral("lamps[1]"));
  EXPECT_EQ(variables[2].ElementText(1), QStringLiteral("M01"));
}

// ---------------------------------------------------------------------------------------------
// Interactive commands

class PollShell : public testing::Test {
 protected:
  QString Out() {
    output_.Flush();
    return out_.Text();
  }
  QString Err() {
    output_.Flush();
    return err_.Text();
  }

  MemoryStream out_;
  MemoryStream err_;
  Output output_{out_.file(), err_.file()};
  std::atomic<bool> stop_{false};
  WriteQueue writes_{Driver(), output_};
  CommandShell shell_{Driver(), 0, ValueType::Uint16, output_, stop_, writes_};
};

TEST_F(PollShell, BadCommandsAreAnsweredAndPollingGoesOn) {
  for (const auto &[command, said] : {
           std::pair{"get", "vantrel-poll: get NAME [COUNT], as get D100 4"},
           std::pair{"get D1 2 3", "vantrel-poll: get NAME [COUNT], as get D100 4"},
           std::pair{"get X1",
                     "vantrel-poll: get: X1: Didn't have this register! (the areas: words D, TV, "
                     "CV; bits P, M, K, L, F; contacts T, C)"},
           std::pair{"get D1 0", "vantrel-poll: get: D1:0: the count must be a positive number"},
           std::pair{"set D1", "vantrel-poll: set NAME V[,V...], as set D100 1234 or set M12A 1"},
           std::pair{"set D1 x",
                     "vantrel-poll: set D1=x: x: a word takes a number from -32768 "
                     "to 65535 (decimal, or hex after 0x)"},
           std::pair{"quit now", "vantrel-poll: quit takes nothing more"},
           std::pair{"jump",
                     "vantrel-poll: unknown command: jump (get NAME [COUNT], set NAME "
                     "V[,V...], quit)"},
       }) {
    EXPECT_TRUE(shell_.Execute(QString::fromUtf8(command))) << command;
    EXPECT_TRUE(Err().endsWith(QString::fromUtf8(said) + QLatin1Char('\n'))) << command << "\n"
                                                                             << Err().toStdString();
  }
  EXPECT_TRUE(shell_.Execute(QStringLiteral("   ")));
  EXPECT_FALSE(stop_.load());
  EXPECT_EQ(Out(), QString());
}

// A first quit lets the queued sets finish and takes no more; a second stops the run at once.
TEST_F(PollShell, AFirstQuitEndsTheRunAfterItsSetsASecondAtOnce) {
  EXPECT_TRUE(shell_.Execute(QStringLiteral("set D100 7")));
  EXPECT_TRUE(shell_.Execute(QStringLiteral(" quit ")));
  EXPECT_TRUE(shell_.Quitting());
  EXPECT_FALSE(stop_.load());
  EXPECT_TRUE(writes_.Pending());
  EXPECT_TRUE(shell_.Execute(QStringLiteral("set D101 8")));
  EXPECT_TRUE(shell_.Execute(QStringLiteral("get D101")));
  EXPECT_FALSE(shell_.Execute(QStringLiteral("quit")));
  EXPECT_TRUE(stop_.load());
  EXPECT_EQ(Out(), QStringLiteral("set D100=7: queued\n"));
  EXPECT_EQ(Err(), QStringLiteral("vantrel-poll: set D101=8: refused: the run is ending\n"
                                  "vantrel-poll: get D101: refused: the run is ending\n"));
  writes_.Abandon();
  EXPECT_TRUE(Err().endsWith(QStringLiteral("set D100=7: not sent\n"))) << Err().toStdString();
  EXPECT_EQ(writes_.failed(), 1);
}

TEST_F(PollShell, HelpListsTheCommands) {
  EXPECT_TRUE(shell_.Execute(QStringLiteral("help")));
  EXPECT_EQ(Out(), QStringLiteral("get NAME [COUNT]   read values from the controller\n"
                                  "set NAME V[,V...]  write values to the controller\n"
                                  "quit               end the run once the queued sets are "
                                  "done; again: at once\n"));
}

// "set D100 7,8" as typed, and "set D100=7,8" as the reports write it.
TEST_F(PollShell, ASetIsQueuedInEitherForm) {
  EXPECT_TRUE(shell_.Execute(QStringLiteral("set D100 7,8")));
  EXPECT_TRUE(shell_.Execute(QStringLiteral("set D100=7,8")));
  EXPECT_TRUE(shell_.Execute(QStringLiteral("set D100=7 8")));
  EXPECT_EQ(Out(), QStringLiteral("set D100=7,8: queued\nset D100=7,8: queued\n"));
  EXPECT_EQ(Err(),
            QStringLiteral("vantrel-poll: set NAME V[,V...], as set D100 1234 or set M12A 1\n"));
  EXPECT_TRUE(writes_.Pending());
}

TEST_F(PollShell, EndOfInputEndsTheCommandsAfterTheLastLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const char input[] = "help\njump";  // the last line without its end
  ASSERT_EQ(::write(fds[1], input, sizeof input - 1), static_cast<ssize_t>(sizeof input - 1));
  ::close(fds[1]);
  shell_.Serve(fds[0]);
  ::close(fds[0]);
  EXPECT_TRUE(shell_.Quitting());
  EXPECT_TRUE(Out().startsWith(QStringLiteral("get NAME [COUNT]")));
  EXPECT_TRUE(Err().startsWith(QStringLiteral("vantrel-poll: unknown command: jump")));
}

// The interactive run as a person has it: commands on a second thread while the scans go on.
TEST(PollInteractive, SetThenGetWhilePolling) {
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  std::FILE *out = ::fdopen(output[1], "w");
  MemoryStream err;
  Pacer pacer;  // the run's own time: the commands come while it polls
  TestPacer lineTime;
  FakeController device(lineTime);
  std::atomic<bool> stop{false};
  PollSettings settings;
  settings.interval = 20ms;
  settings.interactive = true;
  settings.inputFd = input[0];
  settings.line.lineName = QStringLiteral("plc:5020");
  int status = -1;
  std::thread run;
  {
    Output sink(out, err.file(), &stop);
    Variable d100;
    QString error;
    ASSERT_TRUE(ParseVariable(Driver(), QStringLiteral("D100:2"), d100, error));
    Poller poller(Driver(), settings, device.Opener(), {d100}, {}, sink, stop, pacer);
    ASSERT_TRUE(poller.Open(error));
    run = std::thread([&] { status = poller.Run(); });

    // Reads the output until a line says what is wanted (bounded: a fault must not hang).
    QByteArray seen;
    const auto waitFor = [&](const QByteArray &wanted) {
      char buffer[4096];
      while (!seen.contains(wanted)) {
        pollfd pfd{output[0], POLLIN, 0};
        if (::poll(&pfd, 1, 30000) <= 0) return false;
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<int>(n));
      }
      return true;
    };
    const auto say = [&](const char *line) {
      ASSERT_EQ(::write(input[1], line, std::strlen(line)),
                static_cast<ssize_t>(std::strlen(line)));
    };
    ASSERT_TRUE(waitFor(",0,0\n")) << seen.toStdString();
    say("set D100 7,8\n");
    EXPECT_TRUE(waitFor("set D100=7,8: queued\n")) << seen.toStdString();
    EXPECT_TRUE(waitFor(",7,8\n")) << seen.toStdString();
    say("get D100 2\n");
    EXPECT_TRUE(waitFor("D100 = 7 8\n")) << seen.toStdString();
    say("quit\n");
    // Keep reading, so that the writer is never held up by a full pipe.
    std::thread drain([&] {
      char buffer[4096];
      while (::read(output[0], buffer, sizeof buffer) > 0) {
      }
    });
    run.join();
    sink.Flush();
    std::fclose(out);
    drain.join();
  }
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(err.Text().contains(QStringLiteral("set D100=7,8: done\n")))
      << err.Text().toStdString();
  EXPECT_EQ(device.Element(Area::D, 101), 8);
  ::close(input[0]);
  ::close(input[1]);
  ::close(output[0]);
}

// ---------------------------------------------------------------------------------------------
// Typed writes and writes to a tag

struct TypedWriteCase {
  const char *name;
  WordOrder order;  // --word-order
  const char *write;
  int first;               // the D word written first
  std::vector<int> words;  // from it on
};

// A typed write or a tag's lands as the words a read of it shows: a 32-bit value in the run's
// word order, a tag's value divided by the tag's scale. The words alone are written as before.
class PollRunTypedWrite : public PollRun, public testing::WithParamInterface<TypedWriteCase> {};

TEST_P(PollRunTypedWrite, LandsAsTheWordsAReadShows) {
  const TypedWriteCase &c = GetParam();
  const DriverApi &api = Driver();
  Options options;
  options.writes = QStringList{QString::fromUtf8(c.write)};
  options.types.order = c.order;
  options.tagFile = QStringLiteral("tags.json");
  options.tags = {
      Tag{QStringLiteral("speed"), QStringLiteral("D920"), 1, QStringLiteral("entry 1"),
          DataType::Float32, 0.5},
      Tag{QStringLiteral("level"), QStringLiteral("D930"), 1, QStringLiteral("entry 2"),
          DataType::Int16, 0.1},
      Tag{QStringLiteral("total"), QStringLiteral("D940"), 2, QStringLiteral("entry 3"),
          DataType::Int32, std::nullopt},
  };
  QList<Variable> resolved;
  QList<WriteRequest> queued;
  QString error;
  ASSERT_TRUE(ResolveTargets(api, options, resolved, queued, error)) << error.toStdString();
  Poller poller(api, settings_, device_.Opener(), resolved, queued, output_, stop_, pacer_);
  ASSERT_TRUE(poller.Open(error)) << error.toStdString();
  ASSERT_EQ(poller.Run(), 0) << Err().toStdString();
  EXPECT_EQ(ErrLines(), QStringList{QStringLiteral("write %1: done").arg(c.write)});
  EXPECT_EQ(device_.Elements(Area::D, c.first, static_cast<int>(c.words.size())), c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, PollRunTypedWrite,
    testing::Values(
        TypedWriteCase{"Float32", WordOrder::LowFirst, "D900@float32=1.5", 900, {0x0000, 0x3FC0}},
        TypedWriteCase{
            "Float32HighFirst", WordOrder::HighFirst, "D900@float32=1.5", 900, {0x3FC0, 0x0000}},
        TypedWriteCase{"Int32s",
                       WordOrder::LowFirst,
                       "D910@int32=-2,0x10000",
                       910,
                       {0xFFFE, 0xFFFF, 0x0000, 0x0001}},
        TypedWriteCase{"Int16", WordOrder::LowFirst, "D915@int16=-3", 915, {0xFFFD}},
        // 3 / 0.5 is 6.0f: 0x40C00000.
        TypedWriteCase{"ScaledFloatTag", WordOrder::LowFirst, "speed=3", 920, {0x0000, 0x40C0}},
        TypedWriteCase{"ScaledIntegerTag", WordOrder::LowFirst, "level=1.5", 930, {15}},
        // 70000 is 0x00011170; the tag takes the run's word order.
        TypedWriteCase{"TagOfTwoValuesHighFirst",
                       WordOrder::HighFirst,
                       "total=70000,-1",
                       940,
                       {0x0001, 0x1170, 0xFFFF, 0xFFFF}},
        TypedWriteCase{
            "WordsAsBefore", WordOrder::HighFirst, "D950=1,-1,0x3", 950, {1, 0xFFFF, 3}}),
    [](const auto &p) { return std::string(p.param.name); });

// Refused before the run: out of the type's range, a type on a tag, more values than the tag's.
TEST(PollTypedWrites, AreRefusedWithTheReason) {
  const DriverApi &api = Driver();
  for (const auto &[write, said] : {
           std::pair{"D900@float32=1e39",
                     "--write D900@float32=1e39: 1e39 is out of range for "
                     "float32"},
           std::pair{"D900@uint16=-1", "--write D900@uint16=-1: -1 is out of range for uint16"},
           std::pair{"D900@int32=x",
                     "--write D900@int32=x: x: not a number (decimal, or hex after 0x)"},
           std::pair{"D900@float32=nan", "--write D900@float32=nan: nan: not a finite number"},
           std::pair{"D900@real=1",
                     "--write D900@real=1: unknown type \"real\" (the types: int16, uint16, hex, "
                     "bits, int32, uint32 or float32)"},
           std::pair{"level=3276.8",
                     "--write level=3276.8: 3276.8 is out of range for int16 with scale 0.1"},
           std::pair{"level@int32=1",
                     "--write level@int32=1: level is a tag: it writes as its own type, as "
                     "level=1"},
           std::pair{"level=1,2", "--write level=1,2: the tag level holds 1 value, not 2"},
       }) {
    Options options;
    options.writes = QStringList{QString::fromUtf8(write)};
    options.tagFile = QStringLiteral("tags.json");
    options.tags = {Tag{QStringLiteral("level"), QStringLiteral("D930"), 1,
                        QStringLiteral("entry 1"), DataType::Int16, 0.1}};
    QList<Variable> resolved;
    QList<WriteRequest> queued;
    QString error;
    EXPECT_FALSE(ResolveTargets(api, options, resolved, queued, error)) << write;
    EXPECT_EQ(error, QString::fromUtf8(said)) << write;
  }
}

// The interactive set takes a type too, and lands as the type's words.
TEST_F(PollRun, ATypedSetLandsAsTheTypesWords) {
  const int status = Run({QStringLiteral("D9")}, {}, [](Poller &poller) {
    EXPECT_TRUE(poller.shell().Execute(QStringLiteral("set D900@float32 1.5")));
    EXPECT_TRUE(poller.shell().Execute(QStringLiteral("set D910@int32=-2")));
  });
  EXPECT_EQ(status, 0) << Err().toStdString();
  EXPECT_EQ(OutLines().mid(0, 2), (QStringList{QStringLiteral("set D900@float32=1.5: queued"),
                                               QStringLiteral("set D910@int32=-2: queued")}));
  EXPECT_TRUE(ErrLines().contains(QStringLiteral("set D900@float32=1.5: done")))
      << Err().toStdString();
  EXPECT_EQ(device_.Elements(Area::D, 900, 2), (std::vector<int>{0x0000, 0x3FC0}));
  EXPECT_EQ(device_.Elements(Area::D, 910, 2), (std::vector<int>{0xFFFE, 0xFFFF}));
}

// The interactive set takes a tag's name, with its type and scale, in the run's word order.
TEST_F(PollRun, ASetOfATagLandsAsItsWords) {
  Tag speed{QStringLiteral("speed"),  QStringLiteral("D920"), 1,
            QStringLiteral("line 1"), DataType::Int32,        0.1};
  settings_.writes.tags = {speed};
  settings_.writes.types.order = WordOrder::HighFirst;
  const int status = Run({QStringLiteral("D9")}, {}, [](Poller &poller) {
    EXPECT_TRUE(poller.shell().Execute(QStringLiteral("set speed 12.5")));
  });
  EXPECT_EQ(status, 0) << Err().toStdString();
  EXPECT_TRUE(ErrLines().contains(QStringLiteral("set speed=12.5: done"))) << Err().toStdString();
  // 12.5 / 0.1 = 125, high word first.
  EXPECT_EQ(device_.Elements(Area::D, 920, 2), (std::vector<int>{0x0000, 125}));
}

}  // namespace
}  // namespace vantrel::host
