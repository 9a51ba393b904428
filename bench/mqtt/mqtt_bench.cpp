// vantrel-gateway's MQTT bridge against a plain libmosquitto publisher of the same samples, both
// to a mosquitto broker this program starts on a free loopback port: samples a second as a
// subscriber of its own receives them, and CPU time per sample.
//
// The plain publisher runs in this process: PREFIX/D0 ... PREFIX/D<n-1> in turn, retained, at
// QoS 1, with 20 messages in flight (the next sent as each is acknowledged), payloads as the
// gateway makes them ({"value": V, "time": "...", "quality": "good"}, V new each round). Its CPU
// is its own thread's and its connection's (libmosquitto's loop, on a thread of its own).
//
// The gateway polls D0:n of vantrel-sim on TCP and publishes every element that changed; this
// program writes every one of them anew through the simulator's "set" command once a scan
// interval, so that the gateway is offered a steady load: 1.25 times what the plain publisher
// managed (the gateway's most; a full spool drops the oldest) and 0.5 times (it must keep up and
// drop nothing). Its CPU is the whole process's (/proc/PID/stat: polling and making the samples
// included) and its MQTT thread's alone; "made/s" and the dropped count are from its --stats.
//
//   mqtt_bench [--seconds S] [--rounds R] [--inflight N] [--gateway PROGRAM]
//
// --inflight: the gateway's --mqtt-inflight (default 20; 0: not given, for a gateway without
// it); --gateway: another build of vantrel-gateway than this tree's.
#include <mosquitto.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "support/clock.h"
#include "support/fail.h"
#include "support/listening.h"
#include "support/proc_cpu.h"
#include "support/program.h"
#include "support/temp_file.h"

namespace vantrel::bench {
namespace {

using Fd = common::UniqueFd;

const std::string kPrefix = "vantrel/bench";
constexpr int kPlainInflight = 20;
// The simulator takes a command line of at most 4096 bytes: values of up to 5 digits.
constexpr int kValuesPerSet = 500;
// The gateway is offered this share of the plain publisher's rate: more, for its most; less, to
// see that it keeps up and drops nothing.
constexpr double kOverOffered = 1.25;
constexpr double kUnderOffered = 0.5;

double CpuSeconds(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int FreePort() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), size) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&address), &size) != 0) {
    FailErrno("cannot find a free port");
  }
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return fd.get() >= 0 &&
         ::connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

