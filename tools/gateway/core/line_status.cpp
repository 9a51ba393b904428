#include "gateway/core/line_status.h"

#include <QtCore/QDateTime>

namespace vantrel::gateway {

namespace {

QByteArray Ms(std::chrono::steady_clock::duration d) {
  return QByteArray::number(std::chrono::duration<double, std::milli>(d).count(), 'f', 3);
}

}  // namespace

void LineStatus::Note(const host::Exchange &exchange, const host::LineRunner &runner,
                      const QString &why) {
  const Clock::time_point now = Clock::now();
  if (now - snapshotAt_ >= std::chrono::seconds(1)) {
    const std::lock_guard<std::mutex> lock(mutex_);
    snapshot_ = runner.exchangeStats();
    snapshotAt_ = now;
  }
  if (exchange.abandoned()) {
    const VarInfo &record = exchange.record;
    const QString what = record.addrText.isEmpty() ? record.area : record.addrText;
    QByteArray text;
    common::JsonWriter(text)
        .Begin()
        .Key("what")
        .String(what)
        .Key("reason")
        .String(why)
        .Key("time")
        .String(host::Rfc3339(clock_.At(now)))
        .End();
    const std::lock_guard<std::mutex> lock(mutex_);
    lastAbandoned_ = text;
  }
}

void LineStatus::SetState(host::LineState state, const QString &since) {
  const std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
  since_ = state == host::LineState::Up ? QString() : since;
}

void LineStatus::AppendJson(common::JsonWriter &json, const host::LineSettings &line,
                            long framesSent) const {
  const auto now = Clock::now();
  const QString transport =
      (line.network ? QStringLiteral("tcp ") : QStringLiteral("serial ")) + line.lineName +
      (line.network ? QString() : QStringLiteral(" at %1 baud").arg(line.baud));
  const std::lock_guard<std::mutex> lock(mutex_);
  // Round trips a second, over the time since the last look (once a second or so).
  const double seconds = std::chrono::duration<double>(now - rateAt_).count();
  if (rateAt_ == Clock::time_point{}) {
    rateAt_ = now;
    rateFrames_ = framesSent;
  } else if (seconds >= 0.9) {
    rate_ = static_cast<double>(framesSent - rateFrames_) / seconds;
    rateAt_ = now;
    rateFrames_ = framesSent;
  }
  const host::ExchangeStats &s = snapshot_;
  json.Key("transport").String(transport);
  json.Key("state").String(host::LineStateName(state_));
  json.Key("since").StringOrNull(since_);
  json.Key("roundTripsPerSecond").Fixed(rate_, 1);
  json.Key("replyTime");
  if (s.replies() > 0) {
    json.Begin()
        .Key("min")
        .Raw(Ms(s.Min()))
        .Key("mean")
        .Raw(Ms(s.Mean()))
        .Key("p99")
        .Raw(Ms(s.Percentile(0.99)))
        .End();
  } else {
    json.Null();
  }
  json.Key("failures")
      .Begin()
      .Key("no reply")
      .Int(s.count(host::ExchangeOutcome::NoReply))
      .Key("bad reply")
      .Int(s.count(host::ExchangeOutcome::BadReply))
      .Key("wrong length")
      .Int(s.count(host::ExchangeOutcome::WrongLength))
      .Key("line down")
      .Int(s.count(host::ExchangeOutcome::LineDown))
      .End();
  json.Key("lastAbandoned").Raw(lastAbandoned_);
}

}  // namespace vantrel::gateway
