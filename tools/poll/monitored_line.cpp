#include "poll/monitored_line.h"

namespace vantrel::host {

bool MonitoredLine::Send(const QByteArray &request) {
  sentAt_ = QDateTime::currentDateTime();
  collected_ = false;
  reply_.clear();
  const Clock::time_point start = Clock::now();
  sent_ = line_.Send(request);
  busy_ += Clock::now() - start;
  return sent_;
}

QByteArray MonitoredLine::Collect(int expected, std::chrono::milliseconds timeout) {
  const Clock::time_point start = Clock::now();
  reply_ = line_.Collect(expected, timeout);
  busy_ += Clock::now() - start;
  replyAt_ = QDateTime::currentDateTime();
  collected_ = true;
  return reply_;
}

}  // namespace vantrel::host
