// What a Google Benchmark program shows and keeps of its runs: the display as the flags ask for
// it, and each counter of each benchmark (by name and thread count) over its repetitions, for
// the medians, spreads and ratios printed after the runs.
#ifndef VANTREL_BENCH_SUPPORT_RECORDER_H
#define VANTREL_BENCH_SUPPORT_RECORDER_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/figures.h"

namespace vantrel::bench {

class Recorder : public benchmark::BenchmarkReporter {
 public:
  Recorder() : display_(benchmark::CreateDefaultDisplayReporter()) {}

  bool ReportContext(const Context &context) override { return display_->ReportContext(context); }
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      for (const auto &[counter, value] : run.counters) {
        kept_[{run.run_name.function_name, static_cast<int>(run.threads), counter}].push_back(
            value);
      }
    }
    display_->ReportRuns(runs);
  }
  void Finalize() override { display_->Finalize(); }

  // The lowest and highest of a counter over a benchmark's runs, as "LOW-HIGH"; "-" when it did
  // not run.
  std::string Range(const std::string &name, int threads,
                    const std::string &counter = "requests/s") const {
    const auto found = kept_.find({name, threads, counter});
    if (found == kept_.end() || found->second.empty()) return "-";
    const auto [low, high] = std::minmax_element(found->second.begin(), found->second.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.0f-%.0f", *low, *high);
    return text;
  }

  // The median of a counter over a benchmark's runs; 0 when it did not run.
  double Median(const std::string &name, int threads,
                const std::string &counter = "requests/s") const {
    const auto found = kept_.find({name, threads, counter});
    return found == kept_.end() ? 0 : bench::Median(found->second);
  }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> display_;
  std::map<std::tuple<std::string, int, std::string>, std::vector<double>> kept_;
};

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_RECORDER_H
