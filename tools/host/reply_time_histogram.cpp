#include "host/reply_time_histogram.h"

#include <algorithm>

namespace vantrel::host {

namespace {

// The bounds in nanoseconds, so that a time is placed by exact integer comparisons.
constexpr std::array<std::int64_t, ReplyTimeHistogram::kBounds.size()> BoundsNs() {
  std::array<std::int64_t, ReplyTimeHistogram::kBounds.size()> ns{};
  for (std::size_t i = 0; i < ns.size(); ++i) {
    ns[i] = static_cast<std::int64_t>(ReplyTimeHistogram::kBounds[i] * 1e9 + 0.5);
  }
  return ns;
}

constexpr auto kBoundsNs = BoundsNs();

}  // namespace

void ReplyTimeHistogram::Observe(std::chrono::steady_clock::duration time) noexcept {
  const std::int64_t ns =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(time).count());
  // A bucket's bound is inclusive (le): the first bound at or above the time.
  const std::size_t bucket = static_cast<std::size_t>(
      std::lower_bound(kBoundsNs.begin(), kBoundsNs.end(), ns) - kBoundsNs.begin());
  constexpr auto relaxed = std::memory_order_relaxed;
  std::atomic<std::uint64_t> &count = counts_[bucket];
  count.store(count.load(relaxed) + 1, relaxed);
  // Wraps only after 292 years of replies.
  sumNs_.store(static_cast<std::int64_t>(static_cast<std::uint64_t>(sumNs_.load(relaxed)) +
                                         static_cast<std::uint64_t>(ns)),
               relaxed);
}

ReplyTimeHistogram::Copy ReplyTimeHistogram::Take() const noexcept {
  Copy copy;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    copy.counts[i] = counts_[i].load(std::memory_order_relaxed);
  }
  copy.sumSeconds = static_cast<double>(sumNs_.load(std::memory_order_relaxed)) / 1e9;
  return copy;
}

}  // namespace vantrel::host
