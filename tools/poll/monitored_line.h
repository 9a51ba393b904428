// A line that watches another: it passes everything through and keeps what one exchange sent
// and received, when (on the monotonic clock, which costs next to nothing to read), and how long
// the line kept the host waiting.
#ifndef VANTREL_HOST_MONITORED_LINE_H
#define VANTREL_HOST_MONITORED_LINE_H

#include <chrono>

#include "poll/transport.h"

namespace vantrel::host {

class MonitoredLine : public Transport {
 public:
  using Clock = std::chrono::steady_clock;

  explicit MonitoredLine(Transport &line) : line_(line) {}

  bool Send(const QByteArray &request) override;
  QByteArray Collect(int expected, std::chrono::milliseconds timeout) override;
  void Flush() override { line_.Flush(); }
  bool Broken() const override { return line_.Broken(); }
  QString Describe() const override { return line_.Describe(); }

  // The last exchange.
  bool sent() const { return sent_; }  // the request went out
  Clock::time_point sentAt() const { return sentAt_; }
  Clock::time_point replyAt() const { return replyAt_; }  // when collecting ended
  // Time spent sending and waiting for replies, over every exchange.
  Clock::duration busy() const { return busy_; }

 private:
  Transport &line_;
  bool sent_ = false;
  Clock::time_point sentAt_{};
  Clock::time_point replyAt_{};
  Clock::duration busy_{};
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_MONITORED_LINE_H
