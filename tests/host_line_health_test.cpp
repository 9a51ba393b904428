// The line's health from what each exchange came to: when the line is said not to answer or to
// be lost, from when, and when it is up again. Each case is a run of exchanges and what the
// health must say after each one.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/line_health.h"

namespace vantrel::host {

// The state by its name in the failures' messages.
void PrintTo(LineState state, std::ostream *os) {
  *os << LineStateName(state);
}

namespace {

using Clock = LineHealth::Clock;
using std::chrono::milliseconds;

// What one exchange came to, as the line runner tells it.
enum class Came {
  Good,           // a reply the driver took
  Silent,         // nothing came; to be tried again
  SilentGivenUp,  // nothing came, and the request was given up
  Bad,            // a refused reply (bad check, wrong length); to be tried again
  BadGivenUp,     // a refused reply, and the request was given up
  Break,          // the link broke
};

Clock::time_point At(int ms) {
  return Clock::time_point{} + std::chrono::hours(1) + milliseconds(ms);
}

LineOutcome Outcome(Came came, int ms) {
  LineOutcome outcome;
  outcome.at = At(ms);
  outcome.good = came == Came::Good;
  outcome.replied = came == Came::Good || came == Came::Bad || came == Came::BadGivenUp;
  outcome.abandoned = came == Came::SilentGivenUp || came == Came::BadGivenUp;
  outcome.linkBroken = came == Came::Break;
  return outcome;
}

struct Heard {
  Came came;
  int at;                    // ms
  bool changes;              // Note says the state changed
  LineState state;           // after it
  std::optional<int> since;  // the outage's date after it (not Up)
};

struct HealthCase {
  const char *name;
  std::vector<Heard> exchanges;
  friend void PrintTo(const HealthCase &c, std::ostream *os) { *os << c.name; }
};

constexpr LineState kUp = LineState::Up;
constexpr LineState kNotAnswering = LineState::NotAnswering;
constexpr LineState kLost = LineState::Lost;

const HealthCase kCases[] = {
    // Retries go unanswered; the outage began with the first of them, not at the give-up.
    {"SilenceGivenUpIsDatedFromItsFirstRequest",
     {{Came::Silent, 1000, false, kUp, {}},
      {Came::Silent, 2100, false, kUp, {}},
      {Came::SilentGivenUp, 3200, true, kNotAnswering, 1000}}},
    // A refused reply is an answer: the silence before it was no outage.
    {"ABadReplyBetweenSilencesStartsTheDatingAgain",
     {{Came::Silent, 1000, false, kUp, {}},
      {Came::Bad, 2000, false, kUp, {}},
      {Came::Silent, 3000, false, kUp, {}},
      {Came::SilentGivenUp, 4000, true, kNotAnswering, 3000}}},
    {"AGoodReplyBetweenSilencesStartsTheDatingAgain",
     {{Came::Silent, 1000, false, kUp, {}},
      {Came::Good, 2000, false, kUp, {}},
      {Came::SilentGivenUp, 3000, true, kNotAnswering, 3000}}},
    {"ARequestGivenUpForRefusedRepliesLeavesTheLineUp",
     {{Came::Bad, 1000, false, kUp, {}},
      {Came::Bad, 2000, false, kUp, {}},
      {Came::BadGivenUp, 3000, false, kUp, {}}}},
    {"ARequestWhoseLastTryWasRefusedLeavesTheLineUp",
     {{Came::Silent, 1000, false, kUp, {}},
      {Came::Silent, 2000, false, kUp, {}},
      {Came::BadGivenUp, 3000, false, kUp, {}}}},
    {"GoodRepliesWhileUpChangeNothing",
     {{Came::Good, 1000, false, kUp, {}}, {Came::Good, 2000, false, kUp, {}}}},
    {"NotAnsweringIsUpAgainAtTheFirstGoodReply",
     {{Came::SilentGivenUp, 1000, true, kNotAnswering, 1000},
      {Came::Silent, 2000, false, kNotAnswering, 1000},
      {Came::SilentGivenUp, 3000, false, kNotAnswering, 1000},
      {Came::Bad, 4000, false, kNotAnswering, 1000},
      {Came::BadGivenUp, 5000, false, kNotAnswering, 1000},
      {Came::Good, 6000, true, kUp, {}},
      {Came::Good, 7000, false, kUp, {}}}},
    // A new outage after the line was up again has its own date.
    {"ASecondOutageIsDatedFromItsOwnFirstRequest",
     {{Came::SilentGivenUp, 1000, true, kNotAnswering, 1000},
      {Came::Good, 2000, true, kUp, {}},
      {Came::Silent, 3000, false, kUp, {}},
      {Came::SilentGivenUp, 4000, true, kNotAnswering, 3000}}},
    // Lost at the break, whatever went unanswered before it; the silences while it reconnects
    // and after leave it lost, until a reply comes on the new link.
    {"ABrokenLinkIsLostFromTheBreakUntilAGoodReply",
     {{Came::Silent, 1000, false, kUp, {}},
      {Came::Break, 2000, true, kLost, 2000},
      {Came::Silent, 3000, false, kLost, 2000},
      {Came::SilentGivenUp, 4000, false, kLost, 2000},
      {Came::Bad, 5000, false, kLost, 2000},
      {Came::Break, 6000, false, kLost, 2000},
      {Came::SilentGivenUp, 7000, false, kLost, 2000},
      {Came::Good, 8000, true, kUp, {}}}},
    {"ALineNotAnsweringThatBreaksIsLostAtTheBreak",
     {{Came::SilentGivenUp, 1000, true, kNotAnswering, 1000},
      {Came::Break, 2000, true, kLost, 2000},
      {Came::Good, 3000, true, kUp, {}}}},
    // The silence while it was lost is not carried into the next outage.
    {"SilenceWhileLostDoesNotDateTheNextOutage",
     {{Came::Break, 1000, true, kLost, 1000},
      {Came::Silent, 2000, false, kLost, 1000},
      {Came::Good, 3000, true, kUp, {}},
      {Came::Silent, 4000, false, kUp, {}},
      {Came::SilentGivenUp, 5000, true, kNotAnswering, 4000}}},
};

class LineHealthRun : public testing::TestWithParam<HealthCase> {};

TEST_P(LineHealthRun, SaysTheStateAndItsDateAfterEachExchange) {
  LineHealth health;
  EXPECT_TRUE(health.up());
  int n = 0;
  for (const Heard &e : GetParam().exchanges) {
    SCOPED_TRACE(testing::Message() << "exchange " << ++n << " at " << e.at << " ms");
    // Asked first, without noting it: whether this exchange takes an up line down.
    const bool wasUp = health.up();
    EXPECT_EQ(health.TakesDown(Outcome(e.came, e.at)), wasUp && e.state != kUp);
    EXPECT_EQ(health.up(), wasUp);
    EXPECT_EQ(health.Note(Outcome(e.came, e.at)), e.changes);
    EXPECT_EQ(health.state(), e.state);
    EXPECT_EQ(health.up(), e.state == kUp);
    if (e.since) {
      EXPECT_EQ(health.since(), At(*e.since));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, LineHealthRun, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HealthCase> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace vantrel::host
