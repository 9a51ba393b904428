// The driver under a busy host: one communication thread polls the controller model through a
// line that loses and damages replies, while four host threads rebuild the cyclic list, queue
// one-shot reads and writes, and read and write the image. Every queued request is reported
// exactly once, nothing deadlocks, and once the line is clean and the queues have drained the
// image holds the controller's values wherever the last word on the line was the controller's.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/driver.h"
#include "protocol/area.h"
#include "sim/model/controller.h"
#include "sim/model/faults.h"
#include "sim/model/memory.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Operations each host thread makes.
constexpr int kOperations = 100000;
// A host thread stops here even with operations left (a very slow machine); what it did is
// still checked. The drain after it has a limit of its own.
constexpr auto kHostTimeLimit = 240s;
constexpr auto kDrainTimeLimit = 120s;
constexpr long kDrainStepLimit = 5'000'000;
// No thread moving for this long is a deadlock: the run is ended rather than left to hang.
constexpr auto kStallLimit = 60s;

constexpr int kBlockSize = 8;
constexpr int kCallbackTag = 7;

// Every thread works on the same few elements, so that reads, writes and image access meet:
// D words 0 to 63 and M bits 0 to 127 (M words 0 to 7).
constexpr int kDWords = 64;
constexpr int kMBits = 128;
// The whole areas, for what the line settles and the image is checked on.
constexpr int kDAddresses = Info(Area::D).addresses;
constexpr int kMAddresses = Info(Area::M).addresses;

// The line while the host threads run: requests lost (the controller never sees them), and
// replies damaged (a wrong block check or a changed character) or cut short.
constexpr double kDropShare = 0.10;
constexpr double kCorruptShare = 0.04;
constexpr double kTruncateShare = 0.01;

// Outstanding entries per thread, so that no queue (1024 entries) ever drops one. The write
// queue is shared by the writer and the image thread; the image thread's count of its
// SetRegisterData records may run over by one call's records. Every entry that leaves a queue
// is looked for in the rest of it, so longer queues only slow the line down.
constexpr int kOnceBudget = 128;
constexpr int kWriteBudget = 128;
constexpr int kHostWriteBudget = 128;
constexpr int kMaxHostWriteWords = 2 * kBlockSize;  // two records
constexpr int kMaxHostWriteBits = 4;                // four records

// (kind, varId) of the queued requests: a pair of its own for each.
constexpr int kReadIdBase = 1'000'000;
constexpr int kWriteIdBase = 2'000'000;
constexpr int KindOf(int i) {
  return 1 + i % kMaxKindInResult;
}

// What the communication thread last saw happen to an element on the line.
enum class LastEvent : std::uint8_t { None, GoodRead, AckedWrite, AbandonedWrite };

const char *Name(LastEvent event) {
  switch (event) {
    case LastEvent::None:
      return "untouched";
    case LastEvent::GoodRead:
      return "good read";
    case LastEvent::AckedWrite:
      return "acknowledged write";
    case LastEvent::AbandonedWrite:
      return "abandoned write";
  }
  return "?";
}

// One queued one-shot read or write, as its callbacks found it.
struct Request {
  std::atomic<bool> queued{false};
  std::atomic<int> reports{0};
  std::atomic<int> status{0};
};

struct StressCase {
  const char *name;
  int maxRetries;
  friend void PrintTo(const StressCase &c, std::ostream *os) { *os << c.name; }
};

class DriverStressTest : public testing::TestWithParam<StressCase> {
 protected:
  enum Thread { kRebuild, kOnceRead, kWrite, kImage, kHostThreads };

  DriverStressTest() : reads_(kOperations), writes_(kOperations) {}

  void SetUp() override {
    info_.blockSize = kBlockSize;
    info_.maxRetries = GetParam().maxRetries;
    info_.writeMode = kWriteModeSend;
    info_.callbackTag = kCallbackTag;
    driver_.SetComInfo(&info_);
    faults_.settings().drop = kDropShare;
    faults_.settings().corrupt = kCorruptShare;
    faults_.settings().truncate = kTruncateShare;
    current_.store(this);
    driver_.RegistCallBackFuncIntf(&DriverStressTest::Callback, 0);
  }
  void TearDown() override {
    driver_.RegistCallBackFuncIntf(nullptr, 0);
    driver_.SetComInfo(nullptr);
    current_.store(nullptr);
  }

