/*
 * Turns signals into lock-free atomics that the program reads in its own time; the handlers only
 * store, as little else is allowed there.
 */
#include "host/stop_signals.h"

#include <signal.h>

#include "common/options.h"
#include "common/signals.h"

namespace vantrel::host {
namespace {

std::atomic<bool> stopFlag{false};
std::atomic<int> stopSignal{0};  // the signal that stopped the run, 0 while none came
std::atomic<bool> reloadFlag{false};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnSignal(int signal) {
  // Stored before the flag, so whoever sees the flag set also finds the number.
  stopSignal.store(signal);
  stopFlag.store(true);
}

void OnReload(int) {
  reloadFlag.store(true);
}

}  // namespace

std::atomic<bool> &InstallReloadSignal() {
  common::SetSignalHandler(SIGHUP, OnReload, SA_RESTART);
  return reloadFlag;
}

std::atomic<bool> &InstallStopSignals() {
  common::SetSignalHandler(SIGINT, OnSignal);
  common::SetSignalHandler(SIGTERM, OnSignal);
  common::IgnoreBrokenPipes();
  return stopFlag;
}

int ExitStatusAfterSignal(int status) {
  const int signal = stopSignal.load();
  // SIGTERM (15) after a good run gives 143; after two signals the later one counts.
  return status == common::kExitOk && signal != 0 ? 128 + signal : status;
}

}  // namespace vantrel::host
