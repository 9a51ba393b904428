// The controller's line for the host programs' in-process tests: a host::Transport in front of
// the simulator's controller model (sim::Controller over a sim::Memory of its own), with what
// the line does to each exchange scheduled per request (the reply late, in two halves, refused
// or lost; the request itself lost; the line broken, or refused as busy) and what a real line
// does to every exchange (replies in pieces, noise before them, the request echoed back).
//
// Time on the line is a TestPacer's: bytes arrive at their times, and a wait for them (a reply
// timeout, the quiet after a reply, the settle after a failure) moves that clock on instead of
// sleeping, so a lost or late reply costs no real time. vantrel-poll's tests run the poller on
// the line's clock and see its waits exactly; the gateway serves its clients on the real clock,
// with the line on a clock of its own.
//
// The model is held here rather than through TestController, whose faults are the replies'
// only: the line's acts need the reply as the controller made it, and its requests as they
// came. The controller is shared by the program's communication thread and the test: its
// memory, schedule and counts are locked, and a request can be held at the door (HoldAfter)
// while the test looks at what the program made of the replies before it.
//
//   TestPacer time;
//   FakeController plc(time);
//   plc.Set(Area::D, 100, {1234});
//   plc.SetLineFaults({.pieces = true, .noise = 3});
//   plc.Schedule({Act::Late, Act::BadBcc});
//   Poller poller(api, settings, plc.Opener(), ...);
#ifndef VANTREL_TESTS_FAKE_LINE_H
#define VANTREL_TESTS_FAKE_LINE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <ostream>
#include <vector>

#include "host/pacer.h"
#include "host/reconnecting_line.h"
#include "host/transport.h"
#include "protocol/area.h"
#include "sim/model/controller.h"
#include "sim/model/faults.h"
#include "sim/model/memory.h"

namespace vantrel::testing_support {

using Clock = host::Pacer::Clock;

// Time that passes only when the run waits: a wait ends at once, at its end. Read from any
// thread; moved by one.
class TestPacer : public host::Pacer {
 public:
  Clock::time_point Now() const override { return now_.load(); }
  bool SleepUntil(Clock::time_point until, const std::atomic<bool> &stop) override {
    if (stop.load()) return false;
    if (onSleep) onSleep();
    AdvanceTo(until);
    return true;
  }
  // Called as the run waits (before the time moves on), on the run's thread: a test types a
  // command or changes the controller there.
  std::function<void()> onSleep;
  void AdvanceTo(Clock::time_point t) {
    if (onAdvance) onAdvance();
    if (t > now_.load()) now_.store(t);
  }
  // Called as the line's time moves on (a reply awaited), on the run's thread.
  std::function<void()> onAdvance;
  std::chrono::milliseconds Since(Clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now() - t);
  }

 private:
  std::atomic<Clock::time_point> now_{Clock::time_point{} + std::chrono::hours(1)};
};

// What the line does with one request and its reply.
enum class Act {
  Answer,
  Slow,      // the reply comes 300 ms late, within any test's timeout
  Split,     // half the reply at once, the rest 1.5 s later, past any test's timeout
  Silent,    // the controller takes the request; its reply is lost
  Drop,      // the request is lost on its way: the controller never takes it
  BadBcc,    // a reply with a wrong block check
  Truncate,  // a reply cut short
  Break,     // the line breaks as the request goes out
  Busy,      // the other end says "busy" and closes the line, as a server serving another client
  Late,      // the whole reply 1.1 s late, past a 1 s timeout but within the settle after it
};

// What a real line does to every exchange, on top of the acts: the reply in pieces (5 ms apart,
// inside the inter-character time), noise before it, the request echoed back first.
struct LineFaults {
  bool pieces = false;
  int noise = 0;  // bytes, none of them ACK
  bool echo = false;
};

// What a real line does, each alone and all together, as both programs' runs are tested over it.
struct RealLineCase {
  const char *name;
  LineFaults faults;
  bool late;        // the first read's reply comes past its timeout
  bool echoOption;  // --echo
  friend void PrintTo(const RealLineCase &c, std::ostream *os) { *os << c.name; }
};

