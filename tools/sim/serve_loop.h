// The simulator's event loop: one ppoll(2) wait for the commands' input and the link's
// descriptors, with the time to the server's next due reply or demo step as its timeout. When
// nothing but the line is waited for and the link can block in its read, that read is the
// wait. A request costs one read and one write then (a wait, a read and a write otherwise).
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