  // --- The callback: on the communication thread, under the driver's list lock -------------

  static void Callback(int tag, int kind, int varId, int status) {
    DriverStressTest *self = current_.load();
    if (self != nullptr) self->Reported(tag, kind, varId, status);
  }

  void Reported(int tag, int kind, int varId, int status) {
    if (tag != kCallbackTag || std::this_thread::get_id() != commThread_.load() || !inDataCom_ ||
        (status != kStatusDone && status != kStatusAbandoned)) {
      ++misplacedReports_;
      NoteStray(kind, varId, status);
    }
    if (kind == 0 && varId == 0) {
      // The image thread's records: none of them is left in the queue now.
      ++hostWriteReports_;
      if (hostWriteRecords_.exchange(0) > kHostWriteBudget / 2) Wake();
    } else if (Request *request = Find(kind, varId); request != nullptr && request->queued) {
      request->status.store(status);
      request->reports.fetch_add(1);
      const bool read = varId < kWriteIdBase;
      const int left = (read ? onceOutstanding_ : writesOutstanding_).fetch_sub(1) - 1;
      if (left == (read ? kOnceBudget : kWriteBudget) / 2) Wake();
    } else {
      ++strayReports_;
      NoteStray(kind, varId, status);
    }
  }

  // The waiting host threads hold this mutex only while they wait, never in a driver call.
  void Wake() {
    { std::lock_guard lock(wakeMutex_); }
    wake_.notify_all();
  }

  Request *Find(int kind, int varId) {
    for (auto [base, table] :
         {std::pair{kReadIdBase, &reads_}, std::pair{kWriteIdBase, &writes_}}) {
      const long i = static_cast<long>(varId) - base;
      if (i >= 0 && i < kOperations && kind == KindOf(static_cast<int>(i))) return &(*table)[i];
    }
    return nullptr;
  }

  void NoteStray(int kind, int varId, int status) {
    std::lock_guard lock(strayMutex_);
    if (strays_.size() < 10) {
      strays_ += " {kind " + std::to_string(kind) + ", varId " + std::to_string(varId) +
                 ", status " + std::to_string(status) + "}";
    }
  }

  // --- The communication thread ---------------------------------------------------------------

  struct Outcome {
    bool sent = false;
    VarInfo var;
    int result = kResultNoRequest;
  };

  // One exchange as a host makes it: the model's reply (empty when lost), judged by DataCom.
  Outcome Exchange(bool faults) {
    Outcome outcome;
    ComFrame *frame = driver_.ComCommunication();
    if (frame == nullptr) return outcome;
    outcome.sent = true;
    // The frame is the driver's again once DataCom has run.
    outcome.var = frame->var;
    const sim::Decision decision = faults ? faults_.Decide(++requests_) : sim::Decision{};
    const QByteArray reply =
        decision.fault == sim::Fault::Drop
            ? QByteArray()
            : faults_.Apply(decision.fault, controller_.Handle(frame->request).reply);
    Request *single = Find(outcome.var.kind, outcome.var.varId);
    const int before = single != nullptr ? single->reports.load() : 0;
    inDataCom_ = true;
    outcome.result = driver_.DataCom(&reply);
    inDataCom_ = false;
    Track(outcome.var, outcome.result);
    const bool good = outcome.result == kResultGood;
    const bool abandoned = AbandonedBase(outcome.result, outcome.var.kind) != 0;
    if (single != nullptr && (good || abandoned)) {
      // Each of these requests is one queue entry: it is reported as it leaves.
      if (single->reports.load() != before + 1 ||
          single->status.load() != (good ? kStatusDone : kStatusAbandoned)) {
        ++reportsOutOfStep_;
      }
    }
    if (!good && !abandoned && outcome.result != kResultRetry) ++oddResults_;
    ++exchanges_;
    return outcome;
  }

