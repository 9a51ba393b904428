// The simulator's event loop: one ppoll(2) wait for the commands' input and the link's
// descriptors, with the time to the server's next due reply or demo step as its timeout, and the
// stop signals let through only there. A request costs one wait, one read and, when its reply
// is due at once, one write.
#ifndef VANTREL_SIM_SERVE_LOOP_H
#define VANTREL_SIM_SERVE_LOOP_H

#include "sim/descriptors.h"
#include "sim/link.h"
#include "sim/server.h"

namespace vantrel::sim {

// What ends Serve: a stop signal (the program's way), or a descriptor that polls readable (the
// way of a thread that is not the loop's).
struct StopWhen {
  const StopSignals *stopSignals = nullptr;
  int fd = -1;
};

// Serves until stopped. commandFd, when not negative, is read for runtime commands until its
// end; it is left blocking, and read once per wake-up.
void Serve(Server &server, Link &link, const StopWhen &stop, int commandFd);

}  // namespace vantrel::sim

#endif  // VANTREL_SIM_SERVE_LOOP_H
