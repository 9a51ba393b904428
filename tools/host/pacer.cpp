/*
 * Cuts a wait into slices of at most 20 ms, testing stop before each one.
 */
#include "host/pacer.h"

#include <algorithm>
#include <thread>

namespace vantrel::host {

bool Pacer::SleepUntil(Clock::time_point until, const std::atomic<bool> &stop) {
  constexpr std::chrono::milliseconds kSlice{20};
  for (;;) {
    // Stop wins even when until has passed.
    if (stop.load()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kSlice));
  }
}

}  // namespace vantrel::host
