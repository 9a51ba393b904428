// A line that watches another: it passes everything through and keeps whether one exchange's
// request went out and, when asked to time the line, when (on the monotonic clock) and how long
// the line kept the host waiting. Untimed it reads no clock.
#ifndef VANTREL_HOST_MONITORED_LINE_H
#define VANTREL_HOST_MONITORED_LINE_H

#include <chrono>
#include <functional>

#include "host/pacer.h"
#include "host/transport.h"

namespace vantrel::host {

class MonitoredLine : public Transport {
 public:
  using Clock = std::chrono::steady_clock;

  // clock: the run's (a test's own time), or null for the monotonic clock.
  MonitoredLine(Transport &line, bool timed, const Pacer *clock = nullptr)
      : line_(line), timed_(timed), clock_(clock) {}

  bool Send(const QByteArray &request) override;
  // Called once the request has gone out (not for one that could not be sent): a trace says so
  // then, not once the reply has come or timed out.
  void OnSent(std::function<void()> hook) { onSent_ = std::move(hook); }
  // After Send: the exchange's time runs from the start of sending to the end of collecting (of
  // the last piece, when a reply is collected in several).
  QByteArray Collect(int expected, std::chrono::milliseconds timeout) override;
  void CollectInto(QByteArray &reply, int expected, std::chrono::milliseconds timeout) override;
  void CollectMore(QByteArray &into, int most, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds quiet) override;
  Clock::time_point Now() const override { return line_.Now(); }
  qsizetype Flush() override { return line_.Flush(); }
  qsizetype Settle(std::chrono::milliseconds quiet, std::chrono::milliseconds longest) override {
    return line_.Settle(quiet, longest);
  }
  bool Readable() override { return line_.Readable(); }
  bool Broken() const override { return line_.Broken(); }
  QString Describe() const override { return line_.Describe(); }

  // The last exchange.
  bool sent() const { return sent_; }  // the request went out
  // Timed only.
  Clock::time_point sentAt() const { return sentAt_; }
  Clock::time_point replyAt() const { return replyAt_; }  // when collecting ended
  // Time spent sending and waiting for replies, over every exchange; timed only.
  Clock::duration busy() const { return busy_; }

 private:
  void Collected();
  Clock::time_point Time() const { return clock_ != nullptr ? clock_->Now() : Clock::now(); }

  Transport &line_;
  bool timed_;
  const Pacer *clock_;
  bool sent_ = false;
  Clock::time_point sentAt_{};
  Clock::time_point replyAt_{};
  Clock::time_point last_{};  // when the exchange's time was last counted
  Clock::duration busy_{};
  std::function<void()> onSent_;
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_MONITORED_LINE_H
