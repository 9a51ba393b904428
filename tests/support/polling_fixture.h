// A driver wired to a test controller, with its notifications recorded: one call of Exchange
// is one polling step as a host makes it.
#ifndef VANTREL_TESTS_POLLING_FIXTURE_H
#define VANTREL_TESTS_POLLING_FIXTURE_H

#include <gtest/gtest.h>

#include <mutex>

#include <atomic>
#include <vector>

#include "core/driver.h"
#include "protocol/area.h"
#include "support/printers.h"
#include "support/test_controller.h"

// The tests' view of the driver's locks: whether each is free, for the lock-order checks made
// from inside the callback. Everything else goes through the entry points.
class VantrelProbe {
 public:
  static bool ListLockFree(const Vantrel &driver) { return Free(driver.listMutex); }
  static bool ImageLockFree(const Vantrel &driver) { return Free(driver.imageMutex); }

 private:
  static bool Free(std::mutex &mutex) {
    if (!mutex.try_lock()) return false;
    mutex.unlock();
    return true;
  }
};

namespace vantrel::testing_support {

struct Event {
  int tag, kind, varId, status;
  bool operator==(const Event &) const = default;
  friend void PrintTo(const Event &e, std::ostream *os) {
    *os << "{tag " << e.tag << ", kind " << e.kind << ", varId " << e.varId << ", status "
        << e.status << "}";
  }
};

struct Step {
  bool sent = false;
  QByteArray request;
  VarInfo var;
  int result = -2;
};

// Records as the lists hold them.
inline VarInfo Block(const char *area, int addr, int count, int kind = 0, int varId = -1) {
  VarInfo v;
  v.kind = kind;
  v.varId = varId;
  v.area = QString::fromLatin1(area);
  v.addr = addr;
  v.count = count;
  return v;
}

inline VarInfo WordWrite(const char *area, int addr, std::initializer_list<int> words, int kind = 3,
                         int varId = 1) {
  VarInfo v = Block(area, addr, static_cast<int>(words.size()), kind, varId);
  v.op = 1;
  for (const int w : words)
    v.data.append(static_cast<char>(w & 0xFF)).append(static_cast<char>(w >> 8));
  return v;
}

inline VarInfo BitWrite(const char *area, int bit, bool on, int kind = 3, int varId = 1) {
  VarInfo v = Block(area, bit, 1, kind, varId);
  v.op = 1;
  v.data = Bytes({on ? 1 : 0});
  return v;
}

class PollingFixture : public testing::Test {
 protected:
  void SetUp() override {
    info_.blockSize = 8;
    info_.maxRetries = 2;
    info_.callbackTag = 9;
    driver_.SetComInfo(&info_);
    driver_.RegistCallBackFuncIntf(&PollingFixture::Callback, 0);
    current_ = this;
  }
  void TearDown() override { current_ = nullptr; }

  // Records in the lists' own form, queued as a host queues them.
  void AddWrite(const VarInfo &v) { driver_.AddListWriteVar(&v); }
  void AddCyclic(const VarInfo &v) { driver_.AddListReadVar(&v); }
  // A one-shot read in the host's form (for D, TV and CV the same as the lists' form).
  void AddOnce(const VarInfo &v) {
    VarInfo working = v;
    driver_.AddListOnceReadVar(&working);
  }

  // One polling step against the test controller.
  Step Exchange() {
    Step step;
    ComFrame *frame = driver_.ComCommunication();
    if (frame == nullptr) return step;
    step.sent = true;
    step.request = frame->request;
    step.var = frame->var;
    QByteArray reply = controller_.Answer(frame->request);
    step.result = driver_.DataCom(&reply);
    return step;
  }

  // Steps until nothing is left to send (at most limit steps).
  std::vector<Step> Drain(int limit = 1000) {
    std::vector<Step> steps;
    for (Step step = Exchange(); step.sent && limit-- > 0; step = Exchange()) steps.push_back(step);
    return steps;
  }

  // Puts the driver in the state of a line that is down: one request abandoned since the last
  // good reply. The abandoned probe read is not reported to the test's events.
  void TakeTheLineDown() {
    const int retries = info_.maxRetries;
    info_.maxRetries = 0;
    AddOnce(Block("D", 9999, 1, 0, kProbeVarId));
    controller_.Schedule({Fault::Drop});
    const Step step = Exchange();
    EXPECT_TRUE(step.sent && step.var.varId == kProbeVarId && step.result == kResultNoReply)
        << "the probe read must be the next request";
    info_.maxRetries = retries;
    std::erase_if(events_, [](const Event &e) { return e.varId == kProbeVarId; });
  }

  // Polls, as the communication thread, until a host thread has set done and both queues have
  // drained (bounded, so that a fault cannot hang the test). Two cyclic blocks chosen in a row
  // show that both queues were empty: after a cyclic block any queued entry goes first.
  void PollWhileHostWorks(const std::atomic<bool> &done) {
    int cyclicInARow = 0;
    for (int steps = 0; steps < 100000 && cyclicInARow < 2; ++steps) {
      const bool finished = done;
      const Step step = Exchange();
      const bool cyclic = step.sent && step.var.op == kOpRead && step.var.varId == -1;
      cyclicInARow = finished && cyclic ? cyclicInARow + 1 : 0;
    }
  }

  QByteArray Image(const char *area, int first, int count, int station = 0) {
    QByteArray out;
    driver_.GetRegisterData(QString::fromLatin1(area), first, station, out, count);
    return out;
  }

  static void Callback(int tag, int kind, int varId, int status) {
    PollingFixture *self = current_;
    if (self == nullptr) return;
    self->events_.push_back({tag, kind, varId, status});
    // The callback runs with the list lock held and the image lock free.
    self->listLockHeldInCallback_ =
        self->listLockHeldInCallback_ && !VantrelProbe::ListLockFree(self->driver_);
    self->imageLockFreeInCallback_ =
        self->imageLockFreeInCallback_ && VantrelProbe::ImageLockFree(self->driver_);
  }

  static constexpr int kProbeVarId = 0x7FFF0000;
  static inline PollingFixture *current_ = nullptr;
  ComInfo info_{};
  Vantrel driver_;
  TestController controller_;
  std::vector<Event> events_;
  bool listLockHeldInCallback_ = true;
  bool imageLockFreeInCallback_ = true;
};

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_POLLING_FIXTURE_H
