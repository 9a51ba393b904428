// The two programs end to end against a bare exchange of the same frames: vantrel-poll polling
// vantrel-sim with 32-word reads, and a minimal client and server that only pass a 14-byte
// request and a 133-byte reply back and forth, over TCP on loopback and over a pseudo-terminal.
// Both are pairs of child processes, so that RUSAGE_CHILDREN accounts for both sides alike;
// the programs' wall time is that of the whole poll run, start-up included.
//
//   e2e_bench [--repetitions R] [--count N]
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "support/child.h"
#include "support/clock.h"
#include "support/fail.h"
#include "support/figures.h"
#include "support/program.h"
#include "support/stats.h"

namespace vantrel::bench {
namespace {

using Fd = common::UniqueFd;

// A real read of D0 to D31 and its reply from a controller whose memory is all zero.
constexpr std::string_view kRequest = "\x02rM0000004043\x03";
constexpr std::string_view kReply =
    "\x06"
    "0"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "30\x04";
static_assert(kRequest.size() == 14);
static_assert(kReply.size() == 133);

constexpr int kDefaultRepetitions = 5;
constexpr long kDefaultCount = 20000;
constexpr long kMaxCount = 100'000'000;
constexpr long kMaxRepetitions = 1000;

// The simulator prints its line within milliseconds; seconds means it is stuck.
constexpr long long kStartupTimeoutMs = 5000;
constexpr long long kStopTimeoutMs = 5000;
// A run slower than 1000 round trips a second, plus slack, has gone wrong.
long long RunTimeoutMs(long count) {
  return 10000 + count;
}

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Fails unless the child ended with exit status 0 (or by SIGTERM, when that is how it ends);
// output: what it said, for the message.
void CheckExited(const Child &child, const std::string &output = {}, bool sigtermOk = false) {
  const int status = child.status();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (sigtermOk && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) return;
  std::string said = output;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  Fail(child.name() + " failed (" + child.How() + ")" + (said.empty() ? "" : ":\n" + said));
}

Fd OpenFd(const char *path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) FailErrno(std::string("cannot open ") + path);
  return Fd(fd);
}

// Runs body in a forked child, which exits with the status body returns.
template <typename Body>
void Fork(Child &child, Body body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) FailErrno("fork");
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);
    int status = 1;
    try {
      status = body();
    } catch (...) {
    }
    _exit(status);
  }
  child.Watch(pid);
}

// The bare exchange's two sides: whole frames, blocking reads and writes, nothing else.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadAll(int fd, char *buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// A failed side says why on standard error and exits non-zero.
int Broken(const char *side, const char *what, long exchange) {
  std::fprintf(stderr, "e2e_bench: ping-pong %s: %s at exchange %ld: %s\n", side, what, exchange,
               errno != 0 ? std::strerror(errno) : "end of file");
  return 1;
}

