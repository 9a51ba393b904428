/*
 * Installs handlers through sigaction; the empty mask adds no signals, though the handled one
 * itself stays blocked unless SA_NODEFER is passed.
 */
#include "common/signals.h"

#include <signal.h>

namespace vantrel::common {

void SetSignalHandler(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(signal, &action, nullptr);
}

void IgnoreBrokenPipes() {
  SetSignalHandler(SIGPIPE, SIG_IGN);
}

}  // namespace vantrel::common
