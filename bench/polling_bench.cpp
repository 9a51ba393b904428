// The cost of one polling step: ComCommunication plus DataCom with a good reply to a 32-word
// cyclic block, as a host makes it in its loop. Reports the time per step and the heap
// allocations per step: a steady loop should make none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>

#include "core/driver.h"
#include "protocol/frame.h"
#include "protocol/hex.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

#if VANTREL_COUNT_ALLOCATIONS
// Every heap allocation of the process, Qt's included, goes through these: the executable's
// definitions take the place of the C library's, which they forward to.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);

void *malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void *realloc(void *p, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}
#endif

namespace {

// A good reply carrying words data characters' worth of counting words.
QByteArray ReadReply(int words) {
  QByteArray reply;
  reply.append('\x06').append('0');
  for (int i = 0; i < words; ++i) vantrel::AppendHexWordLowFirst(reply, static_cast<quint16>(i));
  const std::array<char, 2> bcc = vantrel::ComputeBcc(reply, 1, reply.size() - 1);
  reply.append(bcc[0]).append(bcc[1]).append('\x04');
  return reply;
}

void BM_PollingStep(benchmark::State &state) {
  const int blocks = static_cast<int>(state.range(0));
  ComInfo info{};
  info.blockSize = 32;
  info.maxRetries = 3;
  Vantrel driver;
  driver.SetComInfo(&info);
  for (int i = 0; i < blocks; ++i) {
    VarInfo block;
    block.area = QStringLiteral("D");
    block.addr = 32 * (i % 300);
    block.count = 32;
    block.varId = -1;
    driver.AddListReadVar(&block);
  }
  QByteArray reply = ReadReply(32);
  long before = allocations.load();
  for (auto _ : state) {
    ComFrame *frame = driver.ComCommunication();
    benchmark::DoNotOptimize(frame);
    benchmark::DoNotOptimize(driver.DataCom(&reply));
  }
  const long allocated = allocations.load() - before;
  if (VANTREL_COUNT_ALLOCATIONS)
    state.counters["allocs/step"] = benchmark::Counter(static_cast<double>(allocated) /
                                                       static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PollingStep)->Arg(1)->Arg(64)->Arg(4096);

// A host reading one variable's values every scan into the same array: no allocation either.
void BM_HostRead(benchmark::State &state) {
  ComInfo info{};
  Vantrel driver;
  driver.SetComInfo(&info);
  const QString area = QStringLiteral("D");
  QByteArray values;
  long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.GetRegisterData(area, 0, 0, values, 32));
    benchmark::DoNotOptimize(values.constData());
  }
  const long allocated = allocations.load() - before;
  if (VANTREL_COUNT_ALLOCATIONS)
    state.counters["allocs/read"] = benchmark::Counter(static_cast<double>(allocated) /
                                                       static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HostRead);

}  // namespace

BENCHMARK_MAIN();