int ServeExchanges(int fd, long count) {
  char request[kRequest.size()];
  for (long i = 0; i < count; ++i) {
    errno = 0;
    if (!ReadAll(fd, request, sizeof request)) return Broken("server", "read", i + 1);
    if (!WriteAll(fd, kReply)) return Broken("server", "write", i + 1);
  }
  // Closing a pseudo-terminal's master at once would lose the last reply to the slave's
  // hang-up: the server stays until the client has gone (TCP) or it is stopped (SIGTERM).
  for (;;) {
    const ssize_t n = read(fd, request, sizeof request);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  return 0;
}

int MakeExchanges(int fd, long count) {
  char reply[kReply.size()];
  for (long i = 0; i < count; ++i) {
    errno = 0;
    if (!WriteAll(fd, kRequest)) return Broken("client", "write", i + 1);
    if (!ReadAll(fd, reply, sizeof reply)) return Broken("client", "read", i + 1);
  }
  return 0;
}

void SetNoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

enum class Transport { kTcp, kPty };

const char *Name(Transport t) {
  return t == Transport::kTcp ? "tcp" : "pty";
}

struct Figures {
  double wallSeconds = 0;
  double cpuSeconds = 0;
};

// The bare exchange: a server child, then a client child whose lifetime is the run's wall time.
Figures PingPong(Transport transport, long count) {
  const double cpuBefore = ChildrenCpuSeconds();
  Child server("ping-pong server");
  Child client("ping-pong client");
  long long start = 0;
  if (transport == Transport::kTcp) {
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) FailErrno("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener.get(), 1) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0) {
      FailErrno("cannot listen on 127.0.0.1");
    }
    Fork(server, [&] {
      Fd connection(accept(listener.get(), nullptr, nullptr));
      if (connection.get() < 0) return Broken("server", "accept", 0);
      SetNoDelay(connection.get());
      return ServeExchanges(connection.get(), count);
    });
    listener.Reset();
    start = NowNs();
    Fork(client, [&] {
      Fd connection(socket(AF_INET, SOCK_STREAM, 0));
      if (connection.get() < 0 ||
          connect(connection.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        return Broken("client", "connect", 0);
      }
      SetNoDelay(connection.get());
      return MakeExchanges(connection.get(), count);
    });
  } else {
    Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.get() < 0 || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) {
      FailErrno("no pseudo-terminal");
    }
    char path[128];
    if (ptsname_r(master.get(), path, sizeof path) != 0) FailErrno("ptsname");
    // The server holds the slave open, as the simulator does, so that the master never reads
    // a hang-up while the client opens it.
    Fd slave = OpenFd(path, O_RDWR | O_NOCTTY);
    if (!MakeRaw(slave.get())) FailErrno(std::string("cannot set raw mode on ") + path);
    Fork(server, [&] { return ServeExchanges(master.get(), count); });
    master.Reset();
    slave.Reset();
    start = NowNs();
    Fork(client, [&] {
      Fd line(open(path, O_RDWR | O_NOCTTY));
      if (line.get() < 0 || !MakeRaw(line.get())) return Broken("client", path, 0);
      return MakeExchanges(line.get(), count);
    });
  }
  if (!client.WaitFor(RunTimeoutMs(count))) {
    Fail(std::string("the ping-pong over ") + Name(transport) + " did not finish within " +
         std::to_string(RunTimeoutMs(count)) + " ms");
  }
  const long long end = NowNs();
  CheckExited(client);
  server.Stop(SIGTERM, kStopTimeoutMs);
  CheckExited(server, {}, true);
  return {static_cast<double>(end - start) / 1e9, ChildrenCpuSeconds() - cpuBefore};
}

// Reads the simulator's one line, "listening on tcp HOST:PORT" or "listening on pty PATH": where.
std::string ListeningOn(Program &sim) {
  const std::string line = sim.FirstLine(kStartupTimeoutMs);
  constexpr std::string_view prefix = "listening on ";
  const std::size_t space = line.find(' ', prefix.size());
  if (line.compare(0, prefix.size(), prefix) != 0 || space == std::string::npos) {
    Fail(sim.name() + " printed \"" + line + "\" instead of its listening line");
  }
  return line.substr(space + 1);
}

// The programs: the simulator serving, then a poll run of count scans of D0:32 (one block, one
// exchange a scan) with the output as cheap as it comes, csv to /dev/null.
Figures Programs(Transport transport, long count) {
  const double cpuBefore = ChildrenCpuSeconds();
  std::vector<std::string> args{VANTREL_SIM_PROGRAM, "--pty"};
  if (transport == Transport::kTcp) args = {VANTREL_SIM_PROGRAM, "--tcp", "127.0.0.1:0"};
  // What it prints after its line is read away, so that it never blocks on a full pipe.
  Program sim(std::move(args), Input::kNull, Output::kDrained);
  const std::string where = ListeningOn(sim);
  const long long start = NowNs();
  Program poller(
      {VANTREL_POLL_PROGRAM, transport == Transport::kTcp ? "--tcp" : "--serial", where,
       "--interval", "0", "--count", std::to_string(count), "--format", "csv", "--stats", "D0:32"},
      Input::kNull, Output::kNull);
  if (!poller.WaitFor(RunTimeoutMs(count))) {
    Fail(std::string("vantrel-poll over ") + Name(transport) + " did not finish within " +
         std::to_string(RunTimeoutMs(count)) + " ms");
  }
  const long long end = NowNs();
  const std::string stats = poller.ErrorText();
  CheckExited(poller, stats);
  sim.Stop(SIGTERM, kStopTimeoutMs);
  CheckExited(sim, sim.ErrorText());

  const long sent = StatsNumber(stats, "frames sent ");
  const long good = StatsNumber(stats, "good replies ");
  if (sent >= 0 && (sent != count || good != count)) {
    std::fprintf(stderr, "e2e_bench: warning: %ld scans over %s took %ld frames, %ld good\n", count,
                 Name(transport), sent, good);
  }
  return {static_cast<double>(end - start) / 1e9, ChildrenCpuSeconds() - cpuBefore};
}

