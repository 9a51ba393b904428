// The cost of rebuilding the cyclic read list from the host's variables: hosts with tens of
// thousands of variables rebuild whenever their screens change.
#include <benchmark/benchmark.h>

#include <random>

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

}  // namespace

BENCHMARK_MAIN();
