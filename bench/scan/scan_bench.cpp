// The CPU a scan of the poll list costs vantrel-poll and vantrel-gateway, for lists from 10
// elements to every element of every area, each program polling vantrel-sim on loopback TCP
// with the same list, scans back to back (--interval 0). vantrel-poll writes its CSV to
// /dev/null (the text is made, as in any run); the gateway has no clients, and sleeps in each
// wait as vantrel-poll does (--spin 0): its polling for a fast reply would count as work.
//
// A list of N elements takes the same share of every area (largest remainders), from each
// area's first element: the blocks, the bits and the contacts grow with it. CPU is the
// program's user + system time (all its threads, from wait4), per scan: the difference between
// a short run and a long one, over the difference of their scans, so that start-up and shutdown
// cancel out. The gateway runs for a time and says its scans at SIGTERM (--stats);
// vantrel-poll then runs as many scans (--count). The two take turns, a few rounds each size,
// so that a noisy spell of the machine falls on both: a round's ratio compares runs made
// together, and the goal is for the median of the rounds' ratios.
//
//   scan_bench
//
// Exit status 1 when a program fails, a request is abandoned, or a size misses the goal.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/unique_fd.h"

extern char **environ;

namespace {

using Fd = vantrel::common::UniqueFd;

// The controller's areas as the programs poll them, the elements of each.
struct Area {
  const char *name;
  long elements;
};
constexpr Area kAreas[] = {
    {"D", 10000}, {"TV", 256}, {"CV", 256}, {"P", 4096}, {"M", 4096},
    {"K", 4096},  {"L", 4096}, {"F", 4096}, {"T", 256},  {"C", 256},
};
constexpr long kAllElements = 31504;

constexpr long kSizes[] = {10, 100, 1000, 10000, kAllElements};
constexpr int kRounds = 5;
// The gateway's two runs; vantrel-poll's take as many scans.
constexpr long long kShortRunMs = 300;
constexpr long long kLongRunMs = 1200;
constexpr double kGoal = 1.5;

// A program prints its line within milliseconds and ends within a second of SIGTERM; seconds
// mean something is stuck. A poll run takes about as long as the gateway's, plus this.
constexpr long long kStartupTimeoutMs = 10000;
constexpr long long kStopTimeoutMs = 10000;
constexpr long long kRunSlackMs = 20000;

[[noreturn]] void Fail(const std::string &message) {
  throw std::runtime_error(message);
}

[[noreturn]] void FailErrno(const std::string &what) {
  Fail(what + ": " + std::strerror(errno));
}

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

double Seconds(const timeval &t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

Fd Open(const char *path, int flags) {
  Fd fd(::open(path, flags | O_CLOEXEC));
  if (fd.get() < 0) FailErrno(std::string("cannot open ") + path);
  return fd;
}

// A program run as a child: standard input /dev/null, standard output a pipe (for its first
// line) or /dev/null, standard error kept in memory (it never fills up and holds the program).
// Killed and reaped if still running when it goes out of scope, on an error too.
class Program {
 public:
  Program(std::vector<std::string> args, bool pipeOut) : name_(args.at(0)) {
    if (const std::size_t slash = name_.rfind('/'); slash != std::string::npos) {
      name_.erase(0, slash + 1);
    }
    Fd in = Open("/dev/null", O_RDONLY);
    Fd out;
    if (pipeOut) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) FailErrno("pipe");
      out_.Reset(ends[0]);
      out.Reset(ends[1]);
    } else {
      out = Open("/dev/null", O_WRONLY);
    }
    err_.Reset(::memfd_create("stderr", MFD_CLOEXEC));
    if (err_.get() < 0) FailErrno("memfd_create");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_.get(), STDERR_FILENO);
    // The signals as a shell gives them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) Fail("cannot run " + args[0] + ": " + std::strerror(error));
    // Its end is awaited in poll(), never by sleeping.
    exited_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (exited_.get() < 0) FailErrno("pidfd_open");
  }
  ~Program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
  }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  const std::string &name() const { return name_; }

  // The first line of its standard output, without the newline.
  std::string FirstLine() {
    const long long deadline = NowMs() + kStartupTimeoutMs;
    std::string text;
    for (;;) {
      if (const std::size_t newline = text.find('\n'); newline != std::string::npos) {
        return text.substr(0, newline);
      }
      const long long left = deadline - NowMs();
      if (left <= 0)
        Fail(name_ + " printed no line in " + std::to_string(kStartupTimeoutMs) + " ms");
      pollfd fds{out_.get(), POLLIN, 0};
      if (::poll(&fds, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(out_.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        Wait(deadline);
        Fail(name_ + " ended (" + How() + ") before printing its line" + Said());
      }
      text.append(buffer, static_cast<std::size_t>(got));
      if (text.size() > 4096) Fail(name_ + " printed a line too long to be its address");
    }
  }

  // Lets it run for ms, then ends it with SIGTERM; its exit status.
  int RunFor(long long ms) {
    if (Wait(NowMs() + ms)) Fail(name_ + " ended (" + How() + ") while it ran" + Said());
    return Stop();
  }
  int Stop() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (!Wait(NowMs() + kStopTimeoutMs)) {
      Fail(name_ + " did not end within " + std::to_string(kStopTimeoutMs) + " ms of SIGTERM");
    }
    return status_;
  }
  // Waits for its end; its exit status.
  int Finish(long long ms) {
    if (!Wait(NowMs() + ms)) Fail(name_ + " did not end within " + std::to_string(ms) + " ms");
    return status_;
  }

  // User + system time of all its threads, once it has ended.
  double CpuSeconds() const { return Seconds(usage_.ru_utime) + Seconds(usage_.ru_stime); }

  std::string ErrorText() const {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(err_.get(), buffer, sizeof buffer, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }
  std::string How() const {
    if (pid_ > 0) return "still running";
    if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
    return "signal " + std::to_string(WIFSIGNALED(status_) ? WTERMSIG(status_) : 0);
  }
  std::string Said() const {
    std::string text = ErrorText();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.empty() ? "" : ":\n" + text;
  }

 private:
  // Reaps it once it has ended, with its usage; false at the deadline.
  bool Wait(long long deadline) {
    for (;;) {
      if (pid_ <= 0) return true;
      const pid_t r = ::wait4(pid_, &status_, WNOHANG, &usage_);
      if (r == pid_) {
        pid_ = 0;
        return true;
      }
      if (r < 0 && errno != EINTR) FailErrno("wait4");
      const long long left = deadline - NowMs();
      if (left <= 0) return false;
      pollfd fds{exited_.get(), POLLIN, 0};
      ::poll(&fds, 1, static_cast<int>(left));
    }
  }

  std::string name_;
  pid_t pid_ = 0;
  int status_ = 0;
  rusage usage_{};
  Fd out_;
  Fd err_;
  Fd exited_;  // a pidfd: readable once the program has ended
};

// The number after key in a program's --stats; -1 when it is not there.
long StatsNumber(const std::string &text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  long value = -1;
  std::from_chars(text.data() + at + key.size(), text.data() + text.size(), value);
  return value;
}

// The variables of a list of size elements: each area's share, from its first element.
std::vector<std::string> PollList(long size) {
  long counts[std::size(kAreas)];
  long remainders[std::size(kAreas)];
  long taken = 0;
  for (std::size_t a = 0; a < std::size(kAreas); ++a) {
    const long share = size * kAreas[a].elements;
    counts[a] = share / kAllElements;
    remainders[a] = share % kAllElements;
    taken += counts[a];
  }
  while (taken < size) {
    const std::size_t a = static_cast<std::size_t>(
        std::max_element(std::begin(remainders), std::end(remainders)) - std::begin(remainders));
    ++counts[a];
    remainders[a] = -1;
    ++taken;
  }
  std::vector<std::string> list;
  for (std::size_t a = 0; a < std::size(kAreas); ++a) {
    if (counts[a] > 0)
      list.push_back(std::string(kAreas[a].name) + "0:" + std::to_string(counts[a]));
  }
  return list;
}

std::string Joined(const std::vector<std::string> &list) {
  std::string text;
  for (const std::string &item : list) text += (text.empty() ? "" : ",") + item;
  return text;
}

struct Run {
  long scans = 0;
  long frames = 0;
  double cpu = 0;  // seconds
};

void CheckStats(const Program &program, const std::string &stats) {
  const long abandoned = StatsNumber(stats, "abandoned ");
  if (abandoned != 0) {
    Fail(program.name() + " abandoned " + std::to_string(abandoned) + " requests" + program.Said());
  }
}

Run Gateway(const std::string &simPort, const std::vector<std::string> &list, long long ms) {
  Program gateway(
      {VANTREL_GATEWAY_PROGRAM, "--tcp", "127.0.0.1:" + simPort, "--listen", "127.0.0.1:0",
       "--interval", "0", "--spin", "0", "--stats", "--poll", Joined(list)},
      false);
  const int status = gateway.RunFor(ms);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 128 + SIGTERM) {
    Fail("vantrel-gateway ended with " + gateway.How() + gateway.Said());
  }
  const std::string stats = gateway.ErrorText();
  CheckStats(gateway, stats);
  const Run run{StatsNumber(stats, "; scans "), StatsNumber(stats, "frames sent "),
                gateway.CpuSeconds()};
  if (run.scans < 1) Fail("vantrel-gateway said no scans" + gateway.Said());
  return run;
}

