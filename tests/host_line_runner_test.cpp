// The line runner's pure parts: when the next scan starts after one that took its time, and an
// abandoned request's result in words whatever the kind it carries.
#include <gtest/gtest.h>

#include "host/line_runner.h"

namespace vantrel::host {
namespace {

using namespace std::chrono_literals;
using Clock = Pacer::Clock;

TEST(HostNextScan, AScanThatOverranStartsAtTheNextIntervalsStart) {
  struct Case {
    const char *name;
    std::chrono::milliseconds took;  // from the scan's start to its end
    std::chrono::milliseconds interval;
    std::chrono::milliseconds next;  // from the scan's start
  };
  for (const Case &c : {
           Case{"within its interval", 300ms, 1000ms, 1000ms},
           Case{"ended on the interval", 1000ms, 1000ms, 2000ms},
           Case{"overran by a little", 1001ms, 1000ms, 2000ms},
           Case{"overran several intervals", 3500ms, 1000ms, 4000ms},
           Case{"ended on a later interval", 3000ms, 1000ms, 4000ms},
           Case{"no interval: at once", 250ms, 0ms, 250ms},
       }) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start{std::chrono::hours(1)};
    EXPECT_EQ(NextScan(start, start + c.took, c.interval) - start, c.next);
  }
}

TEST(HostAbandonedWhy, TheResultsBaseIsReadPastItsKind) {
  struct Case {
    int result;
    int kind;
    const char *why;
  };
  for (const Case &c : {
           Case{vantrel::kResultNoReply, kCyclicKind, "no reply"},
           Case{vantrel::kResultNoReply + kGetReadKind, kGetReadKind, "no reply"},
           Case{vantrel::kResultBadReply + kClientWriteKind, kClientWriteKind, "bad reply"},
           Case{vantrel::kResultWrongLength + kOptionWriteKind, kOptionWriteKind,
                "reply of the wrong length"},
           // A kind past those a result carries adds nothing to it.
           Case{vantrel::kResultNoReply, vantrel::kMaxKindInResult + 1, "no reply"},
           Case{vantrel::kResultNoReply, kClientReadKind, "failed"},
       }) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(AbandonedWhy(c.result, c.kind).toStdString(), c.why);
  }
}

}  // namespace
}  // namespace vantrel::host
