// The cost of rebuilding the cyclic read list from the host's variables: hosts with tens of
// thousands of variables rebuild whenever their screens change.
#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lists/read_list_builder.h"

namespace {

// A mix like an HMI's: mostly D words, some bits and contacts, in no particular order.
QList<VarConfig> Variables(int n) {
  std::mt19937 random(12345);
  const char *areas[] = {"D", "D", "D", "D", "M", "P", "T", "C", "TV", "CV"};
  QList<VarConfig> vars;
  vars.reserve(n);
  for (int i = 0; i < n; ++i) {
    VarConfig v;
    const char *area = areas[random() % 10];
    v.area = QString::fromLatin1(area);
    const int size = area[0] == 'D' ? 10000 : (area[0] == 'M' || area[0] == 'P' ? 4096 : 256);
    v.addr = static_cast<int>(random() % size);
    v.count = 1 + static_cast<int>(random() % 4);
    v.addrText = QString::number(v.addr);
    vars.append(v);
  }
  return vars;
}

void BM_Rebuild(benchmark::State &state) {
  const QList<VarConfig> vars = Variables(static_cast<int>(state.range(0)));
  VarInfo blockTemplate;
  blockTemplate.varId = -1;
  for (auto _ : state) {
    std::vector<VarInfo> blocks = vantrel::BuildReadBlocks(vars, blockTemplate, 32);
    benchmark::DoNotOptimize(blocks.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Rebuild)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Reports as --benchmark_format asks, then on stderr how the rebuild grows from 10k to 100k
// variables, from the medians when runs are repeated: a linear rebuild stays near 10x.
class GrowthReporter : public benchmark::BenchmarkReporter {
 public:
  GrowthReporter() : display_(benchmark::CreateDefaultDisplayReporter()) {}

  bool ReportContext(const Context &context) override { return display_->ReportContext(context); }

  void ReportRuns(const std::vector<Run> &runs) override {
    display_->ReportRuns(runs);
    const Run *chosen = nullptr;
    for (const Run &run : runs) {
      if (run.error_occurred || run.run_name.function_name != "BM_Rebuild") continue;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") chosen = &run;
      } else if (chosen == nullptr || chosen->run_type != Run::RT_Aggregate) {
        chosen = &run;
      }
    }
    if (chosen != nullptr) times_[chosen->run_name.args] = chosen->GetAdjustedRealTime();
  }

  void Finalize() override {
    display_->Finalize();
    const auto small = times_.find("10000");
    const auto large = times_.find("100000");
    if (small == times_.end() || large == times_.end() || small->second <= 0) return;
    std::cerr << "BM_Rebuild 100000/10000: " << large->second / small->second << "x\n";
  }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> display_;
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