Run Poll(const std::string &simPort, const std::vector<std::string> &list, long scans,
         long long ms) {
  std::vector<std::string> args{VANTREL_POLL_PROGRAM,
                                "--tcp",
                                "127.0.0.1:" + simPort,
                                "--interval",
                                "0",
                                "--count",
                                std::to_string(scans),
                                "--format",
                                "csv",
                                "--stats"};
  args.insert(args.end(), list.begin(), list.end());
  Program poll(std::move(args), false);
  const int status = poll.Finish(ms + kRunSlackMs);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail("vantrel-poll ended with " + poll.How() + poll.Said());
  }
  const std::string stats = poll.ErrorText();
  CheckStats(poll, stats);
  const Run run{StatsNumber(stats, "scans "), StatsNumber(stats, "frames sent "),
                poll.CpuSeconds()};
  if (run.scans != scans) {
    Fail("vantrel-poll made " + std::to_string(run.scans) + " scans of " + std::to_string(scans) +
         poll.Said());
  }
  return run;
}

// Milliseconds of CPU a scan, from a short run and a long one.
double PerScanMs(const Run &shorter, const Run &longer) {
  if (longer.scans <= shorter.scans) Fail("the long run made no more scans than the short one");
  return (longer.cpu - shorter.cpu) * 1e3 / static_cast<double>(longer.scans - shorter.scans);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// "median (min-max)", right-aligned in width.
std::string Spread(const std::vector<double> &values, int digits, int width) {
  const auto [min, max] = std::minmax_element(values.begin(), values.end());
  char text[96];
  std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", digits, Median(values), digits, *min, digits,
                *max);
  char column[96];
  std::snprintf(column, sizeof column, "%*s", width, text);
  return column;
}

