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
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

#include "support/ends.h"
#include "support/fail.h"
#include "support/figures.h"
#include "support/listening.h"
#include "support/program.h"
#include "support/stats.h"

namespace vantrel::bench {
namespace {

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

// A poll run takes about as long as the gateway's, plus this at the most.
constexpr long long kRunSlackMs = 20000;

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
      Input::kNull, Output::kNull);
  const int status = gateway.RunFor(ms);
  ExpectExit(gateway, status, 128 + SIGTERM);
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
  Program poll(std::move(args), Input::kNull, Output::kNull);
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
  CheckRunnable({VANTREL_POLL_PROGRAM, VANTREL_GATEWAY_PROGRAM, VANTREL_SIM_PROGRAM});
  Program sim({VANTREL_SIM_PROGRAM, "--tcp", "127.0.0.1:0"});
  const std::string simPort =
      std::to_string(PortOf(sim.name(), sim.FirstLine(), "listening on tcp "));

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
}  // namespace vantrel::bench

int main(int argc, char **argv) {
  if (argc > 1) {
    std::fprintf(stderr, "Usage: %s\n(takes no arguments)\n", argv[0]);
    return 2;
  }
  try {
    return vantrel::bench::Main();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "scan_bench: %s\n", e.what());
    return 1;
  }
}
