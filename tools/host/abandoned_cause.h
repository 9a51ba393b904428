// Why a request was given up, as a fixed set: what the line runner counts per cause and a metric
// scrape labels them with. The same cases as LineRunner::AbandonedReason's words, without the
// words' details (a refusal's text), so that the set stays small and fixed.
#ifndef VANTREL_HOST_ABANDONED_CAUSE_H
#define VANTREL_HOST_ABANDONED_CAUSE_H

#include <array>
#include <cstdint>

namespace vantrel::host {

enum class AbandonedCause : std::uint8_t {
  NoReply,           // sent on an up line, nothing came
  BadReply,          // replies came and the driver refused them: framing, block check
  WrongLength,       // replies of another length than the request's
  Failed,            // the driver gave it up for another reason
  LineNotAnswering,  // the line was not answering when it was given up
  LineLost,          // the link was broken
  LineRefused,       // the link's far end refused it (a device server busy)
  LineDown,          // the line was down as the step began: it was never sent
};
inline constexpr int kAbandonedCauses = static_cast<int>(AbandonedCause::LineDown) + 1;

// "no_reply", "bad_reply", "wrong_length", "failed", "line_not_answering", "line_lost",
// "line_refused", "line_down": a metric's label value.
const char *AbandonedCauseName(AbandonedCause cause);

// Counts by cause, indexed by the cause's value.
using AbandonedCounts = std::array<long, kAbandonedCauses>;

}  // namespace vantrel::host

#endif  // VANTREL_HOST_ABANDONED_CAUSE_H
