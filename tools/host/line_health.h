// The controller's line as a whole, judged from what the driver reports of each exchange:
// up; not answering (a request was given up without any reply at all); lost (the link broke).
// A reply refused for its check or length is a bad reply, not a dead line; the first good reply
// brings the line back up. An outage is dated from the first request that went unanswered (or
// the break), not from the moment it was given up.
//
//   LineHealth health;
//   if (health.Note(outcome)) ... the state changed: health.state(), health.since()
#ifndef VANTREL_HOST_LINE_HEALTH_H
#define VANTREL_HOST_LINE_HEALTH_H

#include <QtCore/QString>

#include <chrono>

namespace vantrel::host {

enum class LineState {
  Up,
  NotAnswering,  // a request was given up with no reply at all: the controller does not answer
  Lost,          // the link broke (a device server closed, a device vanished)
};

// "up", "not answering", "lost": the state in messages and in status JSON.
const char *LineStateName(LineState state);
// Why a value is not read while the line is in state: "line not answering", "line lost"; empty
// for Up.
QString LineReason(LineState state);

// What one exchange came to, as far as the line's health goes.
struct LineOutcome {
  std::chrono::steady_clock::time_point at;  // when the exchange ended (its reply timed out)
  bool good = false;                         // the driver took the reply
  bool replied = false;                      // anything at all came back
  bool abandoned = false;                    // the request was given up with this exchange
  bool linkBroken = false;                   // the link broke during it
};

class LineHealth {
 public:
  using Clock = std::chrono::steady_clock;

  // Returns whether the state changed.
  bool Note(const LineOutcome &outcome);
  // Whether noting outcome would take an up line down, without noting it.
  bool TakesDown(const LineOutcome &outcome) const {
    LineHealth after = *this;
    return up() && after.Note(outcome) && !after.up();
  }

  LineState state() const { return state_; }
  bool up() const { return state_ == LineState::Up; }
  // When the outage began: its first unanswered request, or the break. Not Up only.
  Clock::time_point since() const { return since_; }

 private:
  LineState state_ = LineState::Up;
  Clock::time_point since_{};
  bool silent_ = false;  // requests have gone unanswered since the last reply
  Clock::time_point silentSince_{};
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_LINE_HEALTH_H
