// vantrel-gateway's web console under event streams: the gateway polls 10,000 words of
// vantrel-sim (--poll D0:10000) every 100 ms, a thousand of them changing every 100 ms (set
// through the simulator's commands), with the console on a loopback port. One event stream is
// read, then eight, in turns; for each turn the gateway's CPU (utime + stime of
// /proc/<pid>/stat over the turn) and the "tags" events each stream got a second. Printed:
// CPU(8) / CPU(1) and the events a second of a stream against the gateway's scans a second
// (from its --stats), each with its goal. The gateway sleeps in each wait (--spin 0): its
// polling for the simulator's fast replies would count the same in every turn and hide what the
// streams cost.
//
// The streams are plain sockets: an HTTP request, the chunked answer taken apart, the events
// counted by name. Every program started here is ended on the way out, on an error too.
//
//   console_bench   (no arguments; exit status 1 when a run could not be made)
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "support/clock.h"
#include "support/ends.h"
#include "support/fail.h"
#include "support/figures.h"
#include "support/listening.h"
#include "support/proc_cpu.h"
#include "support/program.h"
#include "support/stats.h"
#include "support/write_all.h"

namespace vantrel::bench {
namespace {

using Fd = common::UniqueFd;

constexpr int kWords = 10000;     // polled, D0 on; each is a tag of the console
constexpr int kIntervalMs = 100;  // the gateway's --interval
constexpr int kChanged = 1000;    // words given new values each tick
constexpr int kChangeTickMs = 100;
constexpr int kValuesPerCommand = 500;  // a set command's line stays within the simulator's 4 KiB
constexpr int kStreams = 8;
constexpr int kTurns = 3;  // of one stream, then eight
constexpr long long kTurnMs = 10000;
// The gateway's first scans, and the first full events of the streams opened.
constexpr long long kSettleMs = 2000;

// A stream's first event has every tag: a few megabytes.
constexpr long long kFirstEventTimeoutMs = 15000;

constexpr double kCpuRatioGoal = 1.5;

void SleepMs(long long ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The simulator's memory kept moving: every tick kChanged words, the next ones round the polled
// range, get the tick's value, through its set command. Its answers are read and dropped, so
// that its standard output never fills up.
class Changer {
 public:
  explicit Changer(Program &sim) : sim_(sim), thread_([this] { Run(); }) {}
  ~Changer() {
    stop_.store(true);
    thread_.join();
  }
  Changer(const Changer &) = delete;
  Changer &operator=(const Changer &) = delete;

  // Why it stopped, once it has; empty while it runs.
  std::string Failure() const { return failed_.load() ? failure_ : std::string(); }

 private:
  void Run() {
    try {
      long long next = NowMs();
      for (int tick = 1; !stop_.load(); ++tick) {
        const int start = static_cast<int>((static_cast<long long>(tick) * kChanged) % kWords);
        for (int done = 0; done < kChanged; done += kValuesPerCommand) {
          std::string command = "set D" + std::to_string((start + done) % kWords) + " ";
          for (int i = 0; i < kValuesPerCommand && done + i < kChanged; ++i) {
            // Within the polled range: the command's block does not run past its end.
            if ((start + done) % kWords + i >= kWords) break;
            if (i > 0) command += ',';
            command += std::to_string((tick + i) % 30000);
          }
          command += '\n';
          sim_.Send(command);
        }
        next += kChangeTickMs;
        // Its answers, until the next tick.
        for (long long left; (left = next - NowMs()) > 0;) {
          pollfd fds{sim_.output(), POLLIN, 0};
          const int n = ::poll(&fds, 1, static_cast<int>(left));
          if (n < 0 && errno != EINTR) FailErrno("poll");
          if (n <= 0) continue;
          char buffer[65536];
          const ssize_t got = ::read(sim_.output(), buffer, sizeof buffer);
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) Fail(sim_.name() + " closed its output");
          if (std::string_view(buffer, static_cast<std::size_t>(got)).find("set takes") !=
              std::string_view::npos) {
            Fail(sim_.name() + " refused a set command");
          }
        }
      }
    } catch (const std::exception &e) {
      failure_ = e.what();
      failed_.store(true);
    }
  }

  Program &sim_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::string failure_;
  std::thread thread_;
};

// One event stream of the console, read on a thread of its own: its "tags" and "line" events
// counted, and the bytes of the events. Closed when it goes out of scope.
class Stream {
 public:
  explicit Stream(int port) {
    fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd_.get() < 0) FailErrno("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
      FailErrno("cannot connect to the console on port " + std::to_string(port));
    }
    const std::string request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAccept: text/event-stream\r\nCache-Control: no-cache\r\n\r\n";
    WriteAll(fd_.get(), request, "the console");
    thread_ = std::thread([this] { Read(); });
  }
  ~Stream() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    thread_.join();
  }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;

