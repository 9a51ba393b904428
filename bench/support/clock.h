// The monotonic clock the benchmarks time and set their deadlines by: the wall clock can be
// stepped in the middle of a run.
#ifndef VANTREL_BENCH_SUPPORT_CLOCK_H
#define VANTREL_BENCH_SUPPORT_CLOCK_H

#include <time.h>

namespace vantrel::bench {

inline long long NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline long long NowMs() {
  return NowNs() / 1'000'000;
}

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_CLOCK_H
