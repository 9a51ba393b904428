// Looking for the next event for a short while before a thread goes to sleep. Waking a thread
// that sleeps in the kernel costs tens of microseconds on many machines, more than a fast line's
// round trip or a client's next request; a thread whose events come that fast loses more to its
// wake-ups than to its work. So a wait first polls, for at most its budget, and sleeps only
// when nothing came. It polls only while events lately came within the budget: a thread whose
// events come far apart (a serial line's replies, a quiet client) sleeps at once, and costs no
// CPU for its waits.
//
//   if (!spin.Poll([&] { return Ready(); })) {
//     SleepUntilReady();
//     spin.Woke();
//   }
#ifndef VANTREL_HOST_SPIN_WAIT_H
#define VANTREL_HOST_SPIN_WAIT_H

#include <chrono>

namespace vantrel::host {

template <typename ClockType = std::chrono::steady_clock>
class BasicSpinWait {
 public:
  using Clock = ClockType;

  // budget 0: every wait sleeps at once.
  explicit BasicSpinWait(std::chrono::microseconds budget = {}) : budget_(budget) {}

  std::chrono::microseconds budget() const { return budget_; }

  // Calls ready() until it is true, as long as the budget allows; false: nothing came, and
  // the caller sleeps (and calls Woke when an event ended the sleep).
  template <typename Ready>
  bool Poll(Ready ready) {
    if (budget_.count() <= 0) return false;
    start_ = Clock::now();
    if (!polling_) return false;
    const typename Clock::time_point end = start_ + budget_;
    do {
      if (ready()) return true;
    } while (Clock::now() < end);
    polling_ = false;
    return false;
  }

  // An event ended the sleep that followed Poll: the next wait polls again if it came within
  // the budget.
  void Woke() {
    if (budget_.count() > 0 && Clock::now() - start_ <= budget_) polling_ = true;
  }

 private:
  std::chrono::microseconds budget_;
  bool polling_ = true;
  typename Clock::time_point start_{};
};

using SpinWait = BasicSpinWait<>;

// The gateway's budget unless told otherwise: a tenth of a millisecond, enough for a client's
// next request or a reply over loopback; none on a machine of one processor, where polling
// would only keep the awaited peer from running.
std::chrono::microseconds DefaultSpinBudget();

}  // namespace vantrel::host

#endif  // VANTREL_HOST_SPIN_WAIT_H