  long long tags() const { return tags_.load(); }
  long long lines() const { return lines_.load(); }
  long long bytes() const { return bytes_.load(); }
  // Why it ended, once it has; empty while it runs.
  std::string Failure() const { return ended_.load() ? failure_ : std::string(); }

  // Until it has had count "tags" events.
  void AwaitTags(long long count) const {
    const long long deadline = NowMs() + kFirstEventTimeoutMs;
    while (tags() < count) {
      if (const std::string why = Failure(); !why.empty()) Fail("an event stream ended: " + why);
      if (NowMs() >= deadline) {
        Fail("an event stream had " + std::to_string(tags()) + " tags events, not " +
             std::to_string(count) + ", within " + std::to_string(kFirstEventTimeoutMs) + " ms");
      }
      SleepMs(10);
    }
  }

 private:
  void Read() {
    try {
      std::string raw;  // as received: the head, then chunks
      bool head = true;
      char buffer[1 << 16];
      for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) FailErrno("read");
        if (got == 0) Fail("the console closed the stream");
        raw.append(buffer, static_cast<std::size_t>(got));
        if (head) {
          const std::size_t end = raw.find("\r\n\r\n");
          if (end == std::string::npos) {
            if (raw.size() > 65536) Fail("no end to the answer's head");
            continue;
          }
          const std::string_view status(raw.data(), std::min<std::size_t>(raw.find("\r\n"), 64));
          if (status.find(" 200 ") == std::string_view::npos) {
            Fail("the console answered " + std::string(status));
          }
          if (raw.substr(0, end).find("chunked") == std::string::npos) {
            Fail("the stream is not chunked: " + raw.substr(0, end));
          }
          raw.erase(0, end + 4);
          head = false;
        }
        Dechunk(raw);
        Events();
      }
    } catch (const std::exception &e) {
      failure_ = e.what();
      ended_.store(true);
    }
  }

  // The chunks' data from raw to body_; what is not whole yet stays in raw.
  void Dechunk(std::string &raw) {
    std::size_t at = 0;
    for (;;) {
      if (left_ > 0) {
        const std::size_t take = std::min(left_, raw.size() - at);
        body_.append(raw, at, take);
        at += take;
        left_ -= take;
        if (left_ > 0) break;
        trailer_ = true;
      }
      if (trailer_) {
        if (raw.size() - at < 2) break;
        if (raw.compare(at, 2, "\r\n") != 0) Fail("a chunk does not end in CRLF");
        at += 2;
        trailer_ = false;
      }
      const std::size_t line = raw.find("\r\n", at);
      if (line == std::string::npos) {
        if (raw.size() - at > 64) Fail("a chunk's size line is too long");
        break;
      }
      std::size_t size = 0;
      const char *first = raw.data() + at;
      const auto [rest, error] = std::from_chars(first, raw.data() + line, size, 16);
      if (error != std::errc() || rest == first || size > (std::size_t{1} << 30)) {
        Fail("a chunk's size is not a number: " + raw.substr(at, line - at));
      }
      if (size == 0) Fail("the console ended the stream");
      at = line + 2;
      left_ = size;
    }
    raw.erase(0, at);
  }

  // The whole events in body_, counted by name.
  void Events() {
    for (;;) {
      const std::size_t end = body_.find("\n\n", searched_);
      if (end == std::string::npos) {
        searched_ = body_.empty() ? 0 : body_.size() - 1;
        return;
      }
      const std::string_view event(body_.data(), end);
      if (event.substr(0, 12) == "event: tags\n") {
        if (event.find("\ndata: {\"tags\": [") == std::string_view::npos) {
          Fail("a tags event without its tags: " + std::string(event.substr(0, 200)));
        }
        bytes_.fetch_add(static_cast<long long>(end + 2));
        tags_.fetch_add(1);
      } else if (event.substr(0, 12) == "event: line\n") {
        lines_.fetch_add(1);
      }
      body_.erase(0, end + 2);
      searched_ = 0;
    }
  }

  Fd fd_;
  std::thread thread_;
  std::string body_;  // the stream's text, past the events counted
  std::size_t searched_ = 0;
  std::size_t left_ = 0;  // of the chunk being read
  bool trailer_ = false;  // its CRLF is next
  std::atomic<long long> tags_{0};
  std::atomic<long long> lines_{0};
  std::atomic<long long> bytes_{0};
  std::atomic<bool> ended_{false};
  std::string failure_;
};

