/*
 * Answers requests in memory, with no line in between: Send passes the bytes to the controller and
 * queues its replies in pending_, and Collect takes them from there without waiting. In demo mode
 * Send first brings the memory up to the present time, so values move only when a request comes.
 */
#include "poll/sim_transport.h"

#include "protocol/area.h"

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
  // A negative length takes all that is pending. With 10 bytes pending, 4 expected returns four
  // and leaves six for the next call.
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
  if (elapsed.count() < 0) return;
  // Counted from the start, not from the last call, so that fractions of a tick are not lost.
  const auto due = static_cast<std::uint64_t>(elapsed / kTick);
  while (ticks_ < due) Tick();
}

// The same steps as the simulator program's demo.
void SimTransport::Tick() {
  ++ticks_;
  sim::Memory &memory = *memory_;
  memory.SetValue(Area::D, 0, (memory.Value(Area::D, 0) + 1) & 0xFFFF);
  const auto lit = static_cast<std::uint32_t>(ticks_ % 16);
  for (std::uint32_t bit = 0; bit < 16; ++bit) memory.SetValue(Area::M, bit, bit == lit ? 1 : 0);
  const int tv = memory.Value(Area::TV, 0);
  memory.SetValue(Area::TV, 0, tv >= 999 ? 0 : tv + 1);
  if (ticks_ % 10 == 0) memory.SetValue(Area::T, 0, memory.Value(Area::T, 0) == 0 ? 1 : 0);
}

}  // namespace vantrel::host
