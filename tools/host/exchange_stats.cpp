/*
 * Reduces a stream of exchange times to running totals, exact extremes and a histogram, so memory
 * stays fixed however many are recorded. Record is the one writer, and the readers work from what
 * it has accumulated. Bucket takes a time to its index and Middle takes an index back to a
 * representative time for Percentile, so the two must change together. Nothing here locks.
 */
#include "host/exchange_stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "host/output.h"

namespace vantrel::host {

// Record takes count() as nanoseconds and the readers build a Duration from such numbers, with no
// conversion either way.
static_assert(std::is_same_v<ExchangeStats::Duration::period, std::nano>,
              "the buckets count nanoseconds");

namespace {

QString Milliseconds(ExchangeStats::Duration d) {
  return QString::number(std::chrono::duration<double, std::milli>(d).count(), 'f', 2) +
         QStringLiteral(" ms");
}

}  // namespace

ExchangeOutcome OutcomeOf(ReplyOutcome outcome) {
  switch (outcome) {
    case ReplyOutcome::ReadData:
    case ReplyOutcome::WriteAck:
      return ExchangeOutcome::Good;
    case ReplyOutcome::NoReply:
      return ExchangeOutcome::NoReply;
    case ReplyOutcome::WrongLength:
      return ExchangeOutcome::WrongLength;
    case ReplyOutcome::BadReply:
      break;
  }
  // A value outside the enumerators would land here too. LineDown never comes from this function:
  // an unsent request has no reply to judge.
  return ExchangeOutcome::BadReply;
}

int ExchangeStats::Bucket(std::int64_t ns) {
  constexpr std::int64_t kSub = std::int64_t{1} << kSubBits;
  if (ns < kSub) return static_cast<int>(ns);
  // The extra last element, which Percentile's loop stops short of.
  if (ns >= std::int64_t{1} << kTopBits) return kBuckets;
  // Keeps the top seven bits: 1000 ns has ten, so shift is 3, 1000 >> 3 is 125, and the index is 4
  // * 64 + 61 = 317.
  const int shift = std::bit_width(static_cast<std::uint64_t>(ns)) - 1 - kSubBits;
  return ((shift + 1) << kSubBits) + static_cast<int>((ns >> shift) - kSub);
}

std::int64_t ExchangeStats::Middle(int bucket) {
  constexpr int kSub = 1 << kSubBits;
  if (bucket < kSub) return bucket;
  // Bucket (shift + 1) * kSub + j holds [(kSub + j) << shift, (kSub + j + 1) << shift).
  const int shift = (bucket >> kSubBits) - 1;
  const std::int64_t low = static_cast<std::int64_t>(kSub + (bucket & (kSub - 1))) << shift;
  // Adds half the bucket's width: bucket 317 starts at 1000 ns and is 8 wide, giving 1004.
  return low + ((std::int64_t{1} << shift) >> 1);
}

void ExchangeStats::Record(Duration time, ExchangeOutcome outcome) noexcept {
  const auto index = static_cast<std::size_t>(outcome);
  // Dropped before any total changes, so exchanges_ stays the sum of outcomes_.
  if (index >= outcomes_.size()) return;
  ++exchanges_;
  ++outcomes_[index];
  if (outcome != ExchangeOutcome::Good && outcome != ExchangeOutcome::BadReply) return;
  const std::int64_t ns = std::max<std::int64_t>(time.count(), 0);
  // Tested before replies_ grows: the initial zeros are no samples, and the first reply must
  // replace both.
  if (replies_ == 0 || ns < min_) min_ = ns;
  if (replies_ == 0 || ns > max_) max_ = ns;
  ++replies_;
  sum_ += static_cast<long double>(ns);
  ++buckets_[static_cast<std::size_t>(Bucket(ns))];
}

std::int64_t ExchangeStats::count(ExchangeOutcome outcome) const {
  const auto index = static_cast<std::size_t>(outcome);
  return index < outcomes_.size() ? outcomes_[index] : 0;
}

ExchangeStats::Duration ExchangeStats::Min() const {
  return Duration(min_);
}

ExchangeStats::Duration ExchangeStats::Max() const {
  return Duration(max_);
}

ExchangeStats::Duration ExchangeStats::Mean() const {
  if (replies_ == 0) return Duration::zero();
  const long double mean = sum_ / static_cast<long double>(replies_);
  // Rounding can put the mean a little outside the samples, past the range of the count too.
  if (mean >= static_cast<long double>(max_)) return Duration(max_);
  if (mean <= static_cast<long double>(min_)) return Duration(min_);
  return Duration(std::llround(mean));
}

ExchangeStats::Duration ExchangeStats::Percentile(double fraction) const {
  if (replies_ == 0) return Duration::zero();
  if (!(fraction > 0)) return Min();  // NaN too
  if (fraction >= 1) return Max();
  // Rounded up to a whole sample: 0.99 of 250 replies is 247.5, so the 248th shortest is wanted.
  const double wanted = std::ceil(fraction * static_cast<double>(replies_));
  const std::int64_t rank = wanted >= static_cast<double>(replies_)
                                ? replies_
                                : std::max<std::int64_t>(1, static_cast<std::int64_t>(wanted));
  std::int64_t seen = 0;
  for (int bucket = 0; bucket < kBuckets; ++bucket) {
    seen += buckets_[static_cast<std::size_t>(bucket)];
    // A middle can lie past every sample: a single 1000 ns reply gives 1004, clamped to 1000.
    if (seen >= rank) return Duration(std::clamp(Middle(bucket), min_, max_));
  }
  return Max();  // the rank lies among the times past the buckets
}

QString ExchangeStats::Text() const {
  const QString none = QStringLiteral("- ms");
  const bool any = replies_ > 0;
  return Output::Prefixed(
             QStringLiteral("reply time min %1, mean %2, p99 %3, max %4 over %5 replies")
                 .arg(any ? Milliseconds(Min()) : none, any ? Milliseconds(Mean()) : none,
                      any ? Milliseconds(Percentile(0.99)) : none, any ? Milliseconds(Max()) : none)
                 .arg(replies_)) +
         QLatin1Char('\n') +
         Output::Prefixed(
             QStringLiteral("failures: no reply %1, bad reply %2, wrong length %3, line down %4")
                 .arg(count(ExchangeOutcome::NoReply))
                 .arg(count(ExchangeOutcome::BadReply))
                 .arg(count(ExchangeOutcome::WrongLength))
                 .arg(count(ExchangeOutcome::LineDown)));
}

}  // namespace vantrel::host
