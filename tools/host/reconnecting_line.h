// The live line and its down state: a line that breaks while polling is dropped and reopened
// after 0.2 s, then after twice as long each time, at most every 2 s. While it is down a stand-in
// takes the driver's requests and sends nothing, so that they fail and are reported.
#ifndef VANTREL_HOST_RECONNECTING_LINE_H
#define VANTREL_HOST_RECONNECTING_LINE_H

#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "host/output.h"
#include "host/pacer.h"
#include "host/transport.h"

namespace vantrel::host {

class ReconnectingLine {
 public:
  using Clock = Pacer::Clock;
  // Opens the line; null with the reason in error on failure.
  using Opener = std::function<std::unique_ptr<Transport>(QString &error)>;

  static constexpr std::chrono::milliseconds kFirstBackoff{200};
  static constexpr std::chrono::milliseconds kLongestBackoff{2000};

  // name: the line in messages ("127.0.0.1:5020"). trace: say each failed attempt.
  ReconnectingLine(Opener opener, QString name, Pacer &pacer, Output &output,
                   const std::atomic<bool> &stop, bool trace);

  // Opens the line at the start; false with "cannot open ..." in error.
  bool Open(QString &error);

  // The line to exchange on: the live one, or the stand-in while it is down.
  Transport &Current();
  bool Up() const { return live_ != nullptr; }
  // The live line broke: say so and drop it; the first attempt comes after the first back-off.
  void Lost();
  // While the line is down: waits for the next attempt, but no longer than wait, and makes it
  // when it is due. Steps go on between attempts, so the driver's requests are paced by them.
  void TryReopen(std::chrono::milliseconds wait);

  // A good reply came on the live line.
  void Answered();

  std::chrono::milliseconds backoff() const { return backoff_; }
  // Why the other end refuses the line ("busy: it serves another client") while it does, and
  // no reply has come since; empty otherwise.
  QString refusal() const { return refused_ ? refusal_ : QString(); }

 private:
  Opener opener_;
  QString name_;
  Pacer &pacer_;
  Output &output_;
  const std::atomic<bool> &stop_;
  bool trace_;
  std::unique_ptr<Transport> live_;  // null while the line is down
  std::unique_ptr<Transport> down_;
  std::chrono::milliseconds backoff_ = kFirstBackoff;
  bool refused_ = false;  // the other end refused the line, and no reply has come since
  QString refusal_;       // what it said
  Clock::time_point nextAttempt_{};
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_RECONNECTING_LINE_H
