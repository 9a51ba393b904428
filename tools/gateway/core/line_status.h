// The controller's line as the gateway's status shows it: up, reconnecting or down, round trips a
// second, reply times, failures by reason and the last request abandoned. The communication
// thread notes each exchange; any thread writes the status.
#ifndef VANTREL_GATEWAY_LINE_STATUS_H
#define VANTREL_GATEWAY_LINE_STATUS_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "common/json_writer.h"
#include "host/exchange_stats.h"
#include "host/line_runner.h"
#include "host/local_clock.h"

namespace vantrel::gateway {

class LineStatus {
 public:
  using Clock = std::chrono::steady_clock;

  // After each exchange, on the communication thread: why says why it was abandoned.
  void Note(const host::Exchange &exchange, const host::LineRunner &runner, const QString &why);
  // The line's state changed; since: when the outage began, as text (not Up).
  void SetState(host::LineState state, const QString &since);

  // The line's members of the status object: transport, state ("up", "not answering", "lost"),
  // since (when the outage began; null while up), roundTripsPerSecond, replyTime, failures,
  // lastAbandoned. framesSent: the line's count now, for the rate. Any thread.
  void AppendJson(common::JsonWriter &json, const host::LineSettings &line, long framesSent) const;

 private:
  host::LocalClock clock_;  // the communication thread's, for the abandoned request's time

  mutable std::mutex mutex_;      // the fields below
  host::ExchangeStats snapshot_;  // a copy of the runner's, taken about once a second
  Clock::time_point snapshotAt_{};
  QByteArray lastAbandoned_ = "null";
  host::LineState state_ = host::LineState::Up;
  QString since_;
  mutable Clock::time_point rateAt_{};
  mutable long rateFrames_ = 0;
  mutable double rate_ = 0;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_LINE_STATUS_H