  // The elements an exchange settled in the image, in the order the line saw them.
  void Track(const VarInfo &var, int result) {
    LastEvent event;
    if (result == kResultGood) {
      event = var.op == kOpWrite ? LastEvent::AckedWrite : LastEvent::GoodRead;
    } else if (AbandonedBase(result, var.kind) != 0 && var.op == kOpWrite) {
      event = LastEvent::AbandonedWrite;
    } else {
      return;  // a retry, or an abandoned read, which leaves the image alone
    }
    const long addr = var.addr;
    const long count = var.count;
    if (var.area == QLatin1String("D")) {
      // Word numbers and word counts, reads and writes alike.
      for (long w = std::max(addr, 0L); w < std::min<long>(addr + count, kDAddresses); ++w) {
        dLast_[w] = event;
      }
    } else if (var.area == QLatin1String("M") && var.op == kOpWrite) {
      // One bit, word x 16 + bit, whatever the count.
      if (addr >= 0 && addr < kMAddresses) mLast_[addr] = event;
    } else if (var.area == QLatin1String("M")) {
      // Read blocks hold a word number and a count of words of 16 bits.
      for (long b = std::max(16 * addr, 0L); b < std::min<long>(16 * (addr + count), kMAddresses);
           ++b) {
        mLast_[b] = event;
      }
    } else {
      ++oddResults_;
    }
  }

  void Poll() {
    commThread_ = std::this_thread::get_id();
    while (!hostsDone_.load()) {
      if (!Exchange(true).sent) std::this_thread::yield();
    }
    // The line is clean from here: the queues drain, then a whole turn of the cyclic list.
    // After a cyclic block any queued entry goes first, so two in a row mean both queues are
    // empty; the host threads have stopped, so they stay so.
    const int blocks = finalBlocks_.load();
    const Clock::time_point deadline = Clock::now() + kDrainTimeLimit;
    int cyclicInARow = 0;
    for (long steps = 0; cyclicInARow < blocks + 1; ++steps) {
      if (steps >= kDrainStepLimit || Clock::now() > deadline) {
        drainEnded_ = false;
        return;
      }
      const Outcome outcome = Exchange(false);
      if (!outcome.sent) std::this_thread::yield();
      const bool cyclic = outcome.sent && outcome.var.op == kOpRead && outcome.var.varId == -1;
      cyclicInARow = cyclic ? cyclicInARow + 1 : 0;
    }
    drainEnded_ = true;
  }

  // --- The host threads ----------------------------------------------------------------------

  bool TimeUp() const { return Clock::now() >= hostDeadline_; }

  // Room for a thread's next entries; once its budget is full, waits until half of it has been
  // reported, so that a waiting thread is woken once per half budget. False at the time limit.
  bool WaitForRoom(const std::atomic<int> &outstanding, int entries, int budget) {
    if (outstanding.load() + entries <= budget) return true;
    std::unique_lock lock(wakeMutex_);
    while (outstanding.load() > budget / 2) {
      if (TimeUp()) return false;
      wake_.wait_for(lock, 10ms);
    }
    return true;
  }

  void Rebuild() {
    std::mt19937 random(11);
    const auto pick = [&random](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int i = 0; i < kOperations && !TimeUp(); ++i) {
      QList<VarConfig> vars;
      for (int n = pick(1, 4); n > 0; --n) {
        VarConfig v;
        const bool d = pick(0, 1) == 0;
        v.area = d ? QStringLiteral("D") : QStringLiteral("M");
        v.addr = pick(0, (d ? kDWords : kMBits) - 1);
        v.count = pick(1, (d ? kDWords : kMBits) - v.addr);
        vars.append(v);
      }
      if (driver_.ReCreatReadVarList(&vars) < 1) ++emptyRebuilds_;
      ++done_[kRebuild];
    }
    // A narrow list to end with, so that the image is checked mostly as the stress left it.
    QList<VarConfig> last;
    for (const char *area : {"D", "M"}) {
      VarConfig v;
      v.area = QString::fromLatin1(area);
      v.count = 8;
      last.append(v);
    }
    finalBlocks_.store(driver_.ReCreatReadVarList(&last));
  }

