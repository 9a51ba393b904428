/*
 * Plays the line and the controller behind it for one program under test. Send passes a request to
 * Serve, which may hold it, takes the next scripted act and returns the reply; Send then queues
 * the bytes with the times they arrive. The collecting and settling calls take bytes off that
 * queue and move the shared pacer on instead of sleeping. A mutex guards the controller's memory,
 * script and counts, while a line's own queue has no lock, so one thread at a time may use a line.
 */
#include "support/fake_line.h"

#include <algorithm>
#include <memory>

namespace vantrel::testing_support {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

FakeController::FakeController(TestPacer &time) : time_(time), start_(time.Now()) {}

void FakeController::SetLineFaults(const LineFaults &faults) {
  const std::lock_guard lock(mutex_);
  faults_ = faults;
}

void FakeController::Schedule(std::initializer_list<Act> acts) {
  const std::lock_guard lock(mutex_);
  script_.insert(script_.end(), acts);
}

void FakeController::Schedule(Act act) {
  const std::lock_guard lock(mutex_);
  script_.push_back(act);
}

host::ReconnectingLine::Opener FakeController::Opener() {
  // The opener and the lines it makes keep a reference to this controller, which must outlive
  // them. Memory and script carry over a reopening; bytes queued on the old line do not.
  return [this](QString &error) -> std::unique_ptr<host::Transport> {
    {
      const std::lock_guard lock(mutex_);
      opens_.push_back(time_.Since(start_));
      // The attempt just recorded counts, so the first open is never refused: after
      // RefuseOpens(2), open 1 succeeds, 2 and 3 fail and 4 succeeds.
      if (opens_.size() > 1 && refusals_ > 0) {
        --refusals_;
        error = QStringLiteral("cannot connect to plc:5020: Connection refused");
        return nullptr;
      }
    }
    return std::make_unique<FakeLine>(*this);
  };
}

void FakeController::RefuseOpens(int refusals) {
  const std::lock_guard lock(mutex_);
  refusals_ = refusals;
}

std::vector<milliseconds> FakeController::opens() const {
  const std::lock_guard lock(mutex_);
  return opens_;
}

void FakeController::HoldAfter(long n) {
  const std::lock_guard lock(mutex_);
  passing_ = n;
  changed_.notify_all();
}

bool FakeController::WaitHeld() {
  std::unique_lock lock(mutex_);
  // This limit is real time, not the pacer's, since it waits for another thread.
  return changed_.wait_for(lock, 10s, [&] { return arrived_ > passing_; });
}

void FakeController::LetAllThrough() {
  const std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

int FakeController::Element(Area area, int n) const {
  const std::lock_guard lock(mutex_);
  return memory_.Value(area, static_cast<std::uint32_t>(n));
}

std::vector<int> FakeController::Elements(Area area, int first, int count) const {
  const std::lock_guard lock(mutex_);
  std::vector<int> values;
  for (int n = first; n < first + count; ++n) {
    values.push_back(memory_.Value(area, static_cast<std::uint32_t>(n)));
  }
  return values;
}

void FakeController::Set(Area area, int first, const std::vector<int> &values) {
  // One lock over the whole run of values: a request sees either none or all of them.
  const std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < values.size(); ++i) {
    memory_.SetValue(area, static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(i),
                     values[i]);
  }
}

long FakeController::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

int FakeController::Commands(char command) const {
  const std::lock_guard lock(mutex_);
  const auto it = commands_.find(command);
  return it == commands_.end() ? 0 : it->second;
}

std::vector<QString> FakeController::arrivals() const {
  const std::lock_guard lock(mutex_);
  return arrivals_;
}

FakeController::Served FakeController::Serve(const QByteArray &request) {
  std::unique_lock lock(mutex_);
  const long number = ++arrived_;
  // Noted before the wait, so a held request already shows in arrivals() but not yet in
  // requests().
  arrivals_.push_back(describer_.Handle(request).meaning);
  changed_.notify_all();
  // The wait gives up the mutex, so the test can read or change memory, faults and script while a
  // request is held; what it sets then applies to that request.
  changed_.wait(lock, [&] { return open_ || number <= passing_; });
  ++requests_;
  if (request.size() > 1) ++commands_[request[1]];
  Served served;
  served.line = faults_;
  if (!script_.empty()) {
    served.act = script_.front();
    script_.pop_front();
  }
  // A request lost on its way, or refused by a busy server, never reaches the controller.
  if (served.act == Act::Drop || served.act == Act::Busy) return served;
  // Silent and Break get here too: a write takes effect in memory although its reply is lost.
  const QByteArray reply = controller_.Handle(request).reply;
  switch (served.act) {
    case Act::Silent:
    case Act::Break:
      break;
    case Act::BadBcc:
      served.reply = plan_.Apply(sim::Fault::BadBcc, reply);
      break;
    case Act::Truncate:
      served.reply = plan_.Apply(sim::Fault::Truncate, reply);
      break;
    default:
      served.reply = reply;
      break;
  }
  return served;
}

bool FakeLine::Send(const QByteArray &request) {
  if (broken_) return false;
  const FakeController::Served served = controller_.Serve(request);
  const QByteArray &reply = served.reply;
  switch (served.act) {
    case Act::Break:
      broken_ = true;
      return true;
    case Act::Busy:
      // The line is not broken yet, or CollectMore would return before handing over these bytes;
      // it marks the break itself afterwards.
      arriving_.push_back({QByteArray("busy\n"), Now()});
      refusal_ = QStringLiteral("busy: it serves another client");
      return true;
    default:
      break;
  }
  const Clock::time_point now = Now();
  const LineFaults &line = served.line;
  // Echo and noise come even when the reply is empty, as after Silent or Drop.
  if (line.echo) Arrive(request, now);
  if (line.noise > 0) Arrive(QByteArray(line.noise, '\x7F'), now);
  if (served.act == Act::Split) {
    Arrive(reply.left(reply.size() / 2), now);
    Arrive(reply.mid(reply.size() / 2), now + 1500ms);
  } else if (served.act == Act::Late) {
    Arrive(reply, now + 1100ms);
  } else if (line.pieces && reply.size() >= 4) {
    // The last piece takes the remainder: 11 bytes go as 2, 2, 2 and 5, at 0, 5, 10 and 15 ms.
    const int piece = static_cast<int>(reply.size()) / 4;
    const Clock::time_point first = served.act == Act::Slow ? now + 300ms : now;
    for (int i = 0; i < 4; ++i) {
      Arrive(i < 3 ? reply.mid(i * piece, piece) : reply.mid(3 * piece), first + i * 5ms);
    }
  } else {
    Arrive(reply, served.act == Act::Slow ? now + 300ms : now);
  }
  return true;
}

void FakeLine::Arrive(const QByteArray &bytes, Clock::time_point at) {
  if (bytes.isEmpty()) return;
  // Keeps the queue sorted by time, which lets the readers look only at its front. An echo sent
  // while a late reply is still queued waits for that reply's time.
  if (!arriving_.empty()) at = std::max(at, arriving_.back().at);
  arriving_.push_back({bytes, at});
}

QByteArray FakeLine::Collect(int expected, milliseconds timeout) {
  QByteArray got;
  // A quiet of zero turns the gap rule off, so only the count or the timeout ends this.
  CollectMore(got, expected, timeout, 0ms);
  return got;
}

// A negative most sets no count. Only bytes added by this call count towards it, not what into
// already held.
void FakeLine::CollectMore(QByteArray &into, int most, milliseconds timeout, milliseconds quiet) {
  if (broken_) return;  // a closed socket is seen at once
  TestPacer &time = controller_.time();
  const Clock::time_point deadline = time.Now() + timeout;
  const qsizetype base = into.size();
  const auto gotAll = [&] { return most >= 0 && into.size() - base >= most; };
  // Once a byte has come, a gap longer than quiet ends the collecting.
  const auto limit = [&] {
    // Worked out anew after each piece: with a timeout of 1000 ms, a quiet of 20 ms and pieces at
    // 0, 5, 10 and 15 ms, an uncounted collecting ends at 35 ms.
    return into.size() > base && quiet.count() > 0 ? std::min(deadline, time.Now() + quiet)
                                                   : deadline;
  };
  while (!arriving_.empty() && !gotAll() && arriving_.front().at <= limit()) {
    Bytes &next = arriving_.front();
    const qsizetype take =
        most < 0 ? next.bytes.size()
                 : std::min<qsizetype>(most - (into.size() - base), next.bytes.size());
    into += next.bytes.left(take);
    next.bytes.remove(0, take);
    time.AdvanceTo(next.at);
    if (next.bytes.isEmpty()) arriving_.pop_front();
  }
  // Falling short costs the whole wait on the pacer; a full count leaves the clock at the last
  // byte's arrival.
  if (!gotAll()) time.AdvanceTo(limit());
  if (!refusal_.isEmpty()) broken_ = true;  // and closed after saying so
}

qsizetype FakeLine::Settle(milliseconds quiet, milliseconds longest) {
  TestPacer &time = controller_.time();
  const Clock::time_point end = time.Now() + longest;
  qsizetype dropped = 0;
  // Each dropped piece starts the quiet again, but never past end. After a 1000 ms timeout, a
  // quiet of 200 ms catches a reply due at 1100 ms and ends at 1300 ms, if longest allows.
  while (!arriving_.empty() && arriving_.front().at <= std::min(end, time.Now() + quiet)) {
    time.AdvanceTo(arriving_.front().at);
    dropped += arriving_.front().bytes.size();
    arriving_.pop_front();
  }
  time.AdvanceTo(std::min(end, time.Now() + quiet));
  return dropped;
}

qsizetype FakeLine::Flush() {
  qsizetype dropped = 0;
  // Drops only what has already arrived and leaves the clock alone; bytes due later stay queued.
  while (!arriving_.empty() && arriving_.front().at <= Now()) {
    dropped += arriving_.front().bytes.size();
    arriving_.pop_front();
  }
  return dropped;
}

}  // namespace vantrel::testing_support
