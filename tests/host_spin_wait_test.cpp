// The look for the next event before a thread sleeps: how long it polls, and when it stops and
// starts polling again. A clock of the test's own makes every wait exact.
#include "host/spin_wait.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// Moves on by a step each time it is read, from where the test put it.
struct SteppingClock {
  using duration = std::chrono::microseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<SteppingClock>;
  static constexpr bool is_steady = true;
  static inline time_point now_{};
  static inline duration step{1us};
  static time_point now() {
    now_ += step;
    return now_;
  }
};

using TestSpin = vantrel::host::BasicSpinWait<SteppingClock>;

class SpinWaitTest : public testing::Test {
 protected:
  void SetUp() override {
    SteppingClock::now_ = {};
    SteppingClock::step = 1us;
  }
  // ready() that is true from its nth call on; calls counts them.
  auto ReadyAt(int n) {
    return [this, n] { return ++calls >= n; };
  }
  int calls = 0;
};

TEST_F(SpinWaitTest, WithoutABudgetEveryWaitSleepsAtOnce) {
  TestSpin spin(0us);
  EXPECT_FALSE(spin.Poll(ReadyAt(1)));
  EXPECT_EQ(calls, 0);
}

TEST_F(SpinWaitTest, AnEventWithinTheBudgetIsTakenWithoutSleeping) {
  TestSpin spin(100us);
  EXPECT_TRUE(spin.Poll(ReadyAt(1)));
  EXPECT_TRUE(spin.Poll(ReadyAt(calls + 50)));  // 50 looks of a microsecond each
}

TEST_F(SpinWaitTest, NothingWithinTheBudgetSleepsAndTheNextWaitSleepsAtOnce) {
  TestSpin spin(100us);
  EXPECT_FALSE(spin.Poll(ReadyAt(1000)));
  EXPECT_GE(calls, 90);
  EXPECT_LE(calls, 101);  // no look after the budget is spent
  const int looked = calls;
  // Events come far apart: the next wait does not poll.
  EXPECT_FALSE(spin.Poll(ReadyAt(1)));
  EXPECT_EQ(calls, looked);
}

TEST_F(SpinWaitTest, PollingResumesOnceAnEventComesWithinTheBudgetAgain) {
  struct Case {
    const char *what;
    std::chrono::microseconds sleptFor;
    bool pollsAfter;
  };
  const Case cases[] = {
      {"an event soon after the wait began", 30us, true},
      {"an event at the budget's end", 99us, true},
      {"an event after the budget", 500us, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    calls = 0;
    TestSpin spin(100us);
    ASSERT_FALSE(spin.Poll(ReadyAt(1000000)));  // polling stops
    ASSERT_FALSE(spin.Poll(ReadyAt(1)));        // this wait sleeps at once
    SteppingClock::now_ += c.sleptFor;          // and an event ends the sleep
    spin.Woke();
    const int before = calls;
    EXPECT_EQ(spin.Poll(ReadyAt(before + 1)), c.pollsAfter);
    EXPECT_EQ(calls, before + (c.pollsAfter ? 1 : 0));
  }
}

}  // namespace
