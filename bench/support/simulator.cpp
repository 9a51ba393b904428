/*
 * Passes port 0, so that the system picks the port, and reads the number from the first line;
 * program is initialised before port for that.
 */
#include "support/simulator.h"

#include <signal.h>

#include "support/ends.h"
#include "support/listening.h"

namespace vantrel::bench {

Simulator::Simulator(const std::string &path, const TempFile &memory)
    : program({path, "--tcp", "127.0.0.1:0", "--memory", memory.path()}),
      port(PortOf(program.name(), program.FirstLine(), "listening on tcp ")) {}

void Simulator::Stop() {
  ExpectExit(program, program.Stop(SIGTERM), 0);
}

}  // namespace vantrel::bench
