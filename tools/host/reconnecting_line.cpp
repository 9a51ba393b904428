#include "host/reconnecting_line.h"

#include <algorithm>

namespace vantrel::host {

namespace {

// The line while it is down: nothing goes out, nothing comes back.
class DownLine : public Transport {
 public:
  explicit DownLine(QString name) : name_(std::move(name)) {}
  bool Send(const QByteArray &) override { return false; }
  QByteArray Collect(int, std::chrono::milliseconds) override { return {}; }
  qsizetype Flush() override { return 0; }
  bool Broken() const override { return true; }
  QString Describe() const override { return name_; }

 private:
  QString name_;
};

}  // namespace

ReconnectingLine::ReconnectingLine(Opener opener, QString name, Pacer &pacer, Output &output,
                                   const std::atomic<bool> &stop, bool trace)
    : opener_(std::move(opener)),
      name_(std::move(name)),
      pacer_(pacer),
      output_(output),
      stop_(stop),
      trace_(trace),
      down_(std::make_unique<DownLine>(name_)) {}

bool ReconnectingLine::Open(QString &error) {
  QString why;
  live_ = opener_(why);
  if (live_ != nullptr) return true;
  error = why.startsWith(QLatin1String("cannot open"))
              ? why
              : QStringLiteral("cannot open %1 (%2)").arg(name_, why);
  return false;
}

Transport &ReconnectingLine::Current() {
  return live_ != nullptr ? *live_ : *down_;
}

void ReconnectingLine::Lost() {
  const QString refusal = live_ != nullptr ? live_->Refusal() : QString();
  if (refusal.isEmpty() && refused_) {
    // Refused before, and no reply since: the other end refuses again, closing before its
    // word was read. No line was had, so none is said lost (nor reconnected after).
    if (trace_) output_.Complain(QStringLiteral("still refused: %1").arg(name_));
  } else if (refusal.isEmpty()) {
    output_.Complain(QStringLiteral("line lost: reconnecting to %1").arg(name_));
  } else if (!refused_ || trace_) {
    // Said once, not at every attempt while the other end stays busy.
    output_.Complain(QStringLiteral("%1 refused the line: %2; trying again").arg(name_, refusal));
    refused_ = true;
    refusal_ = refusal;
  }
  live_.reset();
  backoff_ = kFirstBackoff;
  nextAttempt_ = pacer_.Now() + backoff_;
}

void ReconnectingLine::TryReopen(std::chrono::milliseconds wait) {
  if (live_ != nullptr) return;
  if (!pacer_.SleepUntil(std::min(nextAttempt_, pacer_.Now() + wait), stop_)) return;
  if (pacer_.Now() < nextAttempt_) return;
  QString error;
  live_ = opener_(error);
  if (live_ != nullptr) {
    // After a refusal the line counts as back once a reply has come (Answered).
    if (!refused_) output_.Complain(QStringLiteral("reconnected to %1").arg(name_));
    return;
  }
  if (trace_) output_.Complain(QStringLiteral("still down: %1").arg(error));
  backoff_ = std::min(backoff_ * 2, kLongestBackoff);
  nextAttempt_ = pacer_.Now() + backoff_;
}

void ReconnectingLine::Answered() {
  if (!refused_) return;
  refused_ = false;
  output_.Complain(QStringLiteral("connected to %1").arg(name_));
}

}  // namespace vantrel::host