struct Series {
  std::vector<double> rate;       // round trips a second
  std::vector<double> cpuMicros;  // CPU of both sides per exchange
  void Add(const Figures &f, long count) {
    rate.push_back(static_cast<double>(count) / f.wallSeconds);
    cpuMicros.push_back(f.cpuSeconds * 1e6 / static_cast<double>(count));
  }
};

bool ParseNumber(const char *text, long max, long &value) {
  const char *end = text + std::strlen(text);
  long v = 0;
  const auto [rest, error] = std::from_chars(text, end, v);
  if (error != std::errc() || rest != end || v < 1 || v > max) return false;
  value = v;
  return true;
}

int Usage(FILE *stream, int status) {
  std::fprintf(stream,
               "Usage: e2e_bench [--repetitions R] [--count N]\n"
               "vantrel-poll polling vantrel-sim against a bare exchange of the same frames,\n"
               "over TCP on loopback and a pseudo-terminal: R repetitions (default %d) of N\n"
               "round trips (default %ld) each, interleaved.\n",
               kDefaultRepetitions, kDefaultCount);
  return status;
}

int Run(long repetitions, long count) {
  CheckRunnable({VANTREL_POLL_PROGRAM, VANTREL_SIM_PROGRAM});

  const Transport transports[] = {Transport::kTcp, Transport::kPty};
  Series pingPong[2], programs[2];
  std::vector<double> startupWall[2], startupCpu[2];
  std::printf(
      "e2e_bench: 32-word reads (%zu-byte request, %zu-byte reply), %ld round trips,\n"
      "%ld repetitions; CPU is user+sys of client and server processes together\n\n",
      kRequest.size(), kReply.size(), count, repetitions);
  std::printf("%-4s %-4s %-10s %14s %12s\n", "rep", "line", "run", "round trips/s", "CPU us/exch");
  for (long r = 1; r <= repetitions; ++r) {
    for (int t = 0; t < 2; ++t) {
      const Figures bare = PingPong(transports[t], count);
      pingPong[t].Add(bare, count);
      std::printf("%-4ld %-4s %-10s %14.0f %12.2f\n", r, Name(transports[t]), "ping-pong",
                  pingPong[t].rate.back(), pingPong[t].cpuMicros.back());
      std::fflush(stdout);
      const Figures real = Programs(transports[t], count);
      programs[t].Add(real, count);
      std::printf("%-4ld %-4s %-10s %14.0f %12.2f\n", r, Name(transports[t]), "programs",
                  programs[t].rate.back(), programs[t].cpuMicros.back());
      std::fflush(stdout);
      // A 1-scan run: what start-up and shutdown add to the programs' figures.
      const Figures once = Programs(transports[t], 1);
      startupWall[t].push_back(once.wallSeconds);
      startupCpu[t].push_back(once.cpuSeconds);
    }
  }

  std::printf("\nmedians                         round trips/s   CPU us/exchange\n");
  for (int t = 0; t < 2; ++t) {
    const double bareRate = Median(pingPong[t].rate), bareCpu = Median(pingPong[t].cpuMicros);
    const double realRate = Median(programs[t].rate), realCpu = Median(programs[t].cpuMicros);
    const char *line = Name(transports[t]);
    std::printf("%s  ping-pong                  %14.0f %17.2f\n", line, bareRate, bareCpu);
    std::printf("%s  programs                   %14.0f %17.2f\n", line, realRate, realCpu);
    std::printf("%s  programs / ping-pong       %14.3f %17.3f   (goals >= 0.9, <= 1.3)\n", line,
                realRate / bareRate, realCpu / bareCpu);
    std::printf(
        "%s  start-up of a 1-scan run: %.1f ms wall of vantrel-poll, %.1f ms CPU of both "
        "programs (included above)\n",
        line, Median(startupWall[t]) * 1e3, Median(startupCpu[t]) * 1e3);
  }
  return 0;
}

int Main(int argc, char **argv) {
  long repetitions = kDefaultRepetitions;
  long count = kDefaultCount;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
    const bool hasValue = i + 1 < argc;
    if (arg == "--repetitions" && hasValue &&
        ParseNumber(argv[i + 1], kMaxRepetitions, repetitions)) {
      ++i;
    } else if (arg == "--count" && hasValue && ParseNumber(argv[i + 1], kMaxCount, count)) {
      ++i;
    } else {
      std::fprintf(stderr, "e2e_bench: bad argument: %s\n", argv[i]);
      return Usage(stderr, 2);
    }
  }
  try {
    return Run(repetitions, count);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "e2e_bench: %s\n", e.what());
    return 1;
  }
}

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char **argv) {
  return vantrel::bench::Main(argc, argv);
}
