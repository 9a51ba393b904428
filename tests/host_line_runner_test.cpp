// The line runner: when the next scan starts after one that took its time, an abandoned
// request's result in words whatever the kind it carries, and, on a scripted line, which
// exchange tells its observer that it takes the line down, and the causes and reply times it
// counts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/line_runner.h"
#include "support/fake_line.h"
#include "support/loaded_driver.h"
#include "support/memory_stream.h"

namespace vantrel::host {
namespace {

using namespace std::chrono_literals;
using Clock = Pacer::Clock;

TEST(HostNextScan, AScanThatOverranStartsAtTheNextIntervalsStart) {
  struct Case {
    const char *name;
    std::chrono::milliseconds took;  // from the scan's start to its end
    std::chrono::milliseconds interval;
    std::chrono::milliseconds next;  // from the scan's start
  };
  for (const Case &c : {
           Case{"within its interval", 300ms, 1000ms, 1000ms},
           Case{"ended on the interval", 1000ms, 1000ms, 2000ms},
           Case{"overran by a little", 1001ms, 1000ms, 2000ms},
           Case{"overran several intervals", 3500ms, 1000ms, 4000ms},
           Case{"ended on a later interval", 3000ms, 1000ms, 4000ms},
           Case{"no interval: at once", 250ms, 0ms, 250ms},
       }) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start{std::chrono::hours(1)};
    EXPECT_EQ(NextScan(start, start + c.took, c.interval) - start, c.next);
  }
}

TEST(HostAbandonedWhy, TheResultsBaseIsReadPastItsKind) {
  struct Case {
    int result;
    int kind;
    const char *why;
  };
  for (const Case &c : {
           Case{vantrel::kResultNoReply, kCyclicKind, "no reply"},
           Case{vantrel::kResultNoReply + kGetReadKind, kGetReadKind, "no reply"},
           Case{vantrel::kResultBadReply + kClientWriteKind, kClientWriteKind, "bad reply"},
           Case{vantrel::kResultWrongLength + kOptionWriteKind, kOptionWriteKind,
                "reply of the wrong length"},
           // A kind past those a result carries adds nothing to it.
           Case{vantrel::kResultNoReply, vantrel::kMaxKindInResult + 1, "no reply"},
           Case{vantrel::kResultNoReply, kClientReadKind, "failed"},
       }) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(AbandonedWhy(c.result, c.kind).toStdString(), c.why);
  }
}

// What the observer heard, in order: each exchange's outage flag, and after which exchange the
// line was said to be down.
class Heard : public LineObserver {
 public:
  void OnExchange(const Exchange &exchange) override { outages.push_back(exchange.outage); }
  void OnLineState(const LineHealth &health) override {
    if (!health.up() && downAfter < 0) downAfter = static_cast<int>(outages.size()) - 1;
  }
  std::vector<bool> outages;
  int downAfter = -1;
};

// The exchange that takes the line down says so as the observer hears of it, before the state
// itself changes: a program that serves the image stops serving it there, so that no other
// thread is answered from it between the two. No other exchange says so.
TEST(HostLineRunnerOutage, TheExchangeThatTakesTheLineDownSaysSo) {
  using testing_support::Act;
  struct Case {
    const char *name;
    std::vector<Act> acts;  // one exchange each, with one retry a request
    int down;               // the exchange that takes the line down; -1: none
  };
  for (const Case &c : {
           Case{"no reply to either try", {Act::Silent, Act::Silent}, 1},
           Case{"the link broke", {Act::Break}, 0},
           Case{"refused replies: a bad reply, not a dead line", {Act::BadBcc, Act::BadBcc}, -1},
           Case{"answered after one silence", {Act::Silent, Act::Answer}, -1},
       }) {
    SCOPED_TRACE(c.name);
    testing_support::TestPacer pacer;
    testing_support::FakeController plc(pacer);
    for (const Act act : c.acts) plc.Schedule(act);
    LineSettings settings;
    settings.timeout = 1000ms;
    settings.timeoutGiven = true;
    settings.retries = 1;
    settings.lineName = QStringLiteral("plc:5020");
    testing_support::MemoryStream out, err;
    std::atomic<bool> stop{false};
    Output output(out.file(), err.file(), &stop);
    LineRunner runner(testing_support::Driver(), settings, plc.Opener(), pacer, output, stop);
    QString error;
    ASSERT_TRUE(runner.Open(error)) << error.toStdString();
    VarConfig d0;
    d0.area = QStringLiteral("D");
    d0.addrText = QStringLiteral("D0");
    d0.count = 1;
    ASSERT_EQ(runner.SetUp({d0}), 1);
    Heard heard;
    while (heard.outages.size() < c.acts.size()) runner.Step(heard);
    for (std::size_t i = 0; i < heard.outages.size(); ++i) {
      EXPECT_EQ(heard.outages[i], static_cast<int>(i) == c.down) << "exchange " << i;
    }
    EXPECT_EQ(heard.downAfter, c.down);
  }
}