// The CPU the process has had: user and system, in seconds.
double CpuSeconds(pid_t pid) {
  const std::optional<double> seconds = ProcessCpuSeconds(pid);
  if (!seconds) Fail("cannot read /proc/" + std::to_string(pid) + "/stat");
  return *seconds;
}

// A turn's figures: the gateway's CPU as a share of one core, and each stream's tags events
// and bytes a second.
struct Turn {
  double cpu = 0;
  std::vector<double> events;
  std::vector<double> bytes;
};

void CheckRunning(Program &gateway, const Changer &changer,
                  const std::vector<std::unique_ptr<Stream>> &streams) {
  if (gateway.Ended()) Fail("vantrel-gateway ended (" + gateway.How() + ")" + gateway.Said());
  if (const std::string why = changer.Failure(); !why.empty()) Fail(why);
  for (const auto &stream : streams) {
    if (const std::string why = stream->Failure(); !why.empty()) {
      Fail("an event stream ended: " + why);
    }
  }
}

Turn Measure(Program &gateway, const Changer &changer,
             const std::vector<std::unique_ptr<Stream>> &streams) {
  std::vector<long long> tags, bytes;
  for (const auto &stream : streams) {
    tags.push_back(stream->tags());
    bytes.push_back(stream->bytes());
  }
  const double cpu = CpuSeconds(gateway.pid());
  const long long start = NowMs();
  SleepMs(kTurnMs);
  const double cpuEnd = CpuSeconds(gateway.pid());
  const double seconds = static_cast<double>(NowMs() - start) / 1000.0;
  CheckRunning(gateway, changer, streams);
  Turn turn;
  turn.cpu = (cpuEnd - cpu) / seconds;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    turn.events.push_back(static_cast<double>(streams[i]->tags() - tags[i]) / seconds);
    turn.bytes.push_back(static_cast<double>(streams[i]->bytes() - bytes[i]) / seconds);
  }
  return turn;
}

double Sum(const std::vector<double> &values) {
  double sum = 0;
  for (const double v : values) sum += v;
  return sum;
}

