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
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "common/unique_fd.h"

extern char **environ;

namespace {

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

// Output kept of a child's pipe, enough for any message.
constexpr std::size_t kMaxCaptured = 64 * 1024;

[[noreturn]] void Fail(const std::string &message) {
  throw std::runtime_error(message);
}

[[noreturn]] void FailErrno(const std::string &what) {
  Fail(what + ": " + std::strerror(errno));
}

long long NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

using Fd = vantrel::common::UniqueFd;

// SIGCHLD wakes the waits below through this pipe, so that they sleep in poll() until a child
// ends or a pipe has output, and never spin.
int sigchldPipe[2] = {-1, -1};

void OnSigchld(int) {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = write(sigchldPipe[1], &byte, 1);
  errno = saved;
}

void InstallSigchld() {
  if (pipe2(sigchldPipe, O_CLOEXEC | O_NONBLOCK) != 0) FailErrno("pipe");
  struct sigaction action {};
  action.sa_handler = OnSigchld;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  if (sigaction(SIGCHLD, &action, nullptr) != 0) FailErrno("sigaction");
}

void DrainSigchld() {
  char buffer[64];
  while (read(sigchldPipe[0], buffer, sizeof buffer) > 0) {
  }
}

// A child's pipe and what came out of it.
struct Capture {
  Fd fd;
  std::string text;
  bool open() const { return fd.get() >= 0; }
  // Reads what is there without blocking; closes the pipe at end of file.
  void Drain() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        const std::size_t room = kMaxCaptured - std::min(kMaxCaptured, text.size());
        text.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.Reset();
      return;
    }
  }
};

// A child process that is always reaped: killed and waited for if it is still running when
// it goes out of scope, on an error too.
class Child {
 public:
  explicit Child(std::string name) : name_(std::move(name)) {}
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  const std::string &name() const { return name_; }
  void Started(pid_t pid) { pid_ = pid; }

  // True once the child has ended and been reaped; it never blocks.
  bool Poll() {
    if (pid_ <= 0) return true;
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) pid_ = 0;
    return pid_ <= 0;
  }

  // Waits until the child ends or the deadline passes, meanwhile draining the captures so that
  // the child never blocks on a full pipe. False at the deadline.
  bool Wait(long long deadlineNs, std::vector<Capture *> captures = {}) {
    for (;;) {
      if (Poll()) return true;
      const long long left = deadlineNs - NowNs();
      if (left <= 0) return false;
      std::vector<pollfd> fds{{sigchldPipe[0], POLLIN, 0}};
      for (Capture *c : captures) {
        if (c->open()) fds.push_back({c->fd.get(), POLLIN, 0});
      }
      const int ms = static_cast<int>(std::min<long long>(left / 1'000'000 + 1, 1000));
      poll(fds.data(), fds.size(), ms);
      DrainSigchld();
      for (Capture *c : captures) {
        if (c->open()) c->Drain();
      }
    }
  }

  // Ends the child with sig, waits up to timeoutMs, then kills it; the exit status.
  int Stop(int sig, long long timeoutMs, std::vector<Capture *> captures = {}) {
    if (!Poll()) kill(pid_, sig);
    if (!Wait(NowNs() + timeoutMs * 1'000'000, std::move(captures))) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      pid_ = 0;
      Fail(name_ + " did not end within " + std::to_string(timeoutMs) + " ms of signal " +
           std::to_string(sig));
    }
    return status_;
  }

  // Fails unless the child ended with exit status 0 (or by SIGTERM, when that is how it ends).
  void CheckExited(const std::string &output = {}, bool sigtermOk = false) const {
    if (WIFEXITED(status_) && WEXITSTATUS(status_) == 0) return;
    if (sigtermOk && WIFSIGNALED(status_) && WTERMSIG(status_) == SIGTERM) return;
    std::string how =
        WIFEXITED(status_)
            ? "exit status " + std::to_string(WEXITSTATUS(status_))
            : "signal " + std::to_string(WIFSIGNALED(status_) ? WTERMSIG(status_) : 0);
    std::string said = output;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    Fail(name_ + " failed (" + how + ")" + (said.empty() ? "" : ":\n" + said));
  }

 private:
  std::string name_;
  pid_t pid_ = 0;
  int status_ = 0;
};

Fd OpenFd(const char *path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) FailErrno(std::string("cannot open ") + path);
  return Fd(fd);
}

std::pair<Fd, Fd> Pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) FailErrno("pipe");
  return {Fd(fds[0]), Fd(fds[1])};
}

// Starts a program with standard input from /dev/null; an invalid out or err fd means the
// parent's own stream.
void Spawn(Child &child, const std::vector<std::string> &args, int out, int err) {
  Fd devNull = OpenFd("/dev/null", O_RDONLY);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, devNull.get(), STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  // The program gets the signals as a shell would give them, not this process's handler.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) Fail("cannot run " + args[0] + ": " + std::strerror(error));
  child.Started(pid);
}

// Runs body in a forked child, which exits with the status body returns.
template <typename Body>
void Fork(Child &child, Body body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) FailErrno("fork");
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
    int status = 1;
    try {
      status = body();
    } catch (...) {
    }
    _exit(status);
  }
  child.Started(pid);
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
  if (!client.Wait(NowNs() + RunTimeoutMs(count) * 1'000'000)) {
    Fail(std::string("the ping-pong over ") + Name(transport) + " did not finish within " +
         std::to_string(RunTimeoutMs(count)) + " ms");
  }
  const long long end = NowNs();
  client.CheckExited();
  server.Stop(SIGTERM, kStopTimeoutMs);
  server.CheckExited({}, true);
  return {static_cast<double>(end - start) / 1e9, ChildrenCpuSeconds() - cpuBefore};
}

