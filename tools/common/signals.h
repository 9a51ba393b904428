// How the programs set up their signals, in one place: a handler that does not restart the
// calls it cuts short unless asked to, with no signal blocked while it runs; and SIGPIPE ignored,
// so that a peer that has gone is a failed write rather than the end of the program.
#ifndef VANTREL_TOOLS_COMMON_SIGNALS_H
#define VANTREL_TOOLS_COMMON_SIGNALS_H

namespace vantrel::common {

// handler may be SIG_DFL or SIG_IGN; flags as sigaction's (SA_RESTART).
void SetSignalHandler(int signal, void (*handler)(int), int flags = 0);

void IgnoreBrokenPipes();

}  // namespace vantrel::common

#endif  // VANTREL_TOOLS_COMMON_SIGNALS_H