double Max(const std::vector<double> &values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double Mean(const std::vector<double> &values) {
  return values.empty() ? 0 : Sum(values) / static_cast<double>(values.size());
}

// "scans N" of the gateway's --stats.
long long ScansOf(const std::string &stats) {
  const long long scans = StatsNumber(stats, "; scans ");
  if (scans < 0) Fail("vantrel-gateway's --stats says no scans:\n" + stats);
  return scans;
}

int Run() {
  CheckRunnable({VANTREL_GATEWAY_PROGRAM, VANTREL_SIM_PROGRAM});
  // Its standard input takes the set commands; the changer reads their answers.
  Program sim({VANTREL_SIM_PROGRAM, "--tcp", "127.0.0.1:0"}, Input::kPipe, Output::kPipe);
  const int simPort = PortOf(sim.name(), sim.FirstLine(), "listening on tcp ");
  const long long gatewayStart = NowMs();
  Program gateway({VANTREL_GATEWAY_PROGRAM, "--tcp", "127.0.0.1:" + std::to_string(simPort),
                   "--poll", "D0:" + std::to_string(kWords), "--interval",
                   std::to_string(kIntervalMs), "--http", "127.0.0.1:0", "--spin", "0", "--stats"});
  const int httpPort = PortOf(gateway.name(), gateway.FirstLine(), "web console on http://", "/");
  auto changer = std::make_unique<Changer>(sim);

  std::vector<std::unique_ptr<Stream>> streams;
  streams.push_back(std::make_unique<Stream>(httpPort));
  // Every tag, then the first scan's values: the gateway polls.
  streams[0]->AwaitTags(2);
  SleepMs(kSettleMs);
  CheckRunning(gateway, *changer, streams);

  std::vector<Turn> one, eight;
  for (int turn = 0; turn < kTurns; ++turn) {
    streams.resize(1);
    one.push_back(Measure(gateway, *changer, streams));
    while (streams.size() < kStreams) streams.push_back(std::make_unique<Stream>(httpPort));
    // Each has had every tag and a scan's event, and has caught up.
    for (const auto &stream : streams) stream->AwaitTags(stream->tags() + 2);
    SleepMs(kSettleMs / 2);
    eight.push_back(Measure(gateway, *changer, streams));
    std::printf("turn %d: gateway CPU %.1f%% of a core with 1 stream, %.1f%% with %d\n", turn + 1,
                100 * one.back().cpu, 100 * eight.back().cpu, kStreams);
    std::fflush(stdout);
  }
  streams.clear();
  changer.reset();

  const int status = gateway.Stop(SIGTERM);
  const double runSeconds = static_cast<double>(NowMs() - gatewayStart) / 1000.0;
  const std::string stats = gateway.ErrorText();
  ExpectExit(gateway, status, 128 + SIGTERM);
  const double scansPerSecond = static_cast<double>(ScansOf(stats)) / runSeconds;

  std::vector<double> cpuOne, cpuEight, ratios, eventsAll, bytesAll;
  for (int i = 0; i < kTurns; ++i) {
    cpuOne.push_back(one[i].cpu);
    cpuEight.push_back(eight[i].cpu);
    ratios.push_back(one[i].cpu > 0 ? eight[i].cpu / one[i].cpu : 0);
    for (const Turn *turn : {&one[i], &eight[i]}) {
      eventsAll.insert(eventsAll.end(), turn->events.begin(), turn->events.end());
      bytesAll.insert(bytesAll.end(), turn->bytes.begin(), turn->bytes.end());
    }
  }
  const auto range = [](const std::vector<double> &v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
  };
  const auto [ratioLow, ratioHigh] = range(ratios);
  std::printf("\n%d polled words, --interval %d, %d of them changed every %d ms\n", kWords,
              kIntervalMs, kChanged, kChangeTickMs);
  // The turns' CPU added up: /proc counts in clock ticks, and a few percent of a core over a turn
  // is a few dozen of them.
  const double pooled = Sum(cpuOne) > 0 ? Sum(cpuEight) / Sum(cpuOne) : 0;
  std::printf(
      "gateway CPU, %% of a core (median of %d turns of %lld ms): 1 stream %.1f, %d "
      "streams %.1f\n",
      kTurns, kTurnMs, 100 * Median(cpuOne), kStreams, 100 * Median(cpuEight));
  std::printf("CPU(%d) / CPU(1): %.2f over the turns (each %.2f to %.2f)   (goal <= %.1f)\n",
              kStreams, pooled, ratioLow, ratioHigh, kCpuRatioGoal);
  std::printf(
      "tags events a second per stream: mean %.1f, most %.1f; scans a second %.2f   "
      "(goal <= scans + 1 = %.2f)\n",
      Mean(eventsAll), Max(eventsAll), scansPerSecond, scansPerSecond + 1);
  std::printf("event bytes a second per stream: mean %.0f\n", Mean(bytesAll));

  if (const int simStatus = sim.Stop(SIGTERM);
      !WIFEXITED(simStatus) || WEXITSTATUS(simStatus) != 0) {
    Fail("vantrel-sim ended with " + sim.How() + sim.Said());
  }
  return 0;
}

}  // namespace
}  // namespace vantrel::bench

int main() {
  // A stream whose server has gone gets an error, not the end of this process.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    return vantrel::bench::Run();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "console_bench: %s\n", e.what());
    return 1;
  }
}
