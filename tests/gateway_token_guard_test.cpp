// Wrong write tokens by client address: when an address is held and for how long, what the log
// says of a burst, and what ends it. Time is the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/web/token_guard.h"
#include "support/printers.h"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;
using Clock = TokenGuard::Clock;

// Steps are counted from an hour past the clock's epoch, so a default time point is earlier than
// every step and can't be mistaken for one of them.
const Clock::time_point kStart = Clock::time_point{} + 1h;

// One call on the guard. Which of the later fields count depends on the kind: Wrong checks only
// said, Ask checks only held, and Right checks nothing itself but shows its effect in the steps
// after it. The fields are filled by position, so an Ask row passes an empty said just to reach
// held.
struct Step {
  enum Kind { Wrong, Right, Ask } kind;
  std::chrono::milliseconds at;  // from the start
  const char *address;
  // Wrong: what the log says (empty: nothing). Ask: the hold left, 0 for none.
  const char *said = "";
  std::chrono::milliseconds held{0};
};

TEST(GatewayTokenGuard, HoldsAnAddressAfterThreeWrongTokensAndSaysEachBurstOnce) {
  struct Case {
    const char *name;
    std::vector<Step> steps;
  };
  // The hold doubles with each wrong token from the third on: 1, 2, 4, 8, 16, 32 s. The ninth
  // would give 64 s and is cut to 60.
  const char *kHeld1 = "not authorised (3 wrong tokens in a row): its writes are refused for 1 s";
  const char *kHeld2 = "not authorised (4 wrong tokens in a row): its writes are refused for 2 s";
  // In the second case the third wrong token, at 20 ms, holds until 1020 ms: 500 ms are left at
  // 520 and none at 1020 itself. The fourth, at 1100 ms, holds until 3100, leaving 1000 ms at
  // 2100. The last case shows that wrong tokens during a hold still count and lengthen it.
  const Case cases[] = {
      {"two wrong tokens: said once, not held",
       {{Step::Wrong, 0ms, "a", "not authorised"},
        {Step::Wrong, 10ms, "a"},
        {Step::Ask, 20ms, "a", "", 0ms}}},
      {"the third holds for a second, the fourth for two",
       {{Step::Wrong, 0ms, "a", "not authorised"},
        {Step::Wrong, 10ms, "a"},
        {Step::Wrong, 20ms, "a", kHeld1},
        {Step::Ask, 520ms, "a", "", 500ms},
        {Step::Ask, 1020ms, "a", "", 0ms},
        {Step::Wrong, 1100ms, "a", kHeld2},
        {Step::Ask, 2100ms, "a", "", 1000ms}}},
      {"another address is not held",
       {{Step::Wrong, 0ms, "a", "not authorised"},
        {Step::Wrong, 10ms, "a"},
        {Step::Wrong, 20ms, "a", kHeld1},
        {Step::Ask, 30ms, "b", "", 0ms},
        {Step::Wrong, 40ms, "b", "not authorised"}}},
      {"a right token ends the burst",
       {{Step::Wrong, 0ms, "a", "not authorised"},
        {Step::Wrong, 10ms, "a"},
        {Step::Right, 20ms, "a"},
        {Step::Wrong, 30ms, "a", "not authorised"},
        {Step::Ask, 40ms, "a", "", 0ms}}},
      {"ten quiet minutes start anew",
       {{Step::Wrong, 0ms, "a", "not authorised"},
        {Step::Wrong, 10ms, "a"},
        {Step::Wrong, 10min + 10ms, "a", "not authorised"},
        {Step::Ask, 10min + 20ms, "a", "", 0ms}}},
      {"the hold grows to a minute at most",
       {{Step::Wrong, 0ms, "a", "not authorised"},
        {Step::Wrong, 1ms, "a"},
        {Step::Wrong, 2ms, "a", kHeld1},
        {Step::Wrong, 3ms, "a", kHeld2},
        {Step::Wrong, 4ms, "a",
         "not authorised (5 wrong tokens in a row): its writes are "
         "refused for 4 s"},
        {Step::Wrong, 5ms, "a",
         "not authorised (6 wrong tokens in a row): its writes are "
         "refused for 8 s"},
        {Step::Wrong, 6ms, "a",
         "not authorised (7 wrong tokens in a row): its writes are "
         "refused for 16 s"},
        {Step::Wrong, 7ms, "a",
         "not authorised (8 wrong tokens in a row): its writes are "
         "refused for 32 s"},
        {Step::Wrong, 8ms, "a",
         "not authorised (9 wrong tokens in a row): its writes are "
         "refused for 60 s"},
        {Step::Wrong, 9ms, "a",
         "not authorised (10 wrong tokens in a row): its writes are "
         "refused for 60 s"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh guard for each case, since the cases reuse address "a" and a count left over would
    // shift every expectation.
    TokenGuard guard;
    int n = 0;
    for (const Step &step : c.steps) {
      SCOPED_TRACE(testing::Message() << "step " << ++n);
      const Clock::time_point now = kStart + step.at;
      switch (step.kind) {
        case Step::Wrong:
          // A null and an empty QString compare equal, so either passes for a step that says
          // nothing.
          EXPECT_EQ(guard.Wrong(step.address, now), QString::fromUtf8(step.said));
          break;
        case Step::Right:
          guard.Right(step.address);
          break;
        case Step::Ask: {
          const auto held = guard.Held(step.address, now);
          // No hold and a hold with nothing left both read as zero here.
          EXPECT_EQ(held.value_or(Clock::duration::zero()), Clock::duration(step.held));
          break;
        }
      }
    }
  }
}

// However many addresses guess, the guard keeps a bounded number of them.
TEST(GatewayTokenGuard, KeepsABoundedNumberOfAddresses) {
  TokenGuard guard;
  const std::size_t many = TokenGuard::kMostAddresses + 100;
  for (std::size_t i = 0; i < many; ++i) {
    // Each address guesses often enough to be held, because the count below sees only held
    // addresses.
    for (int wrong = 0; wrong < TokenGuard::kFree; ++wrong) {
      // All at one instant, so no hold can run out before the count.
      guard.Wrong("10.0." + std::to_string(i), kStart);
    }
  }
  std::size_t held = 0;
  for (std::size_t i = 0; i < many; ++i) {
    if (guard.Held("10.0." + std::to_string(i), kStart)) ++held;
  }
  EXPECT_EQ(held, TokenGuard::kMostAddresses);
  // The last to guess is among them.
  EXPECT_TRUE(guard.Held("10.0." + std::to_string(many - 1), kStart));
}

}  // namespace
}  // namespace vantrel::gateway
