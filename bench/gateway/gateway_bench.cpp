// vantrel-gateway's Modbus TCP service against libmodbus's own server and against the line.
//
// From the image: reads of 32 holding registers (function 3) back to back, from 1 and from 16
// clients (threads, a connection each), requests per second. The gateway serves D0-D31 from the
// driver's image (--poll D0:100, once its first scan is done) for vantrel-sim on TCP; the
// reference is libmodbus's server loop as its own examples serve several clients, on a thread of
// this process: select() over the listener and the clients, modbus_receive and modbus_reply out
// of a modbus_mapping_t.
//
// On demand: reads of D5000-D5031, which a second gateway (no poll list, its own simulator)
// does not poll, from 1 and 16 clients: one controller round trip a request. Against the line's
// own rate: vantrel-poll reading the same block over and over (--interval 0) from a third
// simulator, round trips per second.
//
// Writes: 32 registers (function 16) to D6000-D6031 from 8 clients, through the first gateway
// (which polls 100 elements meanwhile), and the gateway's CPU time per request beside that of
// an on-demand read.
//
// Every client's connection is made before the runs and kept, so that the runs time requests
// only. After the runs: the medians of the rates, the ratios with their goals, and the
// gateways' own counters (--stats), which show where their answers came from.
//
//   gateway_bench [--benchmark_repetitions=R] [--benchmark_min_time=S] [other benchmark flags]
//
// (three repetitions, randomly interleaved, unless the flags say otherwise).
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "support/clock.h"
#include "support/ends.h"
#include "support/fail.h"
#include "support/figures.h"
#include "support/interleaved.h"
#include "support/listening.h"
#include "support/proc_cpu.h"
#include "support/program.h"
#include "support/recorder.h"
#include "support/simulator.h"
#include "support/temp_file.h"

namespace vantrel::bench {
namespace {

using Fd = common::UniqueFd;

constexpr int kRegisters = 32;
constexpr int kPolledAddress = 0;       // D0, the poll list
constexpr int kOnDemandAddress = 5000;  // D5000, not polled
constexpr int kWriteAddress = 6000;     // D6000, written
constexpr int kMaxClients = 16;
constexpr int kWriters = 8;
// What vantrel-poll reads in a run of the line's own rate: a few seconds' worth.
constexpr long kLineScans = 40000;
// The reference's table: holding registers only, as many as the reads reach.
constexpr int kReferenceRegisters = kWriteAddress + kRegisters;

// What the controller's memory holds, and the reference's table: a value of its own for each
// register, so that a reply of the wrong registers is seen.
std::uint16_t Preset(int address) {
  return static_cast<std::uint16_t>(0x1000 + address);
}

// The first read goes out while the gateway starts its first scan: it gets a few tries.
constexpr long long kFirstReadTimeoutMs = 10000;
// On a shared machine a reply can be late by far more than a request's cost.
constexpr int kReplyTimeoutSeconds = 2;

// libmodbus's own server, as its examples serve several clients: one select() over the
// listening socket and every client, a request taken with modbus_receive and answered with
// modbus_reply from the mapping. A pipe ends it.
class ReferenceServer {
 public:
  ReferenceServer() {
    context_ = modbus_new_tcp("127.0.0.1", 0);
    mapping_ = modbus_mapping_new(0, 0, kReferenceRegisters, 0);
    if (context_ == nullptr || mapping_ == nullptr) FailErrno("libmodbus");
    for (int i = 0; i < kReferenceRegisters; ++i) mapping_->tab_registers[i] = Preset(i);
    listener_ = modbus_tcp_listen(context_, kMaxClients + 1);
    if (listener_ < 0) Fail(std::string("cannot listen: ") + modbus_strerror(errno));
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(listener_, reinterpret_cast<sockaddr *>(&bound), &size) != 0) {
      FailErrno("getsockname");
    }
    port_ = ntohs(bound.sin_port);
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) FailErrno("pipe");
    stopRead_.Reset(stop[0]);
    stopWrite_.Reset(stop[1]);
    if (listener_ >= FD_SETSIZE || stopRead_.get() >= FD_SETSIZE)
      Fail("descriptors past select()'s");
    thread_ = std::thread([this] { Serve(); });
  }
  ~ReferenceServer() {
    if (thread_.joinable()) {
      const char byte = 0;
      [[maybe_unused]] const ssize_t n = ::write(stopWrite_.get(), &byte, 1);
      thread_.join();
    }
    if (listener_ >= 0) ::close(listener_);
    modbus_mapping_free(mapping_);
    modbus_set_socket(context_, -1);
    modbus_free(context_);
  }
  ReferenceServer(const ReferenceServer &) = delete;
  ReferenceServer &operator=(const ReferenceServer &) = delete;

