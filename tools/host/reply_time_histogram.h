// The controller's reply times as a metric scrape reads them: counts in fixed buckets from a
// millisecond to ten seconds (a fast TCP line to a slow serial one), and their sum. One writer,
// the line's thread, with plain stores to atomics: no locked instruction and no lock on the
// polling path; any thread takes a copy. A copy taken during an observation may have its sum a
// step ahead of or behind its counts, never counts that disagree with each other: the count is
// the buckets' total.
#ifndef VANTREL_HOST_REPLY_TIME_HISTOGRAM_H
#define VANTREL_HOST_REPLY_TIME_HISTOGRAM_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vantrel::host {

class ReplyTimeHistogram {
 public:
  // The buckets' upper bounds, in seconds; a last bucket takes the longer times.
  static constexpr std::array<double, 13> kBounds = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1,
                                                     0.2,   0.5,   1,     2,    5,    10};
  static constexpr std::size_t kBuckets = kBounds.size() + 1;

  struct Copy {
    std::array<std::uint64_t, kBuckets> counts{};  // per bucket, not cumulative
    double sumSeconds = 0;
  };

  // On the one writing thread. A negative time counts as zero.
  void Observe(std::chrono::steady_clock::duration time) noexcept;
  // From any thread.
  Copy Take() const noexcept;

 private:
  std::array<std::atomic<std::uint64_t>, kBuckets> counts_{};
  std::atomic<std::int64_t> sumNs_{0};
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_REPLY_TIME_HISTOGRAM_H
