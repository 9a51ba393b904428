// Figures of every exchange for --stats: how long the controller took to answer, and why
// exchanges failed. Recording is a few operations on fixed arrays, so that a polling loop
// records tens of thousands of exchanges a second without allocating.
#ifndef VANTREL_HOST_EXCHANGE_STATS_H
#define VANTREL_HOST_EXCHANGE_STATS_H

#include <QtCore/QString>

#include <array>
#include <chrono>
#include <cstdint>

#include "protocol/frame.h"

namespace vantrel::host {

enum class ExchangeOutcome : std::uint8_t {
  Good,         // the driver took the reply
  NoReply,      // nothing came by the reply timeout
  BadReply,     // a reply of the expected length that the driver refused: framing, block check
  WrongLength,  // a reply of another length: one cut short, waited for to the reply timeout
  LineDown,     // the request could not be sent: the line was down
};

// A sent exchange's outcome from the driver's judgement of its reply (JudgeReply, which is what
// DataCom goes by); DataCom's retry result alone does not say why.
ExchangeOutcome OutcomeOf(ReplyOutcome outcome);

class ExchangeStats {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // time: from the start of sending the request to the end of collecting its reply. A negative
  // time counts as zero.
  void Record(Duration time, ExchangeOutcome outcome) noexcept;

  std::int64_t exchanges() const { return exchanges_; }
  std::int64_t count(ExchangeOutcome outcome) const;
  // The exchanges whose time is counted: Good and BadReply, the ones whose collecting ended
  // because a whole reply had come. A NoReply or WrongLength exchange ends at the reply timeout
  // (a short reply is waited for to the end), so its time is the timeout's, not the
  // controller's; a LineDown one never reached the line.
  std::int64_t replies() const { return replies_; }

  // Over the counted replies; zero when there are none. Min and Max are exact, Mean to the
  // nanosecond. Percentile(fraction) is the time of the nearest-rank sample (the smallest time
  // that at least that fraction of the replies took or beat), within 1/128 (0.8%) of it up to
  // 2^42 ns (73 minutes), and always between Min and Max; a rank among longer times gives Max.
  Duration Min() const;
  Duration Max() const;
  Duration Mean() const;
  Duration Percentile(double fraction) const;

  // Two lines for --stats, each with the program's name, times in milliseconds ("-" with no
  // replies): "reply time min 0.21 ms, mean 0.30 ms, p99 0.52 ms, max 3.10 ms over 20000
  // replies" and "failures: no reply 12, bad reply 3, wrong length 0, line down 0".
  QString Text() const;

 private:
  // Log-linear buckets of nanoseconds: below 2^kSubBits one a value; then each power of two
  // split into 2^kSubBits buckets, up to 2^kTopBits; one more bucket takes the longer times.
  static constexpr int kSubBits = 6;
  static constexpr int kTopBits = 42;
  static constexpr int kBuckets = (kTopBits - kSubBits + 1) << kSubBits;
  static constexpr int kOutcomes = static_cast<int>(ExchangeOutcome::LineDown) + 1;

  static int Bucket(std::int64_t ns);
  static std::int64_t Middle(int bucket);

  std::int64_t exchanges_ = 0;
  std::int64_t replies_ = 0;
  std::int64_t min_ = 0;  // nanoseconds, of the counted replies
  std::int64_t max_ = 0;
  long double sum_ = 0;  // exact up to 2^64 ns, some 580 years
  std::array<std::int64_t, kOutcomes> outcomes_{};
  std::array<std::int64_t, kBuckets + 1> buckets_{};
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_EXCHANGE_STATS_H