  int port() const { return port_; }

 private:
  void Serve() {
    fd_set all;
    FD_ZERO(&all);
    FD_SET(listener_, &all);
    FD_SET(stopRead_.get(), &all);
    int highest = std::max(listener_, stopRead_.get());
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
      fd_set ready = all;
      if (::select(highest + 1, &ready, nullptr, nullptr, nullptr) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (FD_ISSET(stopRead_.get(), &ready)) break;
      for (int fd = 0; fd <= highest; ++fd) {
        if (!FD_ISSET(fd, &ready) || fd == stopRead_.get()) continue;
        if (fd == listener_) {
          const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
          if (client < 0) continue;
          if (client >= FD_SETSIZE) {
            ::close(client);
            continue;
          }
          // As the gateway does: a reply is one write either way, but no doubt is left.
          const int one = 1;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          FD_SET(client, &all);
          highest = std::max(highest, client);
          continue;
        }
        modbus_set_socket(context_, fd);
        const int length = modbus_receive(context_, query);
        if (length > 0) {
          modbus_reply(context_, query, length, mapping_);
        } else if (length < 0) {
          ::close(fd);
          FD_CLR(fd, &all);
        }
      }
    }
    for (int fd = 0; fd <= highest; ++fd) {
      if (FD_ISSET(fd, &all) && fd != listener_ && fd != stopRead_.get()) ::close(fd);
    }
  }

  modbus_t *context_ = nullptr;
  modbus_mapping_t *mapping_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  Fd stopRead_, stopWrite_;
  std::thread thread_;
};

struct ContextDeleter {
  void operator()(modbus_t *context) const {
    modbus_close(context);
    modbus_free(context);
  }
};
using Context = std::unique_ptr<modbus_t, ContextDeleter>;

// A server's clients, connected once for every run.
struct Target {
  std::string name;
  std::vector<Context> clients;
  pid_t server = 0;  // the gateway's process, for its CPU time; 0: this one's thread
};

// User and system CPU time of a process, all its threads, so far; 0 once it has gone.
double CpuSeconds(pid_t pid) {
  return ProcessCpuSeconds(pid).value_or(0);
}

