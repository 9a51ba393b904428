// A site (vantrel-gateway --site: one supervisor, a worker process per line) against a gateway
// per line, for three lines, each a vantrel-sim on TCP polled D0:100 every 10 ms.
//
// From the image: K clients a line (K = 1 and 8; threads, a connection each) read 32 holding
// registers of their line's polled block back to back, through the one site (the unit id picks
// the line) and through three separate gateways (one per simulator): total requests per second,
// and the CPU time per request of the site's supervisor, of its workers and of the three
// gateways. Each of the site's lines and each gateway has a simulator of its own: a simulator
// serves one client at a time.
//
// On demand: reads of D5000-D5031, which no line polls (one controller round trip each), by K
// clients of line 1 through the site: alone, and while K clients of each of lines 2 and 3 read
// theirs on demand too (threads of their own, started before line 1's run and stopped after
// it). The same through the three gateways shows what the loaded machine itself takes from line
// 1, and line 1's own gateway alone what the site's hop to the worker adds.
//
// Every client's connection is made before the runs and kept, so that the runs time requests
// only. After the runs: the medians of the rates, their spreads, the ratios with their goals,
// and the site's and the gateways' own counters (--stats), which show where their answers came
// from.
//
//   site_bench [--benchmark_repetitions=R] [--benchmark_min_time=S] [other benchmark flags]
//
// (three repetitions, randomly interleaved, unless the flags say otherwise).
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <dirent.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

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

constexpr int kLines = 3;
constexpr int kRegisters = 32;
constexpr int kPolledAddress = 0;       // D0, in every line's poll list
constexpr int kOnDemandAddress = 5000;  // D5000, not polled
constexpr const char *kPollList = "D0:100";
constexpr int kScanIntervalMs = 10;
constexpr int kFewClients = 1;
constexpr int kManyClients = 8;
// Every connection of the runs at once, and room to spare: a server that is full closes the
// connection idle longest.
constexpr int kMaxClients = 4 * kManyClients * kLines;

// The first read goes out while the line starts its first scan: it gets a few tries.
constexpr long long kFirstReadTimeoutMs = 10000;
// On a shared machine a reply can be late by far more than a request's cost.
constexpr int kReplyTimeoutSeconds = 2;

// What each controller's memory holds: a value of its own for each register of each line, so
// that a reply of the wrong registers, or of another line, is seen.
std::uint16_t Preset(int line, int address) {
  return static_cast<std::uint16_t>(0x1000 * (line + 1) + address);
}

std::string MemoryPresets(int line) {
  std::string json = "{";
  for (const int first : {kPolledAddress, kOnDemandAddress}) {
    for (int i = first; i < first + kRegisters; ++i) {
      if (json.size() > 1) json += ", ";
      json += "\"D" + std::to_string(i) + "\": " + std::to_string(Preset(line, i));
    }
  }
  return json + "}\n";
}

struct ContextDeleter {
  void operator()(modbus_t *context) const {
    modbus_close(context);
    modbus_free(context);
  }
};
using Context = std::unique_ptr<modbus_t, ContextDeleter>;