inline constexpr RealLineCase kRealLineCases[] = {
    {"pieces", {true, 0, false}, false, false},
    {"noise", {false, 5, false}, false, false},
    {"echo", {false, 0, true}, false, false},
    {"echo_given", {false, 0, true}, false, true},
    {"late", {}, true, false},
    {"together", {true, 3, true}, true, true},
};

class FakeController {
 public:
  explicit FakeController(TestPacer &time);
  FakeController(const FakeController &) = delete;
  FakeController &operator=(const FakeController &) = delete;

  // The line's ways, for the exchanges from now on.
  void SetLineFaults(const LineFaults &faults);
  // Acts for the coming requests, one each in order; after them every request is answered.
  void Schedule(std::initializer_list<Act> acts);
  void Schedule(Act act);

  // Opens the line: a FakeLine each time, but the reopenings after the first open are refused
  // refusals times ("Connection refused") before one succeeds.
  host::ReconnectingLine::Opener Opener();
  void RefuseOpens(int refusals);
  // When each open was tried, from the controller's start (when it was made).
  std::vector<std::chrono::milliseconds> opens() const;
  Clock::time_point start() const { return start_; }

  // Requests after the first n (counted from the start) wait at the door until let through.
  void HoldAfter(long n);
  // Waits until a request is held; false after a while (a working program is sure to come).
  bool WaitHeld();
  // Lets every request through, for good.
  void LetAllThrough();

  // The memory in the host's addressing: a word's value, or a bit's or contact's 0 or 1.
  int Element(Area area, int n) const;
  std::vector<int> Elements(Area area, int first, int count) const;
  void Set(Area area, int first, const std::vector<int> &values);

  // Requests sent on the line and let through the door (those lost on their way too), and of
  // them those of one command: 'r', 'w', 'o', 'n'.
  long requests() const;
  int Commands(char command) const;
  // What each request that came to the door asked for, in order, a held one too: "r D100 x10",
  // "w D5 x1", "o M bit 202" (the simulator's words).
  std::vector<QString> arrivals() const;

  // One request through the door: what the line carries back, and how.
  struct Served {
    Act act = Act::Answer;
    QByteArray reply;  // as the controller made it, the act's fault applied; empty: none
    LineFaults line;
  };
  Served Serve(const QByteArray &request);
  TestPacer &time() { return time_; }

 private:
  TestPacer &time_;
  const Clock::time_point start_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  sim::Memory memory_;
  sim::Controller controller_{memory_, false};
  sim::FaultPlan plan_;
  // Says what a request asks for, on a memory of its own: the controller's is left alone.
  sim::Memory scratch_;
  sim::Controller describer_{scratch_, true};
  std::vector<QString> arrivals_;
  std::deque<Act> script_;
  LineFaults faults_;
  std::map<char, int> commands_;
  long requests_ = 0;
  long arrived_ = 0;  // at the door
  long passing_ = LONG_MAX;
  bool open_ = false;
  int refusals_ = 0;
  std::vector<std::chrono::milliseconds> opens_;
};

// One opening of the line to the controller. What comes back arrives in order, each piece at
// its time on the controller's clock.
class FakeLine : public host::Transport {
 public:
  explicit FakeLine(FakeController &controller) : controller_(controller) {}

  bool Send(const QByteArray &request) override;
  QByteArray Collect(int expected, std::chrono::milliseconds timeout) override;
  void CollectMore(QByteArray &into, int most, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds quiet) override;
  qsizetype Settle(std::chrono::milliseconds quiet, std::chrono::milliseconds longest) override;
  qsizetype Flush() override;
  Clock::time_point Now() const override { return controller_.time().Now(); }
  bool Broken() const override { return broken_; }
  QString Refusal() const override { return refusal_; }
  QString Describe() const override { return QStringLiteral("the fake line"); }

 private:
  struct Bytes {
    QByteArray bytes;
    Clock::time_point at;
  };
  // Bytes come in order: none before those sent earlier.
  void Arrive(const QByteArray &bytes, Clock::time_point at);

  FakeController &controller_;
  std::deque<Bytes> arriving_;
  bool broken_ = false;
  QString refusal_;
};

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_FAKE_LINE_H