std::string FindBroker() {
  for (const char *path :
       {"/usr/sbin/mosquitto", "/usr/local/sbin/mosquitto", "/usr/bin/mosquitto"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  Fail("mosquitto is not installed (scripts/bootstrap installs it)");
}

// The broker, anonymous, on a free loopback port, nothing kept on disk.
class Broker {
 public:
  explicit Broker(const TempDir &dir) {
    const std::string program = FindBroker();
    for (int attempt = 0; attempt < 10 && !program_; ++attempt) {
      port_ = FreePort();
      std::string config = "listener " + std::to_string(port_) +
                           " 127.0.0.1\nallow_anonymous true\npersistence false\n";
      // Run by root, it would change to a user of its own: it stays the one it is started as.
      if (const passwd *self = ::getpwuid(::geteuid()); self != nullptr) {
        config += "user " + std::string(self->pw_name) + "\n";
      }
      const std::string path = dir.Write("mosquitto.conf", config);
      // It logs to standard error, which is kept for the reason it did not serve.
      auto started = std::make_unique<Program>(std::vector<std::string>{program, "-c", path},
                                               Input::kNull, Output::kNull);
      const long long deadline = NowMs() + kStartupTimeoutMs;
      while (NowMs() < deadline && !started->Ended()) {
        if (Accepts(port_)) {
          program_ = std::move(started);
          break;
        }
        // The broker binds within milliseconds; nothing to wait on but the port.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!program_) last_ = started->Said();
    }
    if (!program_) Fail("mosquitto did not serve on a free loopback port" + last_);
  }
  ~Broker() {
    if (program_) program_->Stop(SIGTERM);
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::string last_;
  std::unique_ptr<Program> program_;
};

void InitOnce() {
  static const int done = mosquitto_lib_init();
  static_cast<void>(done);
}

// Its connection made, or the reason.
void ConnectOrFail(mosquitto *mosq, int port) {
  const int rc = mosquitto_connect(mosq, "127.0.0.1", port, 60);
  if (rc != MOSQ_ERR_SUCCESS) Fail(std::string("cannot connect: ") + mosquitto_strerror(rc));
}

// Counts what arrives under PREFIX/#, at QoS 0: the broker forwards each as it takes it.
class Subscriber {
 public:
  explicit Subscriber(int port) {
    InitOnce();
    mosq_ = mosquitto_new("mqtt-bench-subscriber", true, this);
    if (mosq_ == nullptr) Fail("mosquitto_new");
    mosquitto_message_callback_set(mosq_, [](mosquitto *, void *self, const mosquitto_message *) {
      static_cast<Subscriber *>(self)->received_.fetch_add(1, std::memory_order_relaxed);
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto *, void *self, int, int, const int *) {
      auto *s = static_cast<Subscriber *>(self);
      const std::lock_guard<std::mutex> lock(s->mutex_);
      s->subscribed_ = true;
      s->changed_.notify_all();
    });
    ConnectOrFail(mosq_, port);
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) Fail("mosquitto_loop_start");
    const std::string pattern = kPrefix + "/#";
    if (mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), 0) != MOSQ_ERR_SUCCESS) {
      Fail("cannot subscribe");
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_; })) {
      Fail("the broker did not acknowledge the subscription");
    }
  }
  ~Subscriber() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  std::uint64_t received() const { return received_.load(std::memory_order_relaxed); }

 private:
  mosquitto *mosq_ = nullptr;
  std::atomic<std::uint64_t> received_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool subscribed_ = false;
};

// The time as the gateway's samples carry it: "2026-12-23T02:45:40.123+00:00".
std::string TimeText() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // Room for any values the fields could hold, not only those of a real time.
  char text[128];
  const long offset = local.tm_gmtoff;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, now.tv_nsec / 1'000'000, offset < 0 ? '-' : '+',
                std::labs(offset) / 3600, std::labs(offset) % 3600 / 60);
  return text;
}

struct Measured {
  double rate = 0;       // samples a second the subscriber received
  double cpuUs = 0;      // per sample, the publisher's (the whole gateway's)
  double mqttCpuUs = 0;  // per sample, the gateway's MQTT thread alone
  double offered = 0;    // samples a second the gateway made (published, dropped or waiting)
  std::uint64_t dropped = 0;
  std::uint64_t published = 0;
};

// The plain publisher, at its leanest: the first kPlainInflight messages sent on connecting,
// then the next as each is acknowledged, all on libmosquitto's loop (a thread of this program's,
// so that its CPU time can be read).
class PlainPublisher {
 public:
  PlainPublisher(int port, int tags) {
    InitOnce();
    for (int i = 0; i < tags; ++i) topics_.push_back(kPrefix + "/D" + std::to_string(i));
    mosq_ = mosquitto_new("mqtt-bench-plain", true, this);
    if (mosq_ == nullptr) Fail("mosquitto_new");
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, kPlainInflight);
    mosquitto_connect_callback_set(mosq_, [](mosquitto *, void *self, int rc) {
      if (rc != 0) return;
      auto *p = static_cast<PlainPublisher *>(self);
      for (int i = 0; i < kPlainInflight; ++i) p->SendNext();
    });
    mosquitto_publish_callback_set(mosq_, [](mosquitto *, void *self, int) {
      static_cast<PlainPublisher *>(self)->SendNext();
    });
    ConnectOrFail(mosq_, port);
    loop_ = std::thread([this] {
      while (!stop_.load()) mosquitto_loop(mosq_, 100, 1);
    });
    pthread_getcpuclockid(loop_.native_handle(), &clock_);
  }
  ~PlainPublisher() {
    stop_.store(true);
    loop_.join();
    mosquitto_disconnect(mosq_);
    mosquitto_destroy(mosq_);
  }
  double Cpu() const { return CpuSeconds(clock_); }

 private:
  // On the loop's thread.
  void SendNext() {
    if (stop_.load()) return;
    if (next_ == 0) {
      // A round's samples share their time and value, as a scan's do.
      ++round_;
      time_ = TimeText();
      value_ = std::to_string(round_ % 60000 + 1);
    }
    payload_ = "{\"value\": " + value_ + ", \"time\": \"" + time_ + "\", \"quality\": \"good\"}";
    const int rc = mosquitto_publish(mosq_, nullptr, topics_[next_].c_str(),
                                     static_cast<int>(payload_.size()), payload_.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) std::fprintf(stderr, "publish: %s\n", mosquitto_strerror(rc));
    next_ = (next_ + 1) % topics_.size();
  }

  mosquitto *mosq_ = nullptr;
  std::vector<std::string> topics_;
  std::size_t next_ = 0;
  unsigned round_ = 0;
  std::string time_;
  std::string value_;
  std::string payload_;
  std::atomic<bool> stop_{false};
  std::thread loop_;
  clockid_t clock_{};
};

