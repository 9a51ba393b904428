// What the benchmarks make of their runs: medians, so that one noisy spell of a shared machine
// does not move the figure, and ratios that stay 0 where a run did not happen.
#ifndef VANTREL_BENCH_SUPPORT_FIGURES_H
#define VANTREL_BENCH_SUPPORT_FIGURES_H

#include <sys/time.h>

#include <algorithm>
#include <vector>

namespace vantrel::bench {

// 0 for no values.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// a / b, or 0 when b is not positive.
inline double Ratio(double a, double b) {
  return b > 0 ? a / b : 0.0;
}

// A time of rusage, in seconds.
inline double Seconds(const timeval &t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_FIGURES_H
