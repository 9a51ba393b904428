#include "poll/monitored_line.h"

namespace vantrel::host {

bool MonitoredLine::Send(const QByteArray &request) {
  sentAt_ = Clock::now();
  sent_ = line_.Send(request);
  const Clock::time_point sentBy = Clock::now();
  busy_ += sentBy - sentAt_;
  replyAt_ = sentBy;
  return sent_;
}

QByteArray MonitoredLine::Collect(int expected, std::chrono::milliseconds timeout) {
  const Clock::time_point start = Clock::now();
  QByteArray reply = line_.Collect(expected, timeout);
  replyAt_ = Clock::now();
  busy_ += replyAt_ - start;
  return reply;
}

}  // namespace vantrel::host