  void QueueOnceReads() {
    std::mt19937 random(12);
    const auto pick = [&random](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int i = 0; i < kOperations && !TimeUp(); ++i) {
      // A D read of at most B words, or an M read of at most three words: one entry each.
      if (!WaitForRoom(onceOutstanding_, 1, kOnceBudget)) break;
      VarInfo read;
      read.kind = KindOf(i);
      read.varId = kReadIdBase + i;
      read.op = kOpRead;
      const bool d = pick(0, 1) == 0;
      read.area = d ? QStringLiteral("D") : QStringLiteral("M");
      read.addr = pick(0, (d ? kDWords : kMBits) - 1);
      read.count = pick(1, std::min(d ? kBlockSize : 32, (d ? kDWords : kMBits) - read.addr));
      reads_[i].queued.store(true);
      ++onceOutstanding_;  // before the call: its report may come before the call returns
      if (driver_.AddListOnceReadVar(&read) >= kMaxQueueEntries) ++fullQueues_;
      ++done_[kOnceRead];
    }
  }

  void QueueWrites() {
    std::mt19937 random(13);
    const auto pick = [&random](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int i = 0; i < kOperations && !TimeUp(); ++i) {
      if (!WaitForRoom(writesOutstanding_, 1, kWriteBudget)) break;
      VarInfo write;
      write.kind = KindOf(i);
      write.varId = kWriteIdBase + i;
      write.op = kOpWrite;
      if (pick(0, 1) == 0) {
        write.area = QStringLiteral("D");
        write.addr = pick(0, kDWords - 1);
        write.count = pick(1, std::min(4, kDWords - write.addr));
        for (int w = 0; w < 2 * write.count; ++w)
          write.data.append(static_cast<char>(pick(0, 255)));
      } else {
        write.area = QStringLiteral("M");
        write.addr = pick(0, kMBits - 1);
        write.count = 1;
        write.data.append(static_cast<char>(pick(0, 1)));
      }
      writes_[i].queued.store(true);
      ++writesOutstanding_;
      if (driver_.AddListWriteVar(&write) >= kMaxQueueEntries) ++fullQueues_;
      ++done_[kWrite];
    }
  }

