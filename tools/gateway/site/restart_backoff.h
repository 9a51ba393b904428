// How long a site waits before it starts a line's worker again: 1 s after an end, twice as
// long after each end that came soon after its start (a worker that cannot run must not spin),
// at most a minute; a worker that had run a minute or more is started again after 1 s.
#ifndef VANTREL_GATEWAY_SITE_RESTART_BACKOFF_H
#define VANTREL_GATEWAY_SITE_RESTART_BACKOFF_H

#include <algorithm>
#include <chrono>

namespace vantrel::gateway {

class RestartBackoff {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kFirst{1000};
  static constexpr Duration kLongest{60000};
  static constexpr Duration kRanWell{60000};

  // The wait before the next start, after a run that lasted ran.
  Duration After(Duration ran) {
    if (ran >= kRanWell) next_ = kFirst;
    const Duration wait = next_;
    next_ = std::min(next_ * 2, kLongest);
    return wait;
  }

 private:
  Duration next_ = kFirst;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_RESTART_BACKOFF_H
