// How a host program's run is stopped from outside: SIGINT and SIGTERM set the flag the run
// looks at, and the signal is kept for the exit status; SIGPIPE is ignored, so that a peer that
// has gone is a failed write rather than the end of the program.
//
//   std::atomic<bool> &stop = InstallStopSignals();
//   int status = Run(..., stop);
//   return ExitStatusAfterSignal(status);
//
// A program that re-reads its files on SIGHUP (the gateway) also takes the reload flag: the
// handler only sets it, and the program's own thread looks at it and clears it. Without it
// SIGHUP keeps its default and ends the program.
#ifndef VANTREL_HOST_STOP_SIGNALS_H
#define VANTREL_HOST_STOP_SIGNALS_H

#include <atomic>

namespace vantrel::host {

// Installs the handlers (once, before any thread starts) and returns the stop flag they set.
std::atomic<bool> &InstallStopSignals();

// Installs the SIGHUP handler (once, before any thread starts) and returns the flag it sets.
// Interrupted calls are restarted: a reload asks nothing of what is under way.
std::atomic<bool> &InstallReloadSignal();

// A run that ended well but was stopped by a signal exits with 128 + its number, as shells
// expect; a run that failed keeps its own status.
int ExitStatusAfterSignal(int status);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_STOP_SIGNALS_H
