// How a benchmark checks the way a program it ran ended: any other end fails the run, with
// what the program said on its standard error.
#ifndef VANTREL_BENCH_SUPPORT_ENDS_H
#define VANTREL_BENCH_SUPPORT_ENDS_H

#include "support/program.h"

namespace vantrel::bench {

// status, as Stop or Finish gave it, must be exit(wanted).
void ExpectExit(const Program &program, int status, int wanted);

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_ENDS_H