// Each abandoned exchange's reason as the observer is told it.
class Reasons : public LineObserver {
 public:
  explicit Reasons(const LineRunner &runner) : runner_(runner) {}
  void OnExchange(const Exchange &exchange) override {
    ++exchanges;
    if (exchange.abandoned()) said.push_back(runner_.AbandonedReason(exchange).toStdString());
  }
  int exchanges = 0;
  std::vector<std::string> said;

 private:
  const LineRunner &runner_;
};

// Abandoned requests are counted by the cause that the reason the observer is told names, the
// first given up on a silent line as no reply and those after it as the line not answering;
// only the exchanges whose whole reply came have their times kept.
TEST(HostLineRunnerCounts, AbandonedRequestsAreCountedByTheirReasonsCause) {
  using testing_support::Act;
  struct Case {
    const char *name;
    std::vector<Act> acts;  // one exchange each, with one retry a request
    std::vector<std::string> said;
    std::map<AbandonedCause, long> causes;
    std::uint64_t timed;  // exchanges whose reply times are kept
  };
  for (const Case &c : {
           Case{"answered", {Act::Answer, Act::Answer}, {}, {}, 2},
           Case{"silent, then silent while not answering",
                {Act::Silent, Act::Silent, Act::Silent, Act::Silent},
                {"no reply", "line not answering"},
                {{AbandonedCause::NoReply, 1}, {AbandonedCause::LineNotAnswering, 1}},
                0},
           Case{"refused replies",
                {Act::BadBcc, Act::BadBcc},
                {"bad reply"},
                {{AbandonedCause::BadReply, 1}},
                2},
           Case{"replies cut short",
                {Act::Truncate, Act::Truncate},
                {"reply of the wrong length"},
                {{AbandonedCause::WrongLength, 1}},
                0},
       }) {
    SCOPED_TRACE(c.name);
    testing_support::TestPacer pacer;
    testing_support::FakeController plc(pacer);
    for (const Act act : c.acts) plc.Schedule(act);
    LineSettings settings;
    settings.timeout = 1000ms;
    settings.timeoutGiven = true;
    settings.retries = 1;
    settings.lineName = QStringLiteral("plc:5020");
    testing_support::MemoryStream out, err;
    std::atomic<bool> stop{false};
    Output output(out.file(), err.file(), &stop);
    LineRunner runner(testing_support::Driver(), settings, plc.Opener(), pacer, output, stop);
    runner.KeepFigures();
    QString error;
    ASSERT_TRUE(runner.Open(error)) << error.toStdString();
    VarConfig d0;
    d0.area = QStringLiteral("D");
    d0.addrText = QStringLiteral("D0");
    d0.count = 1;
    ASSERT_EQ(runner.SetUp({d0}), 1);
    Reasons reasons(runner);
    while (reasons.exchanges < static_cast<int>(c.acts.size())) runner.Step(reasons);
    EXPECT_EQ(reasons.said, c.said);
    const LineCounts counts = runner.Counts();
    long abandoned = 0;
    for (int i = 0; i < kAbandonedCauses; ++i) {
      const auto cause = static_cast<AbandonedCause>(i);
      const auto expected = c.causes.find(cause);
      EXPECT_EQ(counts.abandonedBy[static_cast<std::size_t>(i)],
                expected == c.causes.end() ? 0 : expected->second)
          << AbandonedCauseName(cause);
      abandoned += counts.abandonedBy[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(abandoned, counts.abandoned);
    std::uint64_t timed = 0;
    for (const std::uint64_t n : runner.replyTimes().Take().counts) timed += n;
    EXPECT_EQ(timed, c.timed);
  }
}

}  // namespace
}  // namespace vantrel::host
