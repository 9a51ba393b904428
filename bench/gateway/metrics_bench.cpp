// What the metrics cost: a reply time noted on the line's thread (on every exchange, with the
// metrics or the console on), and a scrape's text made from a snapshot (on the server's thread).
#include <benchmark/benchmark.h>

#include <chrono>

#include "gateway/metrics/metrics_text.h"
#include "host/reply_time_histogram.h"

namespace {

using namespace std::chrono_literals;

void BM_ReplyTimeObserve(benchmark::State &state) {
  vantrel::host::ReplyTimeHistogram histogram;
  // Times spread over the buckets, as a line with slow and fast replies has them.
  const std::chrono::steady_clock::duration times[] = {300us, 1500us, 8ms, 40ms, 150ms, 2s};
  std::size_t i = 0;
  for (auto _ : state) {
    histogram.Observe(times[i]);
    i = i + 1 == std::size(times) ? 0 : i + 1;
  }
  benchmark::DoNotOptimize(histogram.Take());
}
BENCHMARK(BM_ReplyTimeObserve);

void BM_MetricsText(benchmark::State &state) {
  vantrel::gateway::MetricsSnapshot snapshot;
  snapshot.version = "0.1.0";
  snapshot.line.replySeconds.bounds.assign(vantrel::host::ReplyTimeHistogram::kBounds.begin(),
                                           vantrel::host::ReplyTimeHistogram::kBounds.end());
  snapshot.line.replySeconds.counts.assign(vantrel::host::ReplyTimeHistogram::kBuckets, 1000);
  vantrel::gateway::ModbusMetrics &modbus = snapshot.modbus.emplace();
  modbus.requests[3] = 123456;
  modbus.exceptions[{3, 0x0B}] = 12;
  snapshot.mqtt.emplace().spoolFileBytes = 1 << 20;
  snapshot.console = vantrel::gateway::ConsoleMetrics{2};
  for (auto _ : state) benchmark::DoNotOptimize(vantrel::gateway::MetricsText(snapshot));
}
BENCHMARK(BM_MetricsText);

}  // namespace

BENCHMARK_MAIN();