  void UseTheImage() {
    std::mt19937 random(14);
    const auto pick = [&random](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    QByteArray values;
    for (int i = 0; i < kOperations && !TimeUp(); ++i) {
      const bool d = pick(0, 1) == 0;
      const QString area = d ? QStringLiteral("D") : QStringLiteral("M");
      const int addr = pick(0, (d ? kDWords : kMBits) - 1);
      if (i % 2 == 0) {
        const int count = pick(1, (d ? kDWords : kMBits) - addr);
        if (driver_.GetRegisterData(area, addr, 0, values, count) != 1 ||
            values.size() != (d ? 2 : 1) * count) {
          ++badImageReads_;
        }
      } else {
        // One record per bit, or per B words.
        const int count = pick(
            1, std::min(d ? kMaxHostWriteWords : kMaxHostWriteBits, (d ? kDWords : kMBits) - addr));
        const int records = d ? (count + kBlockSize - 1) / kBlockSize : count;
        values.clear();
        for (int v = 0; v < (d ? 2 * count : count); ++v) {
          values.append(static_cast<char>(d ? pick(0, 255) : pick(0, 1)));
        }
        if (!WaitForRoom(hostWriteRecords_, records, kHostWriteBudget)) break;
        lastHostWriteReportsBefore_ = hostWriteReports_.load();
        const int size = driver_.SetRegisterData(area, addr, 0, values, count);
        if (size < 1 || size >= kMaxQueueEntries) ++fullQueues_;
        // Counted after the call: their report may have come already, which over-counts.
        hostWriteRecords_ += records;
      }
      ++done_[kImage];
    }
  }

  // --- The watchdog ---------------------------------------------------------------------------

  long Progress() const {
    long sum = exchanges_.load();
    for (const auto &done : done_) sum += done.load();
    return sum;
  }

  std::string State() const {
    std::ostringstream out;
    out << "operations: rebuild " << done_[kRebuild] << ", one-shot reads " << done_[kOnceRead]
        << ", writes " << done_[kWrite] << ", image " << done_[kImage] << "; exchanges "
        << exchanges_ << "; outstanding: one-shot reads " << onceOutstanding_ << ", writes "
        << writesOutstanding_ << ", image records (at most) " << hostWriteRecords_
        << "; host threads " << (hostsDone_ ? "done" : "running");
    return out.str();
  }

  void Watch() {
    std::unique_lock lock(watchMutex_);
    long last = Progress();
    Clock::time_point since = Clock::now();
    while (!watchStop_) {
      watchWake_.wait_for(lock, 200ms);
      const long now = Progress();
      if (now != last) {
        last = now;
        since = Clock::now();
      } else if (Clock::now() - since >= kStallLimit) {
        ADD_FAILURE() << "no thread has moved for " << kStallLimit.count() << " s: a deadlock; "
                      << State();
        std::fflush(stdout);
        std::fflush(stderr);
        std::abort();  // the stuck threads cannot be joined
      }
    }
  }

  // --- The run --------------------------------------------------------------------------------

  void Run() {
    // A list to start from, so that the line has work before the first rebuild.
    QList<VarConfig> first;
    VarConfig v;
    v.area = QStringLiteral("D");
    v.count = kDWords;
    first.append(v);
    driver_.ReCreatReadVarList(&first);

    hostDeadline_ = Clock::now() + kHostTimeLimit;
    std::thread watchdog([this] { Watch(); });
    std::thread comm([this] { Poll(); });
    std::vector<std::thread> hosts;
    hosts.emplace_back([this] { Rebuild(); });
    hosts.emplace_back([this] { QueueOnceReads(); });
    hosts.emplace_back([this] { QueueWrites(); });
    hosts.emplace_back([this] { UseTheImage(); });
    for (std::thread &host : hosts) host.join();
    hostsDone_.store(true);
    comm.join();
    {
      std::lock_guard lock(watchMutex_);
      watchStop_ = true;
    }
    watchWake_.notify_all();
    watchdog.join();

    for (int t = 0; t < kHostThreads; ++t) {
      if (done_[t] < kOperations) {
        std::fprintf(stderr, "host thread %d stopped at the time limit after %d operations\n", t,
                     done_[t].load());
      }
    }
  }

  static inline std::atomic<DriverStressTest *> current_{nullptr};

  ComInfo info_{};
  Vantrel driver_;

  // The communication thread's own, read by the test once it has been joined: the controller
  // model (without the descriptions it makes for traces), the line's faults, and what the line
  // last did to each element.
  sim::Memory memory_;
  sim::Controller controller_{memory_, false};
  sim::FaultPlan faults_{10};
  long requests_ = 0;
  // Atomic, as a report on any other thread reads them too.
  std::atomic<std::thread::id> commThread_;
  std::atomic<bool> inDataCom_{false};
  std::vector<LastEvent> dLast_ = std::vector<LastEvent>(kDAddresses, LastEvent::None);
  std::vector<LastEvent> mLast_ = std::vector<LastEvent>(kMAddresses, LastEvent::None);
  bool drainEnded_ = false;
  int reportsOutOfStep_ = 0;
  int oddResults_ = 0;

  std::vector<Request> reads_;
  std::vector<Request> writes_;
  std::atomic<int> onceOutstanding_{0};
  std::atomic<int> writesOutstanding_{0};
  std::atomic<int> hostWriteRecords_{0};
  std::atomic<int> hostWriteReports_{0};
  std::atomic<int> lastHostWriteReportsBefore_{-1};
  std::atomic<int> strayReports_{0};
  std::atomic<int> misplacedReports_{0};
  std::mutex strayMutex_;
  std::string strays_;

  std::atomic<int> done_[kHostThreads] = {};
  std::atomic<long> exchanges_{0};
  std::atomic<int> emptyRebuilds_{0};
  std::atomic<int> fullQueues_{0};
  std::atomic<int> badImageReads_{0};
  std::atomic<int> finalBlocks_{0};
  std::atomic<bool> hostsDone_{false};
  Clock::time_point hostDeadline_;

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchStop_ = false;
};

TEST_P(DriverStressTest, EveryRequestIsReportedOnceAndTheImageEndsAsTheController) {
  Run();

  ASSERT_TRUE(drainEnded_) << "the queues did not drain on a clean line: " << State();
  EXPECT_EQ(std::atomic_ref<qint32>(info_.scanComplete).load(), 1)
      << "a whole turn of good replies ended the run";
  EXPECT_EQ(fullQueues_, 0) << "a queue was full: an entry may have been dropped";
  EXPECT_EQ(emptyRebuilds_, 0);
  EXPECT_EQ(badImageReads_, 0);
  EXPECT_EQ(oddResults_, 0);

  // Each request exactly once, on the communication thread inside DataCom, as it left.
  EXPECT_EQ(strayReports_, 0) << "reports of requests never queued:" << strays_;
  EXPECT_EQ(misplacedReports_, 0) << "reports off the communication thread, outside DataCom, "
                                  << "or with a wrong tag or status:" << strays_;
  EXPECT_EQ(reportsOutOfStep_, 0) << "requests not reported by the DataCom that ended them";
  for (auto [name, table] : {std::pair{"one-shot read", &reads_}, std::pair{"write", &writes_}}) {
    int queued = 0, missing = 0, repeated = 0, unqueuedReports = 0;
    std::string examples;
    for (int i = 0; i < kOperations; ++i) {
      const Request &request = (*table)[i];
      const int reports = request.reports.load();
      if (!request.queued) {
        unqueuedReports += reports;
        continue;
      }
      ++queued;
      if (reports == 1) continue;
      (reports == 0 ? missing : repeated) += 1;
      if (examples.size() < 200) {
        examples += ' ';
        examples += std::to_string(i) + " (kind " + std::to_string(KindOf(i)) +
                    "): " + std::to_string(reports) + " reports;";
      }
    }
    SCOPED_TRACE(name);
    EXPECT_GT(queued, 0);
    EXPECT_EQ(missing, 0) << examples;
    EXPECT_EQ(repeated, 0) << examples;
    EXPECT_EQ(unqueuedReports, 0);
  }
  // The image thread's last burst was reported after it was queued.
  EXPECT_GT(hostWriteReports_.load(), lastHostWriteReportsBefore_.load());

  // The image against the controller: an element whose last event was a good read or an
  // acknowledged write, or that the line never touched, holds the controller's value. After an
  // abandoned write the image keeps what was written, whether or not the controller took it.
  QByteArray d, m;
  driver_.GetRegisterData(QStringLiteral("D"), 0, 0, d, kDAddresses);
  driver_.GetRegisterData(QStringLiteral("M"), 0, 0, m, kMAddresses);
  ASSERT_EQ(d.size(), 2 * kDAddresses);
  ASSERT_EQ(m.size(), kMAddresses);
  int checked = 0, wrong = 0;
  std::string examples;
  const auto compare = [&](const std::string &element, LastEvent last, int image, int model) {
    if (last == LastEvent::AbandonedWrite) return;
    ++checked;
    if (image == model) return;
    if (++wrong <= 10) {
      examples += " " + element + ": image " + std::to_string(image) + ", controller " +
                  std::to_string(model) + " (last: " + Name(last) + ");";
    }
  };
  for (int w = 0; w < kDAddresses; ++w) {
    const int low = static_cast<std::uint8_t>(d[2 * w]);
    const int high = static_cast<std::uint8_t>(d[2 * w + 1]);
    const int image = low | high << 8;
    compare(std::string(1, 'D') + std::to_string(w), dLast_[w], image,
            memory_.Word(Info(Area::D).base + 2 * w));
  }
  for (int b = 0; b < kMAddresses; ++b) {
    const int word = memory_.Word(Info(Area::M).base + 2 * (b / 16));
    compare("M bit " + std::to_string(b), mLast_[b], m[b], (word >> (b % 16)) & 1);
  }
  EXPECT_EQ(wrong, 0) << "of " << checked << " elements checked:" << examples;
}

INSTANTIATE_TEST_SUITE_P(
    Line, DriverStressTest,
    testing::Values(
        // Most faults are absorbed by retries; a request is now and then abandoned.
        StressCase{"RetriesAbsorbMostFaults", 2},
        // Every fault abandons its request: the line is often down, so the image thread's
        // writes show in the image while they wait in the queue.
        StressCase{"EveryFaultAbandonsItsRequest", 0}),
    [](const testing::TestParamInfo<StressCase> &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vantrel
