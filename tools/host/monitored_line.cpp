#include "host/monitored_line.h"

namespace vantrel::host {

bool MonitoredLine::Send(const QByteArray &request) {
  if (timed_) last_ = sentAt_ = Time();
  sent_ = line_.Send(request);
  // A request that did not go out is not followed by collecting: its time ends here.
  if (!sent_) Collected();
  if (sent_ && onSent_) onSent_();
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

void MonitoredLine::CollectMore(QByteArray &into, int most, std::chrono::milliseconds timeout,
                                std::chrono::milliseconds quiet) {
  line_.CollectMore(into, most, timeout, quiet);
  Collected();
}

void MonitoredLine::Collected() {
  if (!timed_) return;
  replyAt_ = Time();
  busy_ += replyAt_ - last_;
  last_ = replyAt_;
}

}  // namespace vantrel::host
