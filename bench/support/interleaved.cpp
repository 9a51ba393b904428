#include "support/interleaved.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace vantrel::bench {

bool InitializeInterleaved(int argc, char **argv) {
  std::vector<char *> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=3";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions.data(), interleaving.data()});
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace vantrel::bench
