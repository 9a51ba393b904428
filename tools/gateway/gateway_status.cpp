// The gateway as its web console shows it: the line (its transport and state, round trips a
// second, reply times, failures by reason, the last request abandoned), the Modbus server and the
// MQTT bridge, as one JSON object.
#include <QtCore/QDateTime>

#include <chrono>

#include "gateway/gateway.h"
#include "gateway/json_string.h"

namespace vantrel::gateway {

namespace {

// Milliseconds with three decimals, so down to the microsecond: 1.5 ms gives 1.500.
// QByteArray::number does not follow the locale, so the decimal point is the one JSON needs.
QByteArray Ms(std::chrono::steady_clock::duration d) {
  return QByteArray::number(std::chrono::duration<double, std::milli>(d).count(), 'f', 3);
}

// The cast picks the overload: std::int64_t is long on some platforms, and the call could be
// ambiguous without it.
QByteArray Count(std::int64_t n) {
  return QByteArray::number(static_cast<qlonglong>(n));
}

// A line down this long is no longer just reconnecting.
constexpr std::int64_t kDownAfterMs = 10000;

}  // namespace

// Although const, this keeps the rate between calls in rateAt_, rateFrames_ and rate_. They are
// shared by all callers and are touched under lineMutex_ together with the snapshot of the
// exchanges; the text is put together after the lock has been released. writes is passed through
// to the JSON as it is.
QByteArray Gateway::LineJson(bool writes) const {
  const GatewayCounts counts = Counts();
  const ServerStats server = server_.Stats();
  const auto now = Clock::now();
  QByteArray replyTime = "null";
  QByteArray failures;
  QByteArray lastAbandoned;
  double rate = 0;
  {
    const std::lock_guard<std::mutex> lock(lineMutex_);
    const host::ExchangeStats &s = exchangeSnapshot_;
    // With no reply yet there is no minimum, mean or percentile to show, so replyTime stays null.
    if (s.replies() > 0) {
      replyTime = "{\"min\": " + Ms(s.Min()) + ", \"mean\": " + Ms(s.Mean()) +
                  ", \"p99\": " + Ms(s.Percentile(0.99)) + "}";
    }
    failures = "{\"no reply\": " + Count(s.count(host::ExchangeOutcome::NoReply)) +
               ", \"bad reply\": " + Count(s.count(host::ExchangeOutcome::BadReply)) +
               ", \"wrong length\": " + Count(s.count(host::ExchangeOutcome::WrongLength)) +
               ", \"line down\": " + Count(s.count(host::ExchangeOutcome::LineDown)) + "}";
    lastAbandoned = lastAbandoned_;
    // Round trips a second, over the time since the last look (once a second or so).
    const double seconds = std::chrono::duration<double>(now - rateAt_).count();
    // The first look has no earlier one to measure from and just sets the starting point. Later
    // ones count from there: 30 frames more after 1.2 s give 25 a second. A look sooner than 0.9 s
    // gets the last rate and leaves the starting point alone, so that several viewers do not cut
    // the interval down to a few frames.
    if (rateAt_ == Clock::time_point{}) {
      rateAt_ = now;
      rateFrames_ = counts.framesSent;
    } else if (seconds >= 0.9) {
      rate_ = static_cast<double>(counts.framesSent - rateFrames_) / seconds;
      rateAt_ = now;
      rateFrames_ = counts.framesSent;
    }
    rate = rate_;
  }
  const bool up = lineUp_.load();
  // Has a meaning only while the line is down, and is used in that case alone. After 4000 ms the
  // state is "reconnecting", from 10000 ms on "down".
  const std::int64_t downFor = QDateTime::currentMSecsSinceEpoch() - lineDownSinceMs_.load();
  const char *state = up ? "up" : downFor < kDownAfterMs ? "reconnecting" : "down";
  const QString transport =
      (settings_.line.network ? QStringLiteral("tcp ") : QStringLiteral("serial ")) +
      settings_.line.lineName +
      (settings_.line.network ? QString() : QStringLiteral(" at %1 baud").arg(settings_.line.baud));
  std::uint64_t requests = 0;
  std::uint64_t exceptions = 0;
  // The server counts in several counters each; the console gets the sums.
  for (const std::uint64_t n : server.requests) requests += n;
  for (const std::uint64_t n : server.exceptions) exceptions += n;
  QByteArray mqtt = "{\"enabled\": false}";
  // settings_.mqtt is dereferenced on the strength of bridge_ alone, so a bridge must not exist
  // without these settings.
  if (bridge_) {
    const MqttCounts m = bridge_->Counts();
    mqtt = "{\"enabled\": true, \"connected\": " +
           QByteArray(bridge_->Connected() ? "true" : "false") + ", \"broker\": " +
           JsonString(QStringLiteral("%1:%2").arg(settings_.mqtt->host).arg(settings_.mqtt->port)) +
           ", \"spooled\": " + QByteArray::number(static_cast<qulonglong>(m.spooled)) +
           ", \"published\": " + QByteArray::number(static_cast<qulonglong>(m.published)) +
           ", \"dropped\": " + QByteArray::number(static_cast<qulonglong>(m.dropped)) + "}";
  }
  // Texts from the settings go through JsonString. state is one of three plain words and needs no
  // escaping; replyTime, failures, lastAbandoned and mqtt are inserted as they are and so have to
  // be complete JSON values already.
  return "{\"transport\": " + JsonString(transport) + ", \"state\": \"" + state +
         "\", \"roundTripsPerSecond\": " + QByteArray::number(rate, 'f', 1) +
         ", \"replyTime\": " + replyTime + ", \"failures\": " + failures +
         ", \"lastAbandoned\": " + lastAbandoned +
         ", \"modbus\": {\"listening\": " + (listening_ ? "true" : "false") + ", \"address\": " +
         JsonString(QStringLiteral("%1:%2").arg(settings_.listenAddress).arg(server_.port())) +
         ", \"clients\": " + QByteArray::number(static_cast<qulonglong>(server.clientsConnected)) +
         ", \"requests\": " + QByteArray::number(static_cast<qulonglong>(requests)) +
         ", \"exceptions\": " + QByteArray::number(static_cast<qulonglong>(exceptions)) +
         "}, \"mqtt\": " + mqtt + ", \"writes\": " + (writes ? "true" : "false") + "}";
}

}  // namespace vantrel::gateway
