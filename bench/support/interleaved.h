// Google Benchmark set up for the benchmarks that run programs: three runs of each, in a random
// order, unless the command line says otherwise, so that a noisy spell of the machine falls on
// one run of one benchmark and the medians and spreads mean something.
#ifndef VANTREL_BENCH_SUPPORT_INTERLEAVED_H
#define VANTREL_BENCH_SUPPORT_INTERLEAVED_H

namespace vantrel::bench {

// benchmark::Initialize with those defaults before the command line's flags; false when the
// command line has an argument the library does not know (it has said so).
bool InitializeInterleaved(int argc, char **argv);

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_INTERLEAVED_H