Measured RunPlain(int port, int tags, Subscriber &subscriber, int warmMs, int measureMs) {
  PlainPublisher publisher(port, tags);
  std::this_thread::sleep_for(std::chrono::milliseconds(warmMs));
  const std::uint64_t before = subscriber.received();
  const double cpuBefore = publisher.Cpu();
  const long long start = NowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(measureMs));
  const std::uint64_t after = subscriber.received();
  const double cpuAfter = publisher.Cpu();
  const double seconds = static_cast<double>(NowMs() - start) / 1000.0;
  Measured m;
  const auto got = static_cast<double>(after - before);
  m.rate = got / seconds;
  m.cpuUs = got > 0 ? (cpuAfter - cpuBefore) * 1e6 / got : 0;
  return m;
}

// utime + stime of /proc/PID/stat or /proc/PID/task/TID/stat, in seconds; 0 once it has gone.
double ProcCpu(const std::string &statPath) {
  return StatCpuSeconds(statPath).value_or(0);
}

// The gateway's thread named name ("mqtt"): its stat file; empty when there is none.
std::string ThreadStat(pid_t pid, const std::string &name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = ::opendir(tasks.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (const dirent *e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(tasks + "/" + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) found = tasks + "/" + e->d_name + "/stat";
  }
  ::closedir(d);
  return found;
}

// The number after label in the gateway's --stats ("dropped from a full spool 12").
std::uint64_t StatOf(const std::string &text, const std::string &label) {
  const std::size_t at = text.rfind(label);
  if (at == std::string::npos) Fail("the gateway's --stats say no \"" + label + "\":\n" + text);
  std::uint64_t value = 0;
  const char *first = text.data() + at + label.size();
  std::from_chars(first, text.data() + text.size(), value);
  return value;
}

// The gateway between the simulator and the broker, offered about rate samples a second: it
// scans every tags/rate seconds, and every element changes once from one scan to the next.
Measured RunGateway(const std::string &gatewayProgram, int port, int tags, int inflight,
                    double rate, Subscriber &subscriber, int warmMs, int measureMs) {
  const int intervalMs =
      std::max(1, static_cast<int>(static_cast<double>(tags) * 1000.0 / rate + 0.5));
  const double paceRate = static_cast<double>(tags) * 1000.0 / intervalMs;
  // Standard input for the set commands; its answers read away.
  Program sim({VANTREL_SIM_PROGRAM, "--tcp", "127.0.0.1:0"}, Input::kPipe, Output::kDrained);
  const int simPort = PortOf(sim.name(), sim.FirstLine(), "listening on tcp ");
  const long long launched = NowMs();
  std::vector<std::string> arguments = {gatewayProgram,
                                        "--tcp",
                                        "127.0.0.1:" + std::to_string(simPort),
                                        "--poll",
                                        "D0:" + std::to_string(tags),
                                        "--interval",
                                        std::to_string(intervalMs),
                                        "--mqtt",
                                        "127.0.0.1:" + std::to_string(port),
                                        "--mqtt-topic",
                                        kPrefix,
                                        "--stats"};
  if (inflight > 0) {
    arguments.push_back("--mqtt-inflight");
    arguments.push_back(std::to_string(inflight));
  }
  Program gateway(std::move(arguments), Input::kPipe, Output::kDrained);
  const std::string line = gateway.FirstLine();
  if (line.rfind("publishing to mqtt ", 0) != 0) Fail("the gateway said \"" + line + "\"");

  // The values change a round at a time: every tag anew.
  std::atomic<bool> stop{false};
  std::thread driver([&] {
    const long long start = NowMs();
    long long rounds = 0;
    for (unsigned round = 1; !stop.load(); ++round) {
      const std::string value = std::to_string(round % 60000 + 1);
      for (int first = 0; first < tags; first += kValuesPerSet) {
        std::string command = "set D" + std::to_string(first) + " ";
        const int end = std::min(tags, first + kValuesPerSet);
        for (int i = first; i < end; ++i) {
          if (i > first) command += ',';
          command += value;
        }
        command += '\n';
        sim.Send(command);
      }
      ++rounds;
      const auto due =
          start + static_cast<long long>(static_cast<double>(rounds) * tags / paceRate * 1000.0);
      while (!stop.load() && NowMs() < due) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });

  // Connected once its samples arrive.
  const std::uint64_t first = subscriber.received();
  const long long connectBy = NowMs() + kStartupTimeoutMs;
  while (subscriber.received() == first) {
    if (NowMs() > connectBy || gateway.Ended()) {
      stop.store(true);
      driver.join();
      Fail("no sample from the gateway within " + std::to_string(kStartupTimeoutMs) + " ms" +
           gateway.Said());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(warmMs));
  const std::string processStat = "/proc/" + std::to_string(gateway.pid()) + "/stat";
  const std::string mqttStat = ThreadStat(gateway.pid(), "mqtt");
  const std::uint64_t before = subscriber.received();
  const double cpuBefore = ProcCpu(processStat);
  const double mqttBefore = mqttStat.empty() ? 0 : ProcCpu(mqttStat);
  const long long start = NowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(measureMs));
  const std::uint64_t after = subscriber.received();
  const double cpuAfter = ProcCpu(processStat);
  const double mqttAfter = mqttStat.empty() ? 0 : ProcCpu(mqttStat);
  const double seconds = static_cast<double>(NowMs() - start) / 1000.0;
  const double runSeconds = static_cast<double>(NowMs() - launched) / 1000.0;

  stop.store(true);
  driver.join();
  const int status = gateway.Stop(SIGTERM);
  if (!WIFSIGNALED(status) && !(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM)) {
    Fail("the gateway ended with " + gateway.How() + gateway.Said());
  }
  sim.Stop(SIGTERM);
  const std::string stats = gateway.ErrorText();

  Measured m;
  const auto got = static_cast<double>(after - before);
  m.rate = got / seconds;
  m.cpuUs = got > 0 ? (cpuAfter - cpuBefore) * 1e6 / got : 0;
  m.mqttCpuUs = got > 0 ? (mqttAfter - mqttBefore) * 1e6 / got : 0;
  m.published = StatOf(stats, "mqtt: published ");
  m.dropped = StatOf(stats, "dropped from a full spool ");
  const std::uint64_t waiting = StatOf(stats, "waiting in the spool ");
  m.offered = static_cast<double>(m.published + m.dropped + waiting) / runSeconds;
  return m;
}

int Run(int argc, char **argv) {
  int seconds = 4;
  int rounds = 1;
  int inflight = kPlainInflight;
  std::string gatewayProgram = VANTREL_GATEWAY_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto number = [&](int low, int high) {
      int value = 0;
      const char *text = i + 1 < argc ? argv[++i] : "";
      const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
      if (error != std::errc() || *end != '\0' || value < low || value > high) {
        Fail(a + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
      }
      return value;
    };
    if (a == "--seconds") {
      seconds = number(1, 60);
    } else if (a == "--rounds") {
      rounds = number(1, 20);
    } else if (a == "--inflight") {
      inflight = number(0, 1000);
    } else if (a == "--gateway") {
      if (i + 1 >= argc) Fail("--gateway takes a program");
      gatewayProgram = argv[++i];
    } else {
      Fail("usage: mqtt_bench [--seconds S] [--rounds R] [--inflight N] [--gateway PROGRAM]");
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir("mqtt_bench");
  Broker broker(dir);
  Subscriber subscriber(broker.port());
  const int warmMs = 1500;
  const int measureMs = seconds * 1000;

  std::printf("mqtt_bench: broker on 127.0.0.1:%d, %d s a run, gateway --mqtt-inflight %d\n",
              broker.port(), seconds, inflight);
  std::printf("%-6s %-5s %12s %10s %12s %10s %10s %10s %10s\n", "tags", "round", "plain/s",
              "plain us", "gateway/s", "gw us", "mqtt us", "made/s", "dropped");
  struct Row {
    int tags;
    Measured plain;
    Measured gateway;
    Measured paced;
  };
  std::vector<Row> rows;
  for (int round = 1; round <= rounds; ++round) {
    for (const int tags : {1000, 10000}) {
      Row row{tags, RunPlain(broker.port(), tags, subscriber, warmMs, measureMs), {}, {}};
      // More than the plain publisher managed: the gateway's most.
      row.gateway = RunGateway(gatewayProgram, broker.port(), tags, inflight,
                               row.plain.rate * kOverOffered, subscriber, warmMs, measureMs);
      // Less: the gateway keeps up, and drops nothing.
      row.paced = RunGateway(gatewayProgram, broker.port(), tags, inflight,
                             row.plain.rate * kUnderOffered, subscriber, warmMs, measureMs);
      rows.push_back(row);
      std::printf("%-6d %-5d %12.0f %10.2f %12.0f %10.2f %10.2f %10.0f %10llu\n", tags, round,
                  row.plain.rate, row.plain.cpuUs, row.gateway.rate, row.gateway.cpuUs,
                  row.gateway.mqttCpuUs, row.gateway.offered,
                  static_cast<unsigned long long>(row.gateway.dropped));
      std::printf("%-6d %-5s %12s %10s %12.0f %10.2f %10.2f %10.0f %10llu\n", tags, "less", "", "",
                  row.paced.rate, row.paced.cpuUs, row.paced.mqttCpuUs, row.paced.offered,
                  static_cast<unsigned long long>(row.paced.dropped));
      std::fflush(stdout);
    }
  }
  std::printf("\n%-6s %-5s %18s %10s %22s %10s %22s %10s\n", "tags", "round", "gateway/plain rate",
              "goal", "gateway/plain CPU each", "goal", "MQTT thread/plain CPU", "dropped paced");
  bool met = true;
  int round = 0;
  for (const Row &row : rows) {
    ++round;
    const double rate = row.plain.rate > 0 ? row.gateway.rate / row.plain.rate : 0;
    const double cpu = row.plain.cpuUs > 0 ? row.gateway.cpuUs / row.plain.cpuUs : 0;
    const double mqtt = row.plain.cpuUs > 0 ? row.gateway.mqttCpuUs / row.plain.cpuUs : 0;
    met = met && rate >= 0.8 && cpu <= 1.3 && row.paced.dropped == 0;
    std::printf("%-6d %-5d %18.2f %10s %22.2f %10s %22.2f %10llu\n", row.tags, (round + 1) / 2,
                rate, ">= 0.80", cpu, "<= 1.30", mqtt,
                static_cast<unsigned long long>(row.paced.dropped));
  }
  std::printf("%s\n", met ? "goals met" : "goals not met (see above)");
  return 0;
}

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char **argv) {
  try {
    return vantrel::bench::Run(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "mqtt_bench: %s\n", e.what());
    return 1;
  }
}