int Main() {
  for (const char *program : {VANTREL_POLL_PROGRAM, VANTREL_GATEWAY_PROGRAM, VANTREL_SIM_PROGRAM}) {
    if (::access(program, X_OK) != 0) FailErrno(std::string("cannot run ") + program);
  }
  Program sim({VANTREL_SIM_PROGRAM, "--tcp", "127.0.0.1:0"}, true);
  const std::string line = sim.FirstLine();
  constexpr std::string_view kListening = "listening on tcp ";
  const std::size_t colon = line.rfind(':');
  if (line.compare(0, kListening.size(), kListening) != 0 || colon == std::string::npos) {
    Fail("vantrel-sim printed \"" + line + "\" instead of where it listens");
  }
  const std::string simPort = line.substr(colon + 1);

  std::printf(
      "scan_bench: CPU (user + system) per scan against vantrel-sim on TCP loopback, --interval "
      "0;\n%d rounds a size, each a %lld ms and a %lld ms gateway run and vantrel-poll runs of as "
      "many scans\n\n",
      kRounds, kShortRunMs, kLongRunMs);
  std::printf("%8s %9s %23s %23s %18s\n", "elements", "exch/scan", "poll ms/scan",
              "gateway ms/scan", "ratio");
  std::printf("%8s %9s %23s %23s %18s\n", "", "", "median (min-max)", "median (min-max)",
              "poll/gateway");
  std::fflush(stdout);
  bool met = true;
  for (const long size : kSizes) {
    const std::vector<std::string> list = PollList(size);
    std::vector<double> poll, gateway, ratios;
    long exchanges = 0;
    for (int round = 0; round < kRounds; ++round) {
      const Run gatewayShort = Gateway(simPort, list, kShortRunMs);
      const Run gatewayLong = Gateway(simPort, list, kLongRunMs);
      const Run pollShort = Poll(simPort, list, gatewayShort.scans, kShortRunMs);
      const Run pollLong =
          Poll(simPort, list, std::max(gatewayLong.scans, pollShort.scans + 1), kLongRunMs);
      gateway.push_back(PerScanMs(gatewayShort, gatewayLong));
      poll.push_back(PerScanMs(pollShort, pollLong));
      ratios.push_back(poll.back() / gateway.back());
      exchanges = pollLong.frames / pollLong.scans;
    }
    const double ratio = Median(ratios);
    met = met && ratio <= kGoal;
    std::printf("%8ld %9ld %s %s %s%s\n", size, exchanges, Spread(poll, 3, 23).c_str(),
                Spread(gateway, 3, 23).c_str(), Spread(ratios, 2, 18).c_str(),
                ratio <= kGoal ? "" : "  over the goal");
    std::fflush(stdout);
  }
  std::printf(
      "\nratio: vantrel-poll / vantrel-gateway, a round's runs together; goal <= %.1f at "
      "every size: %s\n",
      kGoal, met ? "met" : "MISSED");
  sim.Stop();
  return met ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    std::fprintf(stderr, "Usage: %s\n(takes no arguments)\n", argv[0]);
    return 2;
  }
  try {
    return Main();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "scan_bench: %s\n", e.what());
    return 1;
  }
}
