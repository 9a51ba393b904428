#include "poll/monitored_line.h"

namespace vantrel::host {

bool MonitoredLine::Send(const QByteArray &request) {
  if (timed_) sentAt_ = Now();
  sent_ = line_.Send(request);
  // A request that did not go out is not followed by collecting: its time ends here.
  if (!sent_) Collected();
  return sent_;
}

QByteArray MonitoredLine::Collect(int expected, std::chrono::milliseconds timeout) {
  QByteArray reply = line_.Collect(expected, timeout);
  Collected();
  return reply;
}

void MonitoredLine::CollectInto(QByteArray &reply, int expected,
                                std::chrono::milliseconds timeout) {
  line_.CollectInto(reply, expected, timeout);
  Collected();
}

void MonitoredLine::Collected() {
  if (!timed_) return;
  replyAt_ = Now();
  busy_ += replyAt_ - sentAt_;
}

}  // namespace vantrel::host
