// The reply times a metric scrape reads: each time in the first bucket whose bound it does not
// exceed, the last bucket for longer ones, and their sum.
#include <gtest/gtest.h>

#include <chrono>

#include "host/reply_time_histogram.h"

namespace vantrel::host {
namespace {

using namespace std::chrono_literals;

TEST(ReplyTimeHistogram, ATimeGoesToTheFirstBucketWhoseBoundItDoesNotExceed) {
  struct Case {
    std::chrono::steady_clock::duration time;
    std::size_t bucket;
  };
  const Case cases[] = {
      {0ns, 0},       {-5ms, 0},  // a negative time counts as zero
      {1ms, 0},                   // a bound is its own bucket's (le)
      {1ms + 1ns, 1}, {2ms, 1},  {4999us, 2},     {100ms, 6},
      {1s, 9},        {10s, 12}, {10s + 1ns, 13},  // past the last bound
      {1h, 13},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::nanoseconds>(c.time).count());
    ReplyTimeHistogram histogram;
    histogram.Observe(c.time);
    const ReplyTimeHistogram::Copy copy = histogram.Take();
    for (std::size_t i = 0; i < ReplyTimeHistogram::kBuckets; ++i) {
      EXPECT_EQ(copy.counts[i], i == c.bucket ? 1u : 0u) << "bucket " << i;
    }
  }
}

TEST(ReplyTimeHistogram, SumsTheTimesInSeconds) {
  ReplyTimeHistogram histogram;
  histogram.Observe(250us);
  histogram.Observe(1500ms);
  histogram.Observe(-1s);  // as zero
  const ReplyTimeHistogram::Copy copy = histogram.Take();
  EXPECT_DOUBLE_EQ(copy.sumSeconds, 1.50025);
  EXPECT_EQ(copy.counts[0], 2u);
  EXPECT_EQ(copy.counts[10], 1u);
}

}  // namespace
}  // namespace vantrel::host
