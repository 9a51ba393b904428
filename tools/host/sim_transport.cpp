/*
 * Answers a request inside Send and queues the reply bytes, which Collect then drains without
 * waiting. The demo has no timer: Send first catches it up with the clock, so the reply shows
 * current values.
 */
#include "host/sim_transport.h"

#include "sim/model/demo.h"

namespace vantrel::host {

SimTransport::SimTransport(bool demo)
    : memory_(std::make_unique<sim::Memory>()),
      controller_(*memory_),
      demo_(demo),
      start_(Clock::now()) {}

bool SimTransport::Send(const QByteArray &request) {
  if (demo_) {
    AdvanceDemo(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_));
  }
  for (const sim::Handled &handled : controller_.Receive(request)) pending_ += handled.reply;
  return true;
}

QByteArray SimTransport::Collect(int expected, std::chrono::milliseconds) {
  // A negative expected takes everything. With 10 bytes pending, expected 4 returns 4 and leaves 6
  // for the next call.
  if (expected < 0 || expected >= pending_.size()) {
    QByteArray reply;
    reply.swap(pending_);
    return reply;
  }
  const QByteArray reply = pending_.left(expected);
  pending_.remove(0, expected);
  return reply;
}

QString SimTransport::Describe() const {
  return QStringLiteral("the built-in simulated controller");
}

void SimTransport::AdvanceDemo(std::chrono::milliseconds elapsed) {
  // A negative time would wrap to a huge tick count in the unsigned cast below.
  if (elapsed.count() < 0) return;
  // Whole ticks only: 250 ms makes 2 due, and a time already passed runs none.
  const auto due = static_cast<std::uint64_t>(elapsed / kTick);
  while (ticks_ < due) Tick();
}

// The simulator program's demo step.
void SimTransport::Tick() {
  sim::DemoStep(*memory_, ++ticks_);
}

ReconnectingLine::Opener OpenerFor(const LineConfig &config, std::chrono::milliseconds replyTimeout,
                                   const std::atomic<bool> *stop) {
  if (config.line != LineKind::Simulated) return MakeOpener(config, replyTimeout, stop);
  return [](QString &) -> std::unique_ptr<Transport> { return std::make_unique<SimTransport>(); };
}

}  // namespace vantrel::host
