// The built-in simulated controller as a line: the controller model over its own memory, in
// the same process. A request sent is answered at once; Collect hands the reply back. The demo
// values move with the time elapsed since the line was made, as vantrel-sim --demo moves them:
// every 100 ms D0 counts up by 1, a running light moves through M bits 0 to 15, TV0 counts
// 0 to 999, and every ten ticks contact T0 toggles. Both programs serve it when no line is given;
// it is a library of its own (vantrel_host_builtin), so that only they carry the model.
#ifndef VANTREL_HOST_SIM_TRANSPORT_H
#define VANTREL_HOST_SIM_TRANSPORT_H

#include <chrono>
#include <cstdint>
#include <memory>

#include "host/line_options.h"
#include "host/reconnecting_line.h"
#include "host/transport.h"
#include "sim/model/controller.h"
#include "sim/model/memory.h"

namespace vantrel::host {

class SimTransport : public Transport {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SimTransport(bool demo = true);

  bool Send(const QByteArray &request) override;
  // The reply owed, up to expected bytes; nothing when the controller did not answer (there is
  // nothing to wait for, so it returns at once).
  QByteArray Collect(int expected, std::chrono::milliseconds timeout) override;
  qsizetype Flush() override {
    const qsizetype dropped = pending_.size();
    pending_.clear();
    return dropped;
  }
  bool Broken() const override { return false; }
  QString Describe() const override;

  sim::Memory &memory() { return *memory_; }
  // Brings the demo values to the given time since the line was made.
  void AdvanceDemo(std::chrono::milliseconds elapsed);
  std::uint64_t demoTicks() const { return ticks_; }

  static constexpr std::chrono::milliseconds kTick{100};

 private:
  void Tick();

  std::unique_ptr<sim::Memory> memory_;
  sim::Controller controller_;
  QByteArray pending_;
  bool demo_;
  Clock::time_point start_;
  std::uint64_t ticks_ = 0;
};

// Opens the configured line: MakeOpener's serial or TCP line, or the built-in controller.
ReconnectingLine::Opener OpenerFor(const LineConfig &config, std::chrono::milliseconds replyTimeout,
                                   const std::atomic<bool> *stop);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_SIM_TRANSPORT_H
