// The simulator's event loop: one ppoll(2) wait for the stop signal, the commands' input and the
// link's descriptors, with the time to the server's next due reply or demo step as its timeout.
// A request costs one wait, one read and, when its reply is due at once, one write.
#ifndef VANTREL_SIM_SERVE_LOOP_H
#define VANTREL_SIM_SERVE_LOOP_H

#include "sim/link.h"
#include "sim/server.h"

namespace vantrel::sim {

// Serves until stopFd polls readable (StopSignals). commandFd, when not negative, is read for
// runtime commands until its end; it is left blocking, and read once per wake-up.
void Serve(Server &server, Link &link, int stopFd, int commandFd);

}  // namespace vantrel::sim

#endif  // VANTREL_SIM_SERVE_LOOP_H