Context Connect(int port) {
  Context context(modbus_new_tcp("127.0.0.1", port));
  if (!context) FailErrno("libmodbus");
  modbus_set_response_timeout(context.get(), kReplyTimeoutSeconds, 0);
  if (modbus_connect(context.get()) != 0) {
    Fail("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + modbus_strerror(errno));
  }
  return context;
}

Target Clients(std::string name, int port) {
  Target target{std::move(name), {}};
  for (int i = 0; i < kMaxClients; ++i) target.clients.push_back(Connect(port));
  return target;
}

// One read of the registers, checked against what the controller holds; the reason otherwise.
std::string ReadChecked(modbus_t *context, int address) {
  std::uint16_t values[kRegisters] = {};
  const int got = modbus_read_registers(context, address, kRegisters, values);
  if (got != kRegisters) {
    return got < 0 ? std::string(modbus_strerror(errno)) : std::to_string(got) + " registers";
  }
  for (int i = 0; i < kRegisters; ++i) {
    if (values[i] != Preset(address + i)) {
      return "register " + std::to_string(address + i) + " read " + std::to_string(values[i]) +
             " instead of " + std::to_string(Preset(address + i));
    }
  }
  return {};
}

// Until a read is served: the gateway has its line. Its first scan of the one cyclic block
// ends at most a few exchanges later (the driver sends one-shot reads first, but never many
// in a row), long before the gateway's runs; its counters at the end show where the answers
// came from.
void AwaitFirstRead(modbus_t *context, const std::string &who) {
  const long long deadline = NowMs() + kFirstReadTimeoutMs;
  std::string why;
  do {
    why = ReadChecked(context, kPolledAddress);
    if (why.empty()) return;
  } while (NowMs() < deadline);
  Fail(who + ": no read served within " + std::to_string(kFirstReadTimeoutMs) + " ms: " + why);
}

enum class Kind { Read, Write };

// The requests timed: each thread its own connection, requests back to back. With a gateway,
// also its CPU time per request over the run.
void Requests(benchmark::State &state, Target *target, Kind kind, int address) {
  const std::size_t client = static_cast<std::size_t>(state.thread_index());
  if (client >= target->clients.size()) {
    state.SkipWithError("more threads than clients");
    for (auto _ : state) {
    }
    return;
  }
  modbus_t *context = target->clients[client].get();
  std::uint16_t values[kRegisters];
  for (int i = 0; i < kRegisters; ++i) values[i] = Preset(address + i);
  const bool measuring = client == 0 && target->server > 0;
  const double cpuBefore = measuring ? CpuSeconds(target->server) : 0;
  for (auto _ : state) {
    const int done = kind == Kind::Read
                         ? modbus_read_registers(context, address, kRegisters, values)
                         : modbus_write_registers(context, address, kRegisters, values);
    if (done != kRegisters) {
      state.SkipWithError(modbus_strerror(errno));
      break;
    }
    benchmark::DoNotOptimize(values);
  }
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (measuring) {
    // Every thread makes as many requests; the others end with this one.
    const double requests = static_cast<double>(state.iterations()) * state.threads();
    state.counters["gateway_cpu_us"] = (CpuSeconds(target->server) - cpuBefore) * 1e6 / requests;
  }
}

// The line's own rate: vantrel-poll reading the on-demand block with no pause between scans,
// one exchange each, its output thrown away; wall time from start to end (start-up included,
// a few milliseconds of seconds).
void LineRuns(benchmark::State &state, int simPort) {
  // Made piece by piece: GCC 12 warns falsely of an overlapping copy in a chain of + here.
  std::string line = "127.0.0.1:";
  line += std::to_string(simPort);
  std::string block = "D";
  block += std::to_string(kOnDemandAddress);
  block += ':';
  block += std::to_string(kRegisters);
  for (auto _ : state) {
    const long long start = NowMs();
    Program poll({VANTREL_POLL_PROGRAM, "--tcp", line, "--interval", "0", "--count",
                  std::to_string(kLineScans), "--format", "csv", block},
                 Input::kNull, Output::kNull);
    const int status = poll.Finish(60000);
    const long long ms = std::max(NowMs() - start, 1LL);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::string why = "vantrel-poll ended with ";
      why += poll.How();
      why += poll.Said();
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(static_cast<double>(ms) / 1e3);
    state.counters["requests/s"] = static_cast<double>(kLineScans) * 1e3 / static_cast<double>(ms);
  }
}

constexpr const char *kGateway = "gateway_image";
constexpr const char *kReference = "libmodbus_server";
constexpr const char *kLine = "vantrel_poll_line";
constexpr const char *kOnDemand = "gateway_on_demand";
constexpr const char *kOnDemandSleeping = "gateway_on_demand_spin_0";
constexpr const char *kReadBesidePoll = "gateway_read_beside_poll";
constexpr const char *kWrite = "gateway_write";

void PrintSummary(const Recorder &recorder) {
  std::printf("\nrequests/s (median of the runs)     1 client   %d clients\n", kMaxClients);
  const auto row = [&](const char *label, const char *name) {
    std::printf("%-32s %11.0f %12.0f\n", label, recorder.Median(name, 1),
                recorder.Median(name, kMaxClients));
  };
  row("gateway, from the image", kGateway);
  row("libmodbus's own server", kReference);
  std::printf(
      "%-32s %11.3f %12.3f   (goal >= 0.8)\n", "gateway / libmodbus",
      Ratio(recorder.Median(kGateway, 1), recorder.Median(kReference, 1)),
      Ratio(recorder.Median(kGateway, kMaxClients), recorder.Median(kReference, kMaxClients)));
  row("gateway, on demand", kOnDemand);
  const double line = recorder.Median(kLine, 1);
  std::printf("%-32s %11.0f %12.0f\n", "the line (vantrel-poll)", line, line);
  std::printf("%-32s %11s %12s\n", "  on demand, lowest-highest",
              recorder.Range(kOnDemand, 1).c_str(), recorder.Range(kOnDemand, kMaxClients).c_str());
  std::printf("%-32s %11s\n", "  the line, lowest-highest", recorder.Range(kLine, 1).c_str());
  std::printf("%-32s %11.3f %12.3f   (goals >= 0.8, >= 0.95)\n", "on demand / the line",
              Ratio(recorder.Median(kOnDemand, 1), line),
              Ratio(recorder.Median(kOnDemand, kMaxClients), line));
  const double sleeping = recorder.Median(kOnDemandSleeping, 1);
  std::printf("%-32s %11.0f %12s   (%.3f of the line)\n", "on demand, --spin 0", sleeping, "",
              Ratio(sleeping, line));
  const double readCpu = recorder.Median(kReadBesidePoll, kWriters, "gateway_cpu_us");
  const double writeCpu = recorder.Median(kWrite, kWriters, "gateway_cpu_us");
  std::printf("\n%d clients beside a poll list of 100   requests/s   gateway CPU us/request\n",
              kWriters);
  std::printf("%-32s %12.0f %12.1f\n", "reads on demand (function 3)",
              recorder.Median(kReadBesidePoll, kWriters), readCpu);
  std::printf("%-32s %12.0f %12.1f\n", "writes (function 16)", recorder.Median(kWrite, kWriters),
              writeCpu);
  std::printf("%-32s %12s %12.2f   (goal <= 1.2)\n", "write / read CPU", "",
              Ratio(writeCpu, readCpu));
}

// The line of a gateway's --stats that says where its answers came from.
std::string AnswersLine(const std::string &stats) {
  const std::size_t at = stats.find("reads from the image");
  if (at == std::string::npos) return {};
  const std::size_t end = stats.find('\n', at);
  return stats.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string MemoryPresets() {
  std::string json = "{";
  for (const int first : {kPolledAddress, kOnDemandAddress, kWriteAddress}) {
    for (int i = first; i < first + kRegisters; ++i) {
      if (json.size() > 1) json += ", ";
      json += "\"D" + std::to_string(i) + "\": " + std::to_string(Preset(i));
    }
  }
  return json + "}\n";
}

// A simulator of the presets on a free port, and its port.
// A gateway for the simulator, serving on a free port; poll: its --poll, or none; spin: its
// --spin, or its default.
struct GatewayRun {
  GatewayRun(const Simulator &sim, const std::string &poll, const std::string &spin = {})
      : program([&] {
          std::vector<std::string> args{VANTREL_GATEWAY_PROGRAM,
                                        "--tcp",
                                        "127.0.0.1:" + std::to_string(sim.port),
                                        "--listen",
                                        "127.0.0.1:0",
                                        "--max-clients",
                                        std::to_string(2 * kMaxClients),
                                        "--stats"};
          if (!poll.empty()) args.insert(args.end(), {"--poll", poll});
          if (!spin.empty()) args.insert(args.end(), {"--spin", spin});
          return args;
        }()),
        port(PortOf(program.name(), program.FirstLine(), "listening on ")) {}

  // Ends it as a user would; its --stats.
  std::string Stop() {
    ExpectExit(program, program.Stop(SIGTERM), 128 + SIGTERM);
    return program.ErrorText();
  }

  Program program;
  int port;
};

int Run(int argc, char **argv) {
  if (!InitializeInterleaved(argc, argv)) return 2;
  CheckRunnable({VANTREL_GATEWAY_PROGRAM, VANTREL_SIM_PROGRAM, VANTREL_POLL_PROGRAM});
  const TempFile memory("gateway_bench", MemoryPresets());
  // A simulator serves one client at a time: each gateway and the line's own runs have theirs.
  Simulator polledSim(VANTREL_SIM_PROGRAM, memory), onDemandSim(VANTREL_SIM_PROGRAM, memory),
      sleepingSim(VANTREL_SIM_PROGRAM, memory), lineSim(VANTREL_SIM_PROGRAM, memory);
  GatewayRun polled(polledSim, "D0:100");
  GatewayRun onDemand(onDemandSim, "");
  GatewayRun sleeping(sleepingSim, "", "0");
  const ReferenceServer reference;

  Target toGateway = Clients("vantrel-gateway", polled.port);
  toGateway.server = polled.program.pid();
  Target toOnDemand = Clients("vantrel-gateway without a poll list", onDemand.port);
  toOnDemand.server = onDemand.program.pid();
  Target toSleeping = Clients("vantrel-gateway --spin 0", sleeping.port);
  toSleeping.server = sleeping.program.pid();
  Target toReference = Clients("libmodbus's server", reference.port());
  AwaitFirstRead(toGateway.clients[0].get(), toGateway.name);
  AwaitFirstRead(toReference.clients[0].get(), toReference.name);
  // Every connection answers, and with the controller's values (the on-demand range too).
  for (Target *target : {&toGateway, &toOnDemand, &toSleeping, &toReference}) {
    for (const Context &client : target->clients) {
      for (const int address : {kPolledAddress, kOnDemandAddress, kWriteAddress}) {
        if (const std::string why = ReadChecked(client.get(), address); !why.empty()) {
          Fail(target->name + ": a read of " + std::to_string(address) + ": " + why);
        }
      }
    }
  }

  // The two servers in turn, for 1 client, then for 16: a noisy spell of the machine falls on
  // both rather than on one. The line's own rate between the on-demand runs, likewise.
  for (const int threads : {1, kMaxClients}) {
    const std::pair<const char *, Target *> targets[] = {{kReference, &toReference},
                                                         {kGateway, &toGateway}};
    for (const auto &[name, target] : targets) {
      benchmark::RegisterBenchmark(name, Requests, target, Kind::Read, kPolledAddress)
          ->Threads(threads)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark(kOnDemand, Requests, &toOnDemand, Kind::Read, kOnDemandAddress)
      ->Threads(1)
      ->UseRealTime();
  benchmark::RegisterBenchmark(kLine, LineRuns, lineSim.port)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark(kOnDemandSleeping, Requests, &toSleeping, Kind::Read,
                               kOnDemandAddress)
      ->Threads(1)
      ->UseRealTime();
  benchmark::RegisterBenchmark(kOnDemand, Requests, &toOnDemand, Kind::Read, kOnDemandAddress)
      ->Threads(kMaxClients)
      ->UseRealTime();
  benchmark::RegisterBenchmark(kReadBesidePoll, Requests, &toGateway, Kind::Read, kOnDemandAddress)
      ->Threads(kWriters)
      ->UseRealTime();
  benchmark::RegisterBenchmark(kWrite, Requests, &toGateway, Kind::Write, kWriteAddress)
      ->Threads(kWriters)
      ->UseRealTime();

  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  toGateway.clients.clear();
  toOnDemand.clients.clear();
  toSleeping.clients.clear();
  toReference.clients.clear();
  const std::string polledStats = polled.Stop();
  const std::string onDemandStats = onDemand.Stop();
  sleeping.Stop();
  for (Simulator *sim : {&polledSim, &onDemandSim, &sleepingSim, &lineSim}) sim->Stop();

  PrintSummary(recorder);
  if (const std::string answers = AnswersLine(polledStats); !answers.empty()) {
    std::printf("vantrel-gateway (polling): %s\n", answers.c_str());
  }
  if (const std::string answers = AnswersLine(onDemandStats); !answers.empty()) {
    std::printf("vantrel-gateway (no poll list): %s\n", answers.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char **argv) {
  // A client whose server has gone gets an error, not the end of this process.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    return vantrel::bench::Run(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "gateway_bench: %s\n", e.what());
    return 1;
  }
}
