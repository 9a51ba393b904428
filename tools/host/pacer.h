// The run's sense of time: the monotonic clock and waits that end early when the run is told to
// stop. Tests give the run a pacer of their own, so that back-off and intervals take no time.
#ifndef VANTREL_HOST_PACER_H
#define VANTREL_HOST_PACER_H

#include <atomic>
#include <chrono>

namespace vantrel::host {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Pacer() = default;

  virtual Clock::time_point Now() const { return Clock::now(); }
  // Waits until the given time; false when stop was set first. A signal handler sets stop, so
  // the wait looks at it often.
  virtual bool SleepUntil(Clock::time_point until, const std::atomic<bool> &stop);
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_PACER_H