// Reads the simulator's one line, "listening on tcp HOST:PORT" or "listening on pty PATH".
std::string ListeningOn(Child &sim, Capture &out, Capture &err) {
  const long long deadline = NowNs() + kStartupTimeoutMs * 1'000'000;
  for (;;) {
    const std::size_t newline = out.text.find('\n');
    if (newline != std::string::npos) {
      const std::string line = out.text.substr(0, newline);
      out.text.erase(0, newline + 1);
      constexpr std::string_view prefix = "listening on ";
      const std::size_t space = line.find(' ', prefix.size());
      if (line.compare(0, prefix.size(), prefix) != 0 || space == std::string::npos) {
        Fail(sim.name() + " printed \"" + line + "\" instead of its listening line");
      }
      return line.substr(space + 1);
    }
    if (sim.Poll()) {
      if (err.open()) err.Drain();
      sim.CheckExited(err.text);
      Fail(sim.name() + " ended before printing its listening line");
    }
    if (!out.open()) {
      if (sim.Wait(deadline, {&err})) {
        sim.CheckExited(err.text);
        Fail(sim.name() + " ended before printing its listening line");
      }
      Fail(sim.name() + " closed its standard output before its listening line");
    }
    const long long left = deadline - NowNs();
    if (left <= 0) {
      Fail(sim.name() + " printed no listening line within " + std::to_string(kStartupTimeoutMs) +
           " ms");
    }
    pollfd fds[] = {{out.fd.get(), POLLIN, 0}, {sigchldPipe[0], POLLIN, 0}};
    poll(fds, 2, static_cast<int>(left / 1'000'000 + 1));
    DrainSigchld();
    out.Drain();
    if (err.open()) err.Drain();
  }
}

// "frames sent N, good replies N, ..." of --stats, to see that every scan was one exchange.
long StatsCount(const std::string &text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  long value = -1;
  const char *first = text.data() + at + key.size();
  std::from_chars(first, text.data() + text.size(), value);
  return value;
}

// The programs: the simulator serving, then a poll run of count scans of D0:32 (one block, one
// exchange a scan) with the output as cheap as it comes, csv to /dev/null.
Figures Programs(Transport transport, long count) {
  const double cpuBefore = ChildrenCpuSeconds();
  Child sim("vantrel-sim");
  Capture simOut, simErr;
  {
    auto [outRead, outWrite] = Pipe();
    auto [errRead, errWrite] = Pipe();
    std::vector<std::string> args{VANTREL_SIM_PROGRAM, "--pty"};
    if (transport == Transport::kTcp) args = {VANTREL_SIM_PROGRAM, "--tcp", "127.0.0.1:0"};
    Spawn(sim, args, outWrite.get(), errWrite.get());
    simOut.fd = std::move(outRead);
    simErr.fd = std::move(errRead);
  }
  fcntl(simOut.fd.get(), F_SETFL, O_NONBLOCK);
  fcntl(simErr.fd.get(), F_SETFL, O_NONBLOCK);
  const std::string where = ListeningOn(sim, simOut, simErr);
  Child poller("vantrel-poll");
  Capture pollErr;
  long long start = 0;
  {
    Fd devNull = OpenFd("/dev/null", O_WRONLY);
    auto [errRead, errWrite] = Pipe();
    start = NowNs();
    Spawn(poller,
          {VANTREL_POLL_PROGRAM, transport == Transport::kTcp ? "--tcp" : "--serial", where,
           "--interval", "0", "--count", std::to_string(count), "--format", "csv", "--stats",
           "D0:32"},
          devNull.get(), errWrite.get());
    pollErr.fd = std::move(errRead);
  }
  fcntl(pollErr.fd.get(), F_SETFL, O_NONBLOCK);
  if (!poller.Wait(NowNs() + RunTimeoutMs(count) * 1'000'000, {&pollErr, &simOut, &simErr})) {
    Fail(std::string("vantrel-poll over ") + Name(transport) + " did not finish within " +
         std::to_string(RunTimeoutMs(count)) + " ms");
  }
  const long long end = NowNs();
  while (pollErr.open()) pollErr.Drain();
  poller.CheckExited(pollErr.text);
  sim.Stop(SIGTERM, kStopTimeoutMs, {&simOut, &simErr});
  sim.CheckExited(simErr.text);

  const long sent = StatsCount(pollErr.text, "frames sent ");
  const long good = StatsCount(pollErr.text, "good replies ");
  if (sent >= 0 && (sent != count || good != count)) {
    std::fprintf(stderr, "e2e_bench: warning: %ld scans over %s took %ld frames, %ld good\n", count,
                 Name(transport), sent, good);
  }
  return {static_cast<double>(end - start) / 1e9, ChildrenCpuSeconds() - cpuBefore};
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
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
  for (const char *program : {VANTREL_POLL_PROGRAM, VANTREL_SIM_PROGRAM}) {
    if (access(program, X_OK) != 0) FailErrno(std::string("cannot run ") + program);
  }
  InstallSigchld();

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

}  // namespace

int main(int argc, char **argv) {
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
