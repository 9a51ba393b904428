// A vantrel-sim for a benchmark: on a free TCP port, its memory from a file, and stopped as a
// user would stop it (it must end with exit status 0).
#ifndef VANTREL_BENCH_SUPPORT_SIMULATOR_H
#define VANTREL_BENCH_SUPPORT_SIMULATOR_H

#include <string>

#include "support/program.h"
#include "support/temp_file.h"

namespace vantrel::bench {

struct Simulator {
  // path: vantrel-sim's; memory: its --memory file.
  Simulator(const std::string &path, const TempFile &memory);
  void Stop();

  Program program;
  int port;
};

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_SIMULATOR_H