// A connection to port whose requests carry unit.
Context Connect(int port, int unit) {
  Context context(modbus_new_tcp("127.0.0.1", port));
  if (!context) FailErrno("libmodbus");
  modbus_set_response_timeout(context.get(), kReplyTimeoutSeconds, 0);
  if (modbus_set_slave(context.get(), unit) != 0) FailErrno("libmodbus: unit id");
  if (modbus_connect(context.get()) != 0) {
    Fail("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + modbus_strerror(errno));
  }
  return context;
}

// One read of the registers of line, checked against what its controller holds; the reason
// otherwise.
std::string ReadChecked(modbus_t *context, int line, int address) {
  std::uint16_t values[kRegisters] = {};
  const int got = modbus_read_registers(context, address, kRegisters, values);
  if (got != kRegisters) {
    return got < 0 ? std::string(modbus_strerror(errno)) : std::to_string(got) + " registers";
  }
  for (int i = 0; i < kRegisters; ++i) {
    if (values[i] != Preset(line, address + i)) {
      return "register " + std::to_string(address + i) + " read " + std::to_string(values[i]) +
             " instead of " + std::to_string(Preset(line, address + i));
    }
  }
  return {};
}

// Until a read of the polled block is served: the line is up.
void AwaitFirstRead(modbus_t *context, int line, const std::string &who) {
  const long long deadline = NowMs() + kFirstReadTimeoutMs;
  std::string why;
  do {
    why = ReadChecked(context, line, kPolledAddress);
    if (why.empty()) return;
  } while (NowMs() < deadline);
  Fail(who + ": no read served within " + std::to_string(kFirstReadTimeoutMs) + " ms: " + why);
}

// The children of parent, from /proc: a site's workers.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR *proc = ::opendir("/proc");
  if (proc == nullptr) FailErrno("/proc");
  while (const dirent *entry = ::readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    FILE *stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (stat == nullptr) continue;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses, not the last ')'.
    const std::string fields(text, n);
    const std::size_t close = fields.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(fields.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent) {
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return children;
}

// User and system CPU time of processes, all their threads, so far; those gone count 0.
double CpuSeconds(const std::vector<pid_t> &pids) {
  double seconds = 0;
  for (const pid_t pid : pids) seconds += ProcessCpuSeconds(pid).value_or(0);
  return seconds;
}

// The servers of the three lines, as their clients reach them: one site, or three gateways.
struct Target {
  std::string name;
  std::array<std::vector<Context>, kLines> clients;  // kManyClients a line
  std::vector<pid_t> front;    // what serves the clients: the site's supervisor, or the gateways
  std::vector<pid_t> workers;  // a site's line workers
};

// Clients of each line: to the site's port with the line's unit id, or to each line's gateway.
Target Clients(std::string name, const std::array<int, kLines> &ports) {
  Target target{std::move(name), {}, {}, {}};
  for (int line = 0; line < kLines; ++line) {
    for (int i = 0; i < kManyClients; ++i) {
      target.clients[line].push_back(Connect(ports[line], line + 1));
    }
  }
  return target;
}

// Requests of other lines running on threads of their own while they live: the load beside a
// run. Each read is checked; the first failure is kept for the run to report.
class Load {
 public:
  Load(Target &target, int firstLine, int clients) {
    start_ = NowNs();
    for (int line = firstLine; line < kLines; ++line) {
      for (int i = 0; i < clients; ++i) {
        modbus_t *context = target.clients[line][static_cast<std::size_t>(i)].get();
        threads_.emplace_back([this, context] { Read(context); });
      }
    }
  }
  ~Load() { Stop(); }
  Load(const Load &) = delete;
  Load &operator=(const Load &) = delete;

  void Stop() {
    stop_ = true;
    for (std::thread &thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    if (end_ == 0) end_ = NowNs();
  }
  // Once stopped.
  double RequestsPerSecond() const {
    return Ratio(static_cast<double>(done_.load()), static_cast<double>(end_ - start_) / 1e9);
  }
  long long requests() const { return done_.load(); }
  std::string error() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  void Read(modbus_t *context) {
    std::uint16_t values[kRegisters];
    while (!stop_.load(std::memory_order_relaxed)) {
      if (modbus_read_registers(context, kOnDemandAddress, kRegisters, values) != kRegisters) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (error_.empty()) error_ = std::string("beside: ") + modbus_strerror(errno);
        return;
      }
      done_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<long long> done_{0};
  long long start_ = 0, end_ = 0;
  mutable std::mutex mutex_;
  std::string error_;
  std::vector<std::thread> threads_;
};

// How a run spreads its threads over the lines.
enum class Spread {
  AllLines,       // thread t reads line t % 3, with its client t / 3
  LineOne,        // every thread reads line 1
  LineOneBeside,  // the same, while as many clients of each other line read on demand
};

// The requests timed: each thread its own connection, reads back to back. Thread 0 notes the
// CPU time of the target's processes over the run, and starts and stops the load beside it.
void Reads(benchmark::State &state, Target *target, Spread spread, int address) {
  const int thread = state.thread_index();
  const int line = spread == Spread::AllLines ? thread % kLines : 0;
  const int client = spread == Spread::AllLines ? thread / kLines : thread;
  if (client >= kManyClients) {
    state.SkipWithError("more threads than clients");
    for (auto _ : state) {
    }
    return;
  }
  modbus_t *context = target->clients[line][static_cast<std::size_t>(client)].get();
  const bool first = thread == 0;
  std::unique_ptr<Load> beside;
  if (first && spread == Spread::LineOneBeside) {
    beside = std::make_unique<Load>(*target, 1, state.threads());
  }
  const double frontBefore = first ? CpuSeconds(target->front) : 0;
  const double workersBefore = first ? CpuSeconds(target->workers) : 0;
  std::uint16_t values[kRegisters];
  for (auto _ : state) {
    if (modbus_read_registers(context, address, kRegisters, values) != kRegisters) {
      state.SkipWithError(modbus_strerror(errno));
      break;
    }
    benchmark::DoNotOptimize(values);
  }
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (!first) return;
  // Every thread makes as many requests, and the others end with this one (the benchmark's
  // barrier); the load's requests cost the servers too.
  double requests = static_cast<double>(state.iterations()) * state.threads();
  if (beside) {
    beside->Stop();
    if (const std::string why = beside->error(); !why.empty()) state.SkipWithError(why.c_str());
    requests += static_cast<double>(beside->requests());
    state.counters["beside_requests/s"] = beside->RequestsPerSecond();
  }
  if (requests <= 0) return;
  state.counters["front_cpu_us"] = (CpuSeconds(target->front) - frontBefore) * 1e6 / requests;
  if (!target->workers.empty()) {
    state.counters["workers_cpu_us"] =
        (CpuSeconds(target->workers) - workersBefore) * 1e6 / requests;
  }
}

constexpr const char *kSiteImage = "site_image";
constexpr const char *kGatewaysImage = "gateways_image";
constexpr const char *kSiteAlone = "site_on_demand_line1";
constexpr const char *kSiteBeside = "site_on_demand_line1_beside_2_3";
constexpr const char *kGatewayOnDemand = "gateway_on_demand_line1";
constexpr const char *kGatewayBeside = "gateway_on_demand_line1_beside_2_3";

void PrintSummary(const Recorder &r) {
  constexpr int kFew = kFewClients * kLines, kMany = kManyClients * kLines;
  std::printf("\nfrom the image, requests/s of all 3 lines   %d client a line   %d a line\n",
              kFewClients, kManyClients);
  const auto row = [&](const char *label, const char *name, int few, int many) {
    std::printf("%-42s %16.0f %10.0f\n", label, r.Median(name, few), r.Median(name, many));
  };
  const auto spread = [&](const char *label, const char *name, int few, int many) {
    std::printf("%-42s %16s %10s\n", label, r.Range(name, few).c_str(),
                r.Range(name, many).c_str());
  };
  const auto cpu = [&](const char *label, const char *name, const char *counter, int few,
                       int many) {
    std::printf("%-42s %16.1f %10.1f\n", label, r.Median(name, few, counter),
                r.Median(name, many, counter));
  };
  row("one site", kSiteImage, kFew, kMany);
  row("three gateways", kGatewaysImage, kFew, kMany);
  spread("  site, lowest-highest", kSiteImage, kFew, kMany);
  spread("  gateways, lowest-highest", kGatewaysImage, kFew, kMany);
  std::printf("%-42s %16.3f %10.3f   (goal >= 0.9)\n", "site / three gateways",
              Ratio(r.Median(kSiteImage, kFew), r.Median(kGatewaysImage, kFew)),
              Ratio(r.Median(kSiteImage, kMany), r.Median(kGatewaysImage, kMany)));
  cpu("CPU us a request: site's supervisor", kSiteImage, "front_cpu_us", kFew, kMany);
  cpu("  site's workers (their scans)", kSiteImage, "workers_cpu_us", kFew, kMany);
  cpu("  three gateways", kGatewaysImage, "front_cpu_us", kFew, kMany);

  std::printf("\non demand, requests/s of line 1            %d client a line   %d a line\n",
              kFewClients, kManyClients);
  row("site, line 1 alone", kSiteAlone, kFewClients, kManyClients);
  row("site, lines 2 and 3 loaded too", kSiteBeside, kFewClients, kManyClients);
  spread("  alone, lowest-highest", kSiteAlone, kFewClients, kManyClients);
  spread("  loaded, lowest-highest", kSiteBeside, kFewClients, kManyClients);
  std::printf("%-42s %16.3f %10.3f   (goal >= 0.9)\n", "site: loaded / alone",
              Ratio(r.Median(kSiteBeside, kFewClients), r.Median(kSiteAlone, kFewClients)),
              Ratio(r.Median(kSiteBeside, kManyClients), r.Median(kSiteAlone, kManyClients)));
  std::printf("%-42s %16.0f %10.0f\n", "  lines 2 and 3 meanwhile, together",
              r.Median(kSiteBeside, kFewClients, "beside_requests/s"),
              r.Median(kSiteBeside, kManyClients, "beside_requests/s"));
  // The same through the three gateways: what a loaded machine takes from line 1 without a
  // site.
  row("line 1's own gateway, alone", kGatewayOnDemand, kFewClients, kManyClients);
  row("  gateways 2 and 3 loaded too", kGatewayBeside, kFewClients, kManyClients);
  std::printf(
      "%-42s %16.3f %10.3f\n", "gateways: loaded / alone",
      Ratio(r.Median(kGatewayBeside, kFewClients), r.Median(kGatewayOnDemand, kFewClients)),
      Ratio(r.Median(kGatewayBeside, kManyClients), r.Median(kGatewayOnDemand, kManyClients)));
  std::printf("%-42s %16.3f %10.3f\n", "site alone / its own gateway alone",
              Ratio(r.Median(kSiteAlone, kFewClients), r.Median(kGatewayOnDemand, kFewClients)),
              Ratio(r.Median(kSiteAlone, kManyClients), r.Median(kGatewayOnDemand, kManyClients)));
  cpu("CPU us a request: site's supervisor, alone", kSiteAlone, "front_cpu_us", kFewClients,
      kManyClients);
  cpu("  site's workers, alone", kSiteAlone, "workers_cpu_us", kFewClients, kManyClients);
  cpu("  site's supervisor, loaded", kSiteBeside, "front_cpu_us", kFewClients, kManyClients);
  cpu("  site's workers, loaded", kSiteBeside, "workers_cpu_us", kFewClients, kManyClients);
  cpu("  line 1's own gateway, alone", kGatewayOnDemand, "front_cpu_us", kFewClients, kManyClients);
}

// A simulator of line's presets on a free port, and its port.
// vantrel-gateway serving on a free port: args its options past the program and --listen.
struct GatewayRun {
  explicit GatewayRun(std::vector<std::string> args)
      : program([&] {
          std::vector<std::string> all{
              VANTREL_GATEWAY_PROGRAM,     "--listen", "127.0.0.1:0", "--max-clients",
              std::to_string(kMaxClients), "--stats"};
          all.insert(all.end(), args.begin(), args.end());
          return all;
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

// The lines of the site file for the simulators.
std::string SiteFile(const std::array<std::unique_ptr<Simulator>, kLines> &sims) {
  std::string json = "{\"lines\": [";
  for (int line = 0; line < kLines; ++line) {
    if (line > 0) json += ",";
    json += "\n  {\"name\": \"line" + std::to_string(line + 1) +
            "\", \"unit\": " + std::to_string(line + 1) +
            ", \"tcp\": \"127.0.0.1:" + std::to_string(sims[line]->port) + "\", \"poll\": [\"" +
            kPollList + "\"], \"interval\": " + std::to_string(kScanIntervalMs) + "}";
  }
  return json + "\n]}\n";
}

// The lines of --stats that say where the answers came from.
std::string AnswerLines(const std::string &stats) {
  std::string lines;
  std::size_t at = 0;
  while (at < stats.size()) {
    std::size_t end = stats.find('\n', at);
    if (end == std::string::npos) end = stats.size();
    const std::string line = stats.substr(at, end - at);
    if (line.find("from the image") != std::string::npos) lines += "  " + line + "\n";
    at = end + 1;
  }
  return lines;
}

int Run(int argc, char **argv) {
  if (!InitializeInterleaved(argc, argv)) return 2;
  CheckRunnable({VANTREL_GATEWAY_PROGRAM, VANTREL_SIM_PROGRAM});

  std::vector<std::unique_ptr<TempFile>> memories;
  std::array<std::unique_ptr<Simulator>, kLines> siteSims, gatewaySims;
  for (int line = 0; line < kLines; ++line) {
    memories.push_back(std::make_unique<TempFile>("site_bench", MemoryPresets(line)));
    siteSims[line] = std::make_unique<Simulator>(VANTREL_SIM_PROGRAM, *memories.back());
    gatewaySims[line] = std::make_unique<Simulator>(VANTREL_SIM_PROGRAM, *memories.back());
  }
  const TempDir dir("site_bench");
  GatewayRun site({"--site", dir.Write("site.json", SiteFile(siteSims))});
  std::array<std::unique_ptr<GatewayRun>, kLines> gateways;
  std::array<int, kLines> gatewayPorts{};
  for (int line = 0; line < kLines; ++line) {
    gateways[line] = std::make_unique<GatewayRun>(std::vector<std::string>{
        "--tcp", "127.0.0.1:" + std::to_string(gatewaySims[line]->port), "--poll", kPollList,
        "--interval", std::to_string(kScanIntervalMs)});
    gatewayPorts[line] = gateways[line]->port;
  }

  Target toSite = Clients("the site", {site.port, site.port, site.port});
  toSite.front = {site.program.pid()};
  Target toGateways = Clients("the gateways", gatewayPorts);
  for (const auto &gateway : gateways) toGateways.front.push_back(gateway->program.pid());
  for (Target *target : {&toSite, &toGateways}) {
    for (int line = 0; line < kLines; ++line) {
      AwaitFirstRead(target->clients[line][0].get(), line,
                     target->name + ", line " + std::to_string(line + 1));
    }
  }
  // Every connection answers, with its own line's values (the on-demand range too).
  for (Target *target : {&toSite, &toGateways}) {
    for (int line = 0; line < kLines; ++line) {
      for (const Context &client : target->clients[line]) {
        for (const int address : {kPolledAddress, kOnDemandAddress}) {
          if (const std::string why = ReadChecked(client.get(), line, address); !why.empty()) {
            Fail(target->name + ", line " + std::to_string(line + 1) + ": a read of D" +
                 std::to_string(address) + ": " + why);
          }
        }
      }
    }
  }
  // Its workers run by now: each has served its line.
  toSite.workers = ChildrenOf(site.program.pid());
  if (toSite.workers.size() != kLines) {
    Fail("the site runs " + std::to_string(toSite.workers.size()) + " workers, not " +
         std::to_string(kLines));
  }

  // The site and the gateways in turn, for 1 client a line, then for 8: a noisy spell of the
  // machine falls on both rather than on one. The on-demand runs likewise.
  for (const int clients : {kFewClients, kManyClients}) {
    const std::pair<const char *, Target *> targets[] = {{kSiteImage, &toSite},
                                                         {kGatewaysImage, &toGateways}};
    for (const auto &[name, target] : targets) {
      benchmark::RegisterBenchmark(name, Reads, target, Spread::AllLines, kPolledAddress)
          ->Threads(clients * kLines)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark(kSiteAlone, Reads, &toSite, Spread::LineOne, kOnDemandAddress)
        ->Threads(clients)
        ->UseRealTime();
    benchmark::RegisterBenchmark(kSiteBeside, Reads, &toSite, Spread::LineOneBeside,
                                 kOnDemandAddress)
        ->Threads(clients)
        ->UseRealTime();
    benchmark::RegisterBenchmark(kGatewayOnDemand, Reads, &toGateways, Spread::LineOne,
                                 kOnDemandAddress)
        ->Threads(clients)
        ->UseRealTime();
    benchmark::RegisterBenchmark(kGatewayBeside, Reads, &toGateways, Spread::LineOneBeside,
                                 kOnDemandAddress)
        ->Threads(clients)
        ->UseRealTime();
  }

  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  for (Target *target : {&toSite, &toGateways}) {
    for (auto &clients : target->clients) clients.clear();
  }
  const std::string siteStats = site.Stop();
  std::string gatewayStats;
  for (const auto &gateway : gateways) gatewayStats += gateway->Stop();
  for (auto *sims : {&siteSims, &gatewaySims}) {
    for (const auto &sim : *sims) sim->Stop();
  }

  PrintSummary(recorder);
  std::printf("\nthe site (--stats):\n%s", AnswerLines(siteStats).c_str());
  std::printf("the gateways (--stats):\n%s", AnswerLines(gatewayStats).c_str());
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
    std::fprintf(stderr, "site_bench: %s\n", e.what());
    return 1;
  }
}
