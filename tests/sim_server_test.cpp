// The simulator's server driven in process: a scripted fake link hands it requests in pieces,
// with pauses, and goes away and comes back; a fake clock says when each reply went out. Request
// framing across pieces, the faults applied, the pacing of replies, the runtime commands, the
// counters, the traces and the demo values.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/model/demo.h"
#include "sim/server.h"
#include "support/printers.h"
#include "support/sim_frames.h"

namespace vantrel::sim {
namespace {

using std::chrono::milliseconds;

using testing_support::Hex;
using testing_support::kReadD0;
using testing_support::kReadD0Reply;
using testing_support::kWriteD10;

// The write's acknowledgement.
const QByteArray kAck = Hex("06 30 33 30 04");
// A read of D0 with a wrong block check.
const QByteArray kBadBcc = Hex("02 72 4D 30 30 30 30 30 30 30 32 34 32 03");

// The defaulted equality lets a test compare whole vectors of replies, time and bytes together.
// The friend PrintTo is what gtest finds when such a comparison fails, so a mismatch prints the
// time and the bytes instead of a raw dump of the object.
struct Written {
  int atMs;
  QByteArray bytes;
  bool operator==(const Written &) const = default;
  friend void PrintTo(const Written &w, std::ostream *os) {
    *os << "at " << w.atMs << " ms ";
    PrintTo(w.bytes, os);
  }
};

// A line scripted by the test. Each step happens some milliseconds after the step before (the
// first after the start of the play):
// bytes arrive (a frame cut into pieces, a pause between them), the client goes away or a new
// one comes. Playing the script moves the fake clock from step to step and on to every time the
// server has something due on the way, as the program's loop would wake up; the replies
// written are kept with the time they went out.
class ScriptedLink final : public Link {
 public:
  using Time = Server::Time;

  // Only records the step. Nothing reaches the server before Play runs the script, so steps can be
  // chained freely and afterMs counts from the step recorded before.
  ScriptedLink &Bytes(int afterMs, const QByteArray &bytes) {
    steps_.push_back({afterMs, Step::Kind::Bytes, bytes});
    return *this;
  }
  // The frame in pieces: cut before each offset, a pause of gapMs between pieces.
  ScriptedLink &Pieces(int afterMs, const QByteArray &frame, std::vector<int> cuts, int gapMs) {
    // cuts is taken by value because the frame's size is appended as the last cut, which makes the
    // tail an ordinary piece. A 14-byte frame with the cut 5 gives mid(0, 5) and mid(5, 9). Cuts
    // must be ascending and greater than 0.
    int from = 0;
    cuts.push_back(frame.size());
    for (const int cut : cuts) {
      // from is 0 only for the first piece, so that one waits afterMs and each later one waits
      // gapMs after its predecessor.
      Bytes(from == 0 ? afterMs : gapMs, frame.mid(from, cut - from));
      from = cut;
    }
    return *this;
  }
  // The client goes away: the server hears of it, and nothing written reaches anyone.
  ScriptedLink &Close(int afterMs) {
    steps_.push_back({afterMs, Step::Kind::Close, {}});
    return *this;
  }
  // A new client: the server hears of it, and replies reach it again.
  ScriptedLink &Open(int afterMs) {
    steps_.push_back({afterMs, Step::Kind::Open, {}});
    return *this;
  }
  // Nobody takes the bytes, but the server is not told (a pseudo-terminal nobody reads).
  ScriptedLink &Deaf(int afterMs, bool deaf) {
    steps_.push_back({afterMs, deaf ? Step::Kind::Deaf : Step::Kind::Hearing, {}});
    return *this;
  }

  // Plays the script, and lets time run on to forMs after the play began (or to the last step).
  void Play(Server &server, int forMs) {
    // The script starts from where the clock stands, not from the start of the test, so plays
    // follow one another. After Play(server, 129) a Play(server, 500) runs on to 629 ms. Tests
    // that play more than once take NowMs() first and compare against that.
    const int begin = NowMs();
    int at = begin;
    for (const Step &step : steps_) {
      at += step.afterMs;
      // What the server owes up to and including this moment goes out before the step happens. A
      // reply due in the same millisecond as a Close is therefore still written.
      RunTo(server, at);
      switch (step.kind) {
        case Step::Kind::Bytes:
          server.Received(step.bytes);
          break;
        case Step::Kind::Close:
          // The flag changes before the server hears of the reset, so that a write made from
          // within LineReset would already be refused. Open works the same way round.
          open_ = false;
          server.LineReset(QStringLiteral("client gone"));
          break;
        case Step::Kind::Open:
          open_ = true;
          server.LineReset(QStringLiteral("client connected"));
          break;
        case Step::Kind::Deaf:
          deaf_ = true;
          break;
        case Step::Kind::Hearing:
          deaf_ = false;
          break;
      }
    }
    // Played steps are dropped, or the next Play would send them all again.
    steps_.clear();
    // If the steps already ran past forMs this moves nothing back: RunTo takes the later of the
    // two times, and only wakes the server once more.
    RunTo(server, begin + forMs);
  }
  // Moves the clock without waking the server on the way, as a loop that slept too long.
  void Jump(int toMs) { now_ = std::max(now_, start_ + milliseconds(toMs)); }

  Time start() const { return start_; }
  Time now() const { return now_; }
  // Milliseconds since the link was made. The cast cuts a fraction of a millisecond off.
  int NowMs() const {
    return static_cast<int>(std::chrono::duration_cast<milliseconds>(now_ - start_).count());
  }
  // Public so that tests can read it and clear it between runs. Clearing it does not turn the
  // clock back, so times in a later run keep growing and need the run's begin taken off.
  std::vector<Written> written;

  // Link.
  QString Where() const override { return QStringLiteral("scripted"); }
  // There is no descriptor to poll. Play hands bytes straight to Server::Received, so both polling
  // functions of the link stay empty.
  void Watch(std::vector<pollfd> &) const override {}
  void Ready(std::span<const pollfd>, LinkSink &) override {}
  // False tells the server that nobody is there, and such a reply is not counted as one. In the
  // deaf state the write succeeds as far as the server can tell, but nothing is recorded.
  bool Write(const QByteArray &bytes) override {
    if (!open_) return false;
    if (!deaf_) written.push_back({NowMs(), bytes});
    return true;
  }

 private:
  // The time is relative to the step before, and Play adds the times up. The bytes stay empty for
  // every kind but Bytes.
  struct Step {
    int afterMs;
    enum class Kind { Bytes, Close, Open, Deaf, Hearing } kind;
    QByteArray bytes;
  };

  // Wakes the server at each due time on the way to ms. NextDue is asked again after every
  // Advance, since one piece of work can bring the next, as a demo tick does. The loop ends only
  // because Advance uses up what was due.
  void RunTo(Server &server, int ms) {
    const Time until = start_ + milliseconds(ms);
    for (std::optional<Time> due = server.NextDue(); due && *due <= until; due = server.NextDue()) {
      // The clock stands at the due time itself while the server writes, so Written::atMs is
      // exactly when the reply was owed. The max keeps the clock from running backwards when the
      // due time has already passed, as after Jump.
      now_ = std::max(now_, *due);
      server.Advance();
    }
    now_ = std::max(now_, until);
    server.Advance();
  }

  // The real clock is read just once, for a starting point. From then on only RunTo and Jump move
  // now_, so the tests neither sleep nor depend on the machine's speed. start_ must be declared
  // before now_, which is initialised from it.
  Time start_ = Server::Clock::now();
  Time now_ = start_;
  std::vector<Step> steps_;
  bool open_ = true;
  bool deaf_ = false;
};

// The server works on the fixture's memory, plan and link, and the tests look into the same
// objects. server_ is declared after these three, so it is destroyed before them.
class SimServerTest : public testing::Test {
 protected:
  // emplace destroys the server of an earlier call, so counters, half frames and owed replies
  // start afresh. Memory, plan, clock, written replies, answers and notes belong to the fixture
  // and carry over. A test that loops over cases has to reset those it checks.
  Server &Make(ServerOptions options = {}) {
    ServerHooks hooks;
    // The server reads its time from the link, which ties due times to the script instead of the
    // real clock.
    hooks.clock = [this] { return link_.now(); };
    hooks.answer = [this](const QString &line) { answers_.push_back(line.toStdString()); };
    hooks.note = [this](const QString &line) { notes_.push_back(line.toStdString()); };
    server_.emplace(memory_, plan_, std::move(options), &link_, std::move(hooks));
    return *server_;
  }

  static ServerOptions Paced(int baud, int turnaroundMs = 0) {
    ServerOptions options;
    options.paced = true;
    options.line.baud = baud;
    options.turnaroundMs = turnaroundMs;
    return options;
  }

  // The counters as the stats command says them.
  std::string Stats() { return server_->Command(QStringLiteral("stats")).toStdString(); }

  // The word behind kReadD0Reply: its data characters 34 31 32 with the 33 before them spell 34
  // 12, the low byte of 0x1234 first. Tests that replace memory_ or clear this word no longer get
  // that reply.
  void SetUp() override { memory_.SetWord(0, 0x1234); }

  Memory memory_;
  FaultPlan plan_;
  ScriptedLink link_;
  std::optional<Server> server_;
  std::vector<std::string> answers_;
  std::vector<std::string> notes_;
};

// --- Framing ----------------------------------------------------------------------------------

TEST_F(SimServerTest, AWholeFrameIsAnsweredAtOnce) {
  Server &server = Make();
  link_.Bytes(5, kReadD0);
  link_.Play(server, 100);
  EXPECT_EQ(link_.written, (std::vector<Written>{{5, kReadD0Reply}}));
  EXPECT_EQ(Stats(), "requests 1, replies 1, malformed 0, faults 0");
  EXPECT_EQ(server.Pending(), 0);
  // With no reply owed and no demo running there is nothing to wake up for.
  EXPECT_EQ(server.NextDue(), std::nullopt);
}

TEST_F(SimServerTest, AFrameInTwoPiecesIsAnsweredAfterTheLastAtEveryCut) {
  for (const QByteArray &frame : {kReadD0, kWriteD10}) {
    // Each cut from after the first byte to before the last is tried: 13 for the 14-byte read and
    // 21 for the 22-byte write.
    for (int cut = 1; cut < frame.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << frame.toHex(' ').toStdString() << " cut at " << cut);
      link_.written.clear();
      Server &server = Make();
      // The clock runs on through all the cuts, 50 ms for each, so the time expected is counted
      // from here.
      const int begin = link_.NowMs();
      link_.Pieces(0, frame, {cut}, 7);
      link_.Play(server, 50);
      ASSERT_EQ(link_.written.size(), 1u);
      EXPECT_EQ(link_.written[0].bytes, frame == kReadD0 ? kReadD0Reply : kAck);
      EXPECT_EQ(link_.written[0].atMs, begin + 7);
      EXPECT_EQ(Stats(), "requests 1, replies 1, malformed 0, faults 0");
    }
  }
}

TEST_F(SimServerTest, AFrameByteByByteIsAnsweredAfterItsLastByte) {
  Server &server = Make();
  std::vector<int> cuts;
  for (int i = 1; i < kWriteD10.size(); ++i) cuts.push_back(i);
  link_.Pieces(0, kWriteD10, cuts, 2);
  link_.Play(server, 100);
  // 22 bytes, 2 ms apart: the last comes at 42 ms.
  EXPECT_EQ(link_.written, (std::vector<Written>{{42, kAck}}));
  // Word takes a byte address: D10 lies at 2 x 10 = 0x14 and D11 at 0x16.
  EXPECT_EQ(memory_.Word(0x14), 0x0001);
  EXPECT_EQ(memory_.Word(0x16), 0x7FFF);
}

TEST_F(SimServerTest, FramesSharingPiecesAreAnsweredInOrder) {
  Server &server = Make();
  // The read and the first half of the write in one piece, the rest of the write later.
  const QByteArray both = kReadD0 + kWriteD10;
  // The cut is at byte 14 + 5 = 19. The read and 5 bytes of the write come at 0 ms, the other 17
  // bytes at 10 ms, and two reads in one piece at 20 ms. The server must keep the half frame after
  // answering the whole one.
  link_.Pieces(0, both, {kReadD0.size() + 5}, 10);
  link_.Bytes(10, kReadD0 + kReadD0);
  link_.Play(server, 100);
  EXPECT_EQ(link_.written,
            (std::vector<Written>{
                {0, kReadD0Reply}, {10, kAck}, {20, kReadD0Reply}, {20, kReadD0Reply}}));
  EXPECT_EQ(Stats(), "requests 4, replies 4, malformed 0, faults 0");
}

TEST_F(SimServerTest, NoiseAndMalformedFramesGetNoReplyButCount) {
  Server &server = Make();
  link_.Bytes(0, Bytes({0x00, 0x06, 0x04, 'r', 0x03}));  // outside any frame: ignored
  link_.Bytes(1, kBadBcc);
  link_.Bytes(1, kWriteD10.left(9));  // cut short by the next STX
  link_.Bytes(1, kReadD0);
  link_.Play(server, 50);
  EXPECT_EQ(link_.written, (std::vector<Written>{{3, kReadD0Reply}}));
  // The noise holds no STX, so it is not even a request. The wrong block check, the write cut
  // short and the good read make 3 requests, the first two of them malformed.
  EXPECT_EQ(Stats(), "requests 3, replies 1, malformed 2, faults 0");
}

TEST_F(SimServerTest, AFloodBeyondTheQueueGetsNoReply) {
  // Pacing keeps the replies owed, so the queue fills up while the flood is read. At 10 ms a
  // reply, 256 of them take about 2.6 s, well within the minute played. The other 44 requests are
  // counted and never answered, and they are not counted as faults.
  Server &server = Make(Paced(9600));
  QByteArray flood;
  for (int i = 0; i < 300; ++i) flood += kReadD0;
  link_.Bytes(0, flood);
  link_.Play(server, 60000);
  EXPECT_EQ(link_.written.size(), 256u);
  EXPECT_EQ(Stats(), "requests 300, replies 256, malformed 0, faults 0");
}

// --- A client going away ----------------------------------------------------------------------

TEST_F(SimServerTest, AClientGoneTakesItsHalfFrameAndOwedRepliesWithIt) {
  Server &server = Make(Paced(9600, 50));
  link_.Bytes(0, kReadD0);              // its reply is owed at 60 ms
  link_.Bytes(10, kWriteD10.left(12));  // half a write
  link_.Close(10);
  link_.Open(10);
  link_.Bytes(0, kWriteD10.mid(12));  // the rest, from the new client: no frame
  link_.Bytes(5, kReadD0);            // answered after 60 ms
  link_.Play(server, 500);
  // The steps fall at 0, 10, 20, 30, 30 and 35 ms. The last read is owed 50 ms of turnaround and
  // 10 ms of transmission later: 35 + 60 = 95. The reply due at 60 ms must be missing.
  EXPECT_EQ(link_.written, (std::vector<Written>{{95, kReadD0Reply}}));
  EXPECT_EQ(memory_.Word(0x14), 0);
  // Two requests, both reads. Neither half of the write is counted, not even as malformed, because
  // the reset dropped the first half and the second half has no STX.
  EXPECT_EQ(Stats(), "requests 2, replies 1, malformed 0, faults 0");
}

TEST_F(SimServerTest, RepliesNobodyTakesAreNotCounted) {
  ServerOptions options;
  options.trace = true;
  Server &server = Make(options);
  // The link now refuses writes, yet the request that follows is still taken. It shows in the
  // counters as a request without a reply, and in the trace with the reason.
  link_.Close(0);
  link_.Bytes(1, kReadD0);
  link_.Play(server, 10);
  EXPECT_TRUE(link_.written.empty());
  EXPECT_EQ(Stats(), "requests 1, replies 0, malformed 0, faults 0");
  ASSERT_FALSE(notes_.empty());
  EXPECT_TRUE(notes_.back().ends_with(" -> no reply: nobody listening (data 2 bytes)"))
      << notes_.back();
}

// --- Faults -----------------------------------------------------------------------------------

TEST_F(SimServerTest, TheScheduleFaultsItsRequestsByNumber) {
  // Request 2 is malformed: it counts, and the schedule's numbers count it.
  ASSERT_EQ(plan_.LoadSchedule("1 drop\n3 badbcc\n4 truncate\n5 delay 40\n6 damage\n"),
            std::nullopt);
  Server &server = Make();
  link_.Bytes(0, kReadD0);                               // 1: dropped
  link_.Bytes(10, kBadBcc);                              // 2: malformed
  // These arrive at 20, 30, 40, 50 and 60 ms. Request 5 comes at 40 and is delayed by 40, so it
  // goes out at 80, and so do requests 6 and 7, which have to wait behind it.
  for (int i = 0; i < 5; ++i) link_.Bytes(10, kReadD0);  // 3 to 7
  link_.Play(server, 200);

  ASSERT_EQ(link_.written.size(), 5u) << testing::PrintToString(link_.written);
  // 3: a wrong block check, the rest as it was.
  const Written &bcc = link_.written[0];
  EXPECT_EQ(bcc.atMs, 20);
  ASSERT_EQ(bcc.bytes.size(), kReadD0Reply.size());
  EXPECT_NE(bcc.bytes, kReadD0Reply);
  // The first six characters and the last one must be untouched, which leaves just the two
  // characters of the block check to differ.
  EXPECT_EQ(bcc.bytes.left(6), kReadD0Reply.left(6));
  EXPECT_EQ(bcc.bytes.right(1), kReadD0Reply.right(1));
  // 4: cut short.
  EXPECT_EQ(link_.written[1].atMs, 30);
  EXPECT_LT(link_.written[1].bytes.size(), kReadD0Reply.size());
  EXPECT_TRUE(kReadD0Reply.startsWith(link_.written[1].bytes));
  // 5: 40 ms late; 6 and 7 come in meanwhile and wait their turn.
  EXPECT_EQ(link_.written[2], (Written{80, kReadD0Reply}));
  // 6: one character changed; 7 clean.
  EXPECT_EQ(link_.written[3].atMs, 80);
  EXPECT_EQ(link_.written[3].bytes.size(), kReadD0Reply.size());
  EXPECT_NE(link_.written[3].bytes, kReadD0Reply);
  EXPECT_EQ(link_.written[4], (Written{80, kReadD0Reply}));
  // Faults are requests 1, 3, 4, 5 and 6. The malformed request 2 has its own counter, and replies
  // lack just requests 1 and 2, since damaged replies count as replies.
  EXPECT_EQ(Stats(), "requests 7, replies 5, malformed 1, faults 5");
}

TEST_F(SimServerTest, CertainRandomDropAnswersNothing) {
  // A probability of 1 makes the random fault certain, so the result does not depend on the seed.
  plan_.settings().drop = 1;
  Server &server = Make();
  for (int i = 0; i < 20; ++i) link_.Bytes(1, kReadD0);
  link_.Play(server, 100);
  EXPECT_TRUE(link_.written.empty());
  EXPECT_EQ(Stats(), "requests 20, replies 0, malformed 0, faults 20");
}

TEST_F(SimServerTest, TheSameSeedGivesTheSameReplies) {
  std::vector<std::vector<Written>> runs;
  for (int run = 0; run < 2; ++run) {
    // A new plan with the same seed starts the random draws over. Without it the second run would
    // go on from where the first left off.
    plan_ = FaultPlan(42);
    plan_.settings().drop = 0.2;
    plan_.settings().corrupt = 0.2;
    plan_.settings().truncate = 0.2;
    plan_.settings().jitterMs = 30;
    link_.written.clear();
    Server &server = Make();
    const int begin = link_.NowMs();
    for (int i = 0; i < 50; ++i) link_.Bytes(100, kReadD0);
    link_.Play(server, 5200);
    runs.push_back(link_.written);
    // The second run starts 5200 ms after the first, so its times only compare once they are
    // counted from the run's own begin.
    for (Written &w : runs.back()) w.atMs -= begin;
  }
  EXPECT_EQ(runs[0], runs[1]);
  // Equality alone would also hold for two empty runs. The bounds make sure that replies went out
  // and that some were dropped.
  EXPECT_GT(runs[0].size(), 10u);
  EXPECT_LT(runs[0].size(), 50u);
}

// --- Pacing -----------------------------------------------------------------------------------

TEST_F(SimServerTest, AReplyTakesItsTransmissionTimeAndTheTurnaround) {
  // 9 bytes x 10 bits at 9600 bit/s: 9.4 ms, 10 in whole milliseconds; 20 ms of turnaround.
  Server &server = Make(Paced(9600, 20));
  link_.Bytes(100, kReadD0);
  // Stops one millisecond before the reply is due at 100 + 20 + 10 = 130 ms, to see it pending and
  // not yet written.
  link_.Play(server, 129);
  EXPECT_TRUE(link_.written.empty());
  EXPECT_EQ(server.Pending(), 1);
  EXPECT_EQ(server.NextDue(), link_.start() + milliseconds(130));
  link_.Play(server, 500);
  EXPECT_EQ(link_.written, (std::vector<Written>{{130, kReadD0Reply}}));
}

TEST_F(SimServerTest, TheCharacterFormatSetsTheTransmissionTime) {
  // 7 data bits, even parity, 2 stop bits: 11 bits a character; 9 bytes at 1200 bit/s: 82.5 ms.
  ServerOptions options = Paced(1200);
  // Start bit, 7 data bits, parity and 2 stop bits make 11 bits. 9 x 11 = 99 bits at 1200 bit/s
  // take 82.5 ms, rounded up to 83.
  options.line.dataBits = 7;
  options.line.parity = common::Parity::Even;
  options.line.stopBits = 2;
  Server &server = Make(options);
  link_.Bytes(0, kReadD0);
  link_.Play(server, 500);
  EXPECT_EQ(link_.written, (std::vector<Written>{{83, kReadD0Reply}}));
}

TEST_F(SimServerTest, ARequestWhileAReplyIsOwedWaitsItsTurn) {
  Server &server = Make(Paced(9600, 20));
  link_.Bytes(0, kReadD0);
  link_.Bytes(5, kWriteD10);  // 5-byte ack: 5.2 ms, 6; due 30 ms after the first reply
  link_.Bytes(5, kReadD0);
  link_.Play(server, 500);
  // A reply's turnaround begins when the one before has gone, not when its request came. The ack
  // goes at 30 + 20 + 6 = 56 ms and the last read's reply at 56 + 20 + 10 = 86 ms.
  EXPECT_EQ(link_.written,
            (std::vector<Written>{{30, kReadD0Reply}, {56, kAck}, {86, kReadD0Reply}}));
}

TEST_F(SimServerTest, WithoutABaudRateOnlyTheTurnaroundDelays) {
  ServerOptions options;
  options.turnaroundMs = 15;
  Server &server = Make(options);
  link_.Bytes(0, kReadD0);
  link_.Play(server, 100);
  EXPECT_EQ(link_.written, (std::vector<Written>{{15, kReadD0Reply}}));
}

TEST_F(SimServerTest, TheDelayCommandDelaysEveryReply) {
  Server &server = Make();
  EXPECT_EQ(server.Command(QStringLiteral("delay 25")), QStringLiteral("delay 25 ms, jitter 0 ms"));
  link_.Bytes(0, kReadD0);
  link_.Bytes(100, kReadD0);
  link_.Play(server, 300);
  EXPECT_EQ(link_.written, (std::vector<Written>{{25, kReadD0Reply}, {125, kReadD0Reply}}));
  // A reply delayed by the command counts as a fault, though its bytes are right.
  EXPECT_EQ(Stats(), "requests 2, replies 2, malformed 0, faults 2");
}

// --- Runtime commands -------------------------------------------------------------------------

TEST_F(SimServerTest, CommandsComeALineEachInAnyPieces) {
  Server &server = Make();
  server.CommandInput("drop 1\nst");
  server.CommandInput("ats\n\n   \n  clear  \nhe");
  server.CommandInput("lp");
  // The pieces join to drop 1, stats, an empty line, a blank one, clear and the start of help.
  // Empty and blank lines get no answer, spaces around a command do not matter, and help has to
  // wait for its line to end.
  EXPECT_EQ(answers_, (std::vector<std::string>{
                          "drop 1", "requests 0, replies 0, malformed 0, faults 0", "no faults"}));
  // The end of input takes the last line without its newline.
  server.CommandInputEnded();
  ASSERT_EQ(answers_.size(), 4u);
  EXPECT_EQ(answers_[3],
            "commands: drop P, corrupt P, truncate P, delay MS[:JITTER], split N[:GAP_MS], "
            "noise P[:MAX], echo on|off, late P:MS, pull, deaf, plug, clear, get ADDRESS [COUNT], "
            "set ADDRESS V[,V...], stats, save, help");
}

// A pulled cable takes nothing from the line: a write sent meanwhile never reaches the memory.
// A deaf controller takes it and answers nothing. Either way, plugged, it answers again.
TEST_F(SimServerTest, PullLosesTheRequestsAndDeafTakesThemUnanswered) {
  struct Case {
    const char *fault;
    const char *answer;
    const char *memory;  // D10 and D11 after the write sent under the fault
    const char *stats;
  };
  const Case kCases[] = {
      {"pull", "cable pulled: no replies", "D10=0 D11=0",
       "requests 1, replies 1, malformed 0, faults 0"},
      {"deaf", "deaf: requests taken, no replies", "D10=1 D11=32767",
       "requests 2, replies 1, malformed 0, faults 1"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.fault);
    // Make renews only the server, so whatever the case before left in the memory, the plan and
    // the lists is reset by hand.
    memory_ = Memory();
    plan_ = FaultPlan();
    link_.written.clear();
    answers_.clear();
    Server &server = Make();
    server.CommandInput(QByteArray(c.fault) + '\n');
    const int begin = link_.NowMs();
    link_.Bytes(0, kWriteD10);
    link_.Play(server, 10);
    // The get comes before the second write is sent, so it shows what the first write, sent under
    // the fault, did to the memory.
    server.CommandInput("plug\nget D10 2\n");
    link_.Bytes(0, kWriteD10);
    link_.Play(server, 20);
    EXPECT_EQ(answers_,
              (std::vector<std::string>{c.answer, "cable plugged: replying again", c.memory}));
    EXPECT_EQ(link_.written, (std::vector<Written>{{begin + 10, kAck}}));
    // Under pull the first write is not even a request. Under deaf it is one, and a fault too,
    // because its reply was withheld. The write after plug is answered in both cases.
    EXPECT_EQ(Stats(), c.stats);
  }
}

// Pulled, the cable cuts the frame under way and the replies still owed: neither comes back
// once it is plugged in again.
TEST_F(SimServerTest, PullCutsTheFrameUnderWayAndTheRepliesOwed) {
  Server &server = Make();
  ASSERT_EQ(server.Command(QStringLiteral("delay 50")), QStringLiteral("delay 50 ms, jitter 0 ms"));
  // The read's reply is now owed at 50 ms, and the first 8 of the write's 22 bytes wait for the
  // rest. The pull at 10 ms finds both under way.
  link_.Bytes(0, kReadD0).Bytes(0, kWriteD10.left(8));
  link_.Play(server, 10);
  ASSERT_EQ(server.Pending(), 1);
  ASSERT_EQ(server.Command(QStringLiteral("pull")), QStringLiteral("cable pulled: no replies"));
  EXPECT_EQ(server.Pending(), 0);
  EXPECT_EQ(server.NextDue(), std::nullopt);
  link_.Play(server, 100);
  ASSERT_EQ(server.Command(QStringLiteral("plug")),
            QStringLiteral("cable plugged: replying again"));
  // The write's tail would end the frame cut by the pull, had its start been kept.
  link_.Bytes(0, kWriteD10.mid(8));
  link_.Play(server, 10);
  EXPECT_EQ(server.Command(QStringLiteral("get D10")), QStringLiteral("D10=0"));
  EXPECT_TRUE(link_.written.empty());
  // The read was taken and delayed before the pull, so it stays counted as a request and as a
  // fault, without a reply. The write counts nowhere.
  EXPECT_EQ(Stats(), "requests 1, replies 0, malformed 0, faults 1");
}

TEST_F(SimServerTest, BadCommandsAreAnsweredAndChangeNothing) {
  Server &server = Make();
  server.CommandInput("drop 2\nexplode\ndelay -1\n");
  EXPECT_EQ(answers_,
            (std::vector<std::string>{
                "drop takes a probability from 0 to 1",
                "unknown command: explode (drop P, corrupt P, truncate P, delay MS[:JITTER], "
                "split N[:GAP_MS], noise P[:MAX], echo on|off, late P:MS, pull, deaf, plug, clear, "
                "get ADDRESS [COUNT], set ADDRESS V[,V...], stats, save, help)",
                "delay takes MS or MS:JITTER"}));
  // The read is still answered, so the refused drop 2 was not taken as a certain drop, nor as any
  // other value that would silence this request.
  link_.Bytes(0, kReadD0);
  link_.Play(server, 10);
  EXPECT_EQ(link_.written.size(), 1u);
}

// The answer to an unknown command names every command the server takes, in the help's order,
// and no other.
TEST_F(SimServerTest, TheUnknownCommandAnswerNamesEveryCommandTaken) {
  // Each command with a line that is valid for it, in the order of the help text. The order
  // matters, as the words are compared as a list. A command added to the server needs an entry
  // here as well.
  const std::pair<const char *, const char *> kTaken[] = {
      {"drop", "drop 0"},   {"corrupt", "corrupt 0"}, {"truncate", "truncate 0"},
      {"delay", "delay 0"}, {"split", "split 0"},     {"noise", "noise 0"},
      {"echo", "echo off"}, {"late", "late 0:0"},     {"pull", "pull"},
      {"deaf", "deaf"},     {"plug", "plug"},         {"clear", "clear"},
      {"get", "get D0"},    {"set", "set D0 1"},      {"stats", "stats"},
      {"save", "save"},     {"help", "help"},
  };
  Server &server = Make();
  const QString unknown = server.Command(QStringLiteral("explode"));
  const QString prefix = QStringLiteral("unknown command: explode (");
  ASSERT_TRUE(unknown.startsWith(prefix) && unknown.endsWith(QLatin1Char(')')))
      << unknown.toStdString();
  QStringList named;
  // The list between the parentheses is split at a comma with a space. The comma in V[,V...] has
  // no space after it, so set stays one item. The first word of each item is the command's name.
  for (const QString &item : unknown.mid(prefix.size()).chopped(1).split(QStringLiteral(", "))) {
    named << item.section(QLatin1Char(' '), 0, 0);
  }
  QStringList taken;
  for (const auto &[word, line] : kTaken) {
    SCOPED_TRACE(line);
    taken << QLatin1String(word);
    EXPECT_FALSE(server.Command(QLatin1String(line)).startsWith(QStringLiteral("unknown command")));
  }
  EXPECT_EQ(named, taken);
  EXPECT_EQ(server.Command(QStringLiteral("help")),
            QStringLiteral("commands: ") + unknown.mid(prefix.size()).chopped(1));
}

TEST_F(SimServerTest, AnOverlongCommandIsNoCommand) {
  Server &server = Make();
  // No newline ends the 5000 characters, and the stats that follows is still understood as a
  // command of its own: the overlong text is thrown away and does not stick to the next line.
  server.CommandInput(QByteArray(5000, 'x'));
  server.CommandInput("stats\n");
  EXPECT_EQ(answers_, (std::vector<std::string>{"command too long",
                                                "requests 0, replies 0, malformed 0, faults 0"}));
}

// get and set, each from the memory as SetUp leaves it (D0 = 0x1234) with these presets.
constexpr char kMemoryPresets[] = R"({"D100": 1234, "D102": 7, "D9999": 9, "M12A": 1, "T6": 1,
                                      "TV3": 65535, "CV255": 5})";

// One command, its exact answer, and the values to look up in the memory afterwards. Elements
// beside those written are listed too, to catch a set that writes too far.
struct MemoryCommandCase {
  const char *line;
  const char *answer;
  // Elements as they are after: a set changes these, and a get none.
  std::vector<std::pair<const char *, int>> after;
};

TEST_F(SimServerTest, GetAndSetAnswerTheValuesOfTheirElements) {
  // An M address ends in a hex digit for the bit, so M129, M12A and M12B are neighbours. Words are
  // answered as unsigned decimals: -1 is stored and answered as 65535, -32768 as 32768, and 0x7fff
  // as 32767. An equals sign serves in place of the space before the values, and spaces around the
  // values are allowed.
  const MemoryCommandCase kCases[] = {
      {"get D0", "D0=4660", {}},
      {"get D100 3", "D100=1234 D101=0 D102=7", {}},
      {"  get   D100   1 ", "D100=1234", {}},
      {"get D9998 2", "D9998=0 D9999=9", {}},  // to the area's end
      {"get M129 3", "M129=0 M12A=1 M12B=0", {}},
      {"get T5 2", "T5=0 T6=1", {}},
      {"get TV3", "TV3=65535", {}},
      {"get CV255", "CV255=5", {}},
      {"set D100 5,6", "D100=5 D101=6", {{"D100", 5}, {"D101", 6}, {"D102", 7}}},
      {"set D100=5,6", "D100=5 D101=6", {{"D100", 5}, {"D101", 6}, {"D102", 7}}},
      {"set D100 = 5, 6", "D100=5 D101=6", {{"D100", 5}, {"D101", 6}}},
      {"set D1 -1", "D1=65535", {{"D1", 65535}, {"D0", 0x1234}, {"D2", 0}}},
      {"set D1 -32768,65535", "D1=32768 D2=65535", {{"D1", 32768}, {"D2", 65535}}},
      {"set D1 0x7fff,0XFFFF,0x0", "D1=32767 D2=65535 D3=0", {{"D1", 0x7FFF}, {"D2", 0xFFFF}}},
      {"set D9999 0", "D9999=0", {{"D9999", 0}, {"D9998", 0}}},
      {"set M12A 0,1,1", "M12A=0 M12B=1 M12C=1", {{"M129", 0}, {"M12A", 0}, {"M12C", 1}}},
      {"set M255F 1", "M255F=1", {{"M255F", 1}, {"M255E", 0}}},
      {"set T5=1", "T5=1", {{"T5", 1}, {"T6", 1}, {"T4", 0}}},
      {"set TV3 0x10", "TV3=16", {{"TV3", 16}}},
  };
  for (const MemoryCommandCase &c : kCases) {
    SCOPED_TRACE(c.line);
    // A set changes the memory, so each case starts from the same presets again.
    memory_ = Memory();
    memory_.SetWord(0, 0x1234);
    ASSERT_EQ(LoadPresets(kMemoryPresets, memory_), std::nullopt);
    Server &server = Make();
    EXPECT_EQ(server.Command(QString::fromLatin1(c.line)).toStdString(), c.answer);
    // Read from the memory directly and not with a get, so an error shared by both commands cannot
    // hide.
    for (const auto &[name, value] : c.after) {
      const std::optional<Element> element = ParseElement(QString::fromLatin1(name));
      ASSERT_TRUE(element) << name;
      EXPECT_EQ(memory_.Value(element->area, static_cast<std::uint32_t>(element->address)), value)
          << name;
    }
  }
}

// A get's count runs at most to the area's end: the elements from the address to there.
TEST_F(SimServerTest, AGetPastTheAreasEndStopsThere) {
  struct Case {
    const char *line;
    const char *first;
    const char *last;
    int count;
  };
  // The counts expected follow from the area's last address: D9998 to D9999 are 2 elements, T250
  // to T255 are 6, and M2550 to M255F are the 16 bits of one word. A huge count that still fits an
  // int is clipped and not refused.
  const Case kCases[] = {
      {"get D9999 5", "D9999=9", "D9999=9", 1},
      {"get D9998 3", "D9998=0", "D9999=9", 2},
      // Clipped from the count alone, before anything is made of it.
      {"get D0 2147483647", "D0=4660", "D9999=9", 10000},
      {"get M255F 2", "M255F=0", "M255F=0", 1},
      {"get M2550 99", "M2550=0", "M255F=0", 16},
      {"get T250 10", "T250=0", "T255=0", 6},
      {"get CV255 2", "CV255=5", "CV255=5", 1},
  };
  memory_.SetWord(0, 0x1234);
  ASSERT_EQ(LoadPresets(kMemoryPresets, memory_), std::nullopt);
  Server &server = Make();
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.line);
    // The answer holds one NAME=value for each element with a space between them, so the number of
    // parts is the number of elements.
    const QStringList said = server.Command(QString::fromLatin1(c.line)).split(QLatin1Char(' '));
    EXPECT_EQ(said.size(), c.count);
    EXPECT_EQ(said.first().toStdString(), c.first);
    EXPECT_EQ(said.last().toStdString(), c.last);
  }
}

TEST_F(SimServerTest, RefusedGetsAndSetsSayWhatIsWrongAndChangeNothing) {
  // An unknown area name and an address outside a known area get different messages. A count too
  // large for an int is refused, unlike a merely huge one, which is clipped. Values are checked as
  // a whole before the first is written, so 1,2,x leaves D100 as it was.
  const std::pair<const char *, const char *> kCases[] = {
      {"get", "get takes ADDRESS [COUNT], as get D100 3"},
      {"get D100 3 4", "get takes ADDRESS [COUNT], as get D100 3"},
      {"get X5", "X5: not an element such as D100, M12A, TV3 or T5"},
      {"get d100", "d100: not an element such as D100, M12A, TV3 or T5"},
      {"get D", "D: not an element such as D100, M12A, TV3 or T5"},
      {"get D10000", "D10000: not an address of D (D0 to D9999)"},
      {"get D-1", "D-1: not an address of D (D0 to D9999)"},
      {"get M12G", "M12G: not an address of M (M00 to M255F)"},
      {"get TV256", "TV256: not an address of TV (TV0 to TV255)"},
      {"get D100 0", "get takes a count of 1 or more, not 0"},
      {"get D100 -1", "get takes a count of 1 or more, not -1"},
      {"get D100 x", "get takes a count of 1 or more, not x"},
      {"get D100 99999999999", "get takes a count of 1 or more, not 99999999999"},
      {"set", "set takes ADDRESS V[,V...], as set D100 5,6"},
      {"set D100", "set takes ADDRESS V[,V...], as set D100 5,6"},
      {"set D100=", "set takes ADDRESS V[,V...], as set D100 5,6"},
      {"set =5", "set takes ADDRESS V[,V...], as set D100 5,6"},
      {"set Q1 1", "Q1: not an element such as D100, M12A, TV3 or T5"},
      {"set D10000 1", "D10000: not an address of D (D0 to D9999)"},
      {"set D9999 1,2", "2 values from D9999 run past D9999, the end of D"},
      {"set D100 5,,6", "value 2 of 3 is empty"},
      {"set D100 5,", "value 2 of 2 is empty"},
      {"set D100 65536",
       "65536: a word takes a number from -32768 to 65535 (decimal, or hex after 0x)"},
      {"set D100 -32769",
       "-32769: a word takes a number from -32768 to 65535 (decimal, or hex after 0x)"},
      {"set D100 0x10000",
       "0x10000: a word takes a number from -32768 to 65535 (decimal, or hex after 0x)"},
      {"set D100 0x", "0x: a word takes a number from -32768 to 65535 (decimal, or hex after 0x)"},
      {"set D100 -0x1",
       "-0x1: a word takes a number from -32768 to 65535 (decimal, or hex after 0x)"},
      {"set D100 1.5",
       "1.5: a word takes a number from -32768 to 65535 (decimal, or hex after 0x)"},
      {"set D100 12a",
       "12a: a word takes a number from -32768 to 65535 (decimal, or hex after 0x)"},
      {"set D100 5 6",
       "5 6: a word takes a number from -32768 to 65535 (decimal, or hex after 0x)"},
      {"set D100 99999999999999999999",
       "99999999999999999999: a word takes a number from -32768 to 65535 (decimal, or hex after "
       "0x)"},
      // A bad value anywhere leaves the ones before it unwritten too.
      {"set D100 1,2,x",
       "x: a word takes a number from -32768 to 65535 (decimal, or hex after 0x)"},
      {"set M12A 0,2", "2: a bit takes 0 or 1"},
      {"set T5 -1", "-1: a bit takes 0 or 1"},
  };
  ASSERT_EQ(LoadPresets(kMemoryPresets, memory_), std::nullopt);
  std::vector<std::uint8_t> before;
  // The whole 64 KB is copied, so a refused command that wrote anywhere would show, not just one
  // that hit the element it names.
  for (std::uint32_t a = 0; a < 0x10000; ++a) before.push_back(memory_.Byte(a));
  Server &server = Make();
  for (const auto &[line, message] : kCases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(server.Command(QString::fromLatin1(line)).toStdString(), message);
  }
  for (std::uint32_t a = 0; a < 0x10000; ++a) ASSERT_EQ(memory_.Byte(a), before[a]) << a;
}

// The areas overlap in the controller's memory as docs/protocol.md tables them: a set element
// reads 1 under every name of its byte's bit, and under no other.
TEST_F(SimServerTest, TheAreasOverlapAsDocumented) {
  // P1280 and M00 are the same bit, so P from word 128 on lies over the start of M, up to P255F,
  // which is M127F. M1280 is the next bit and has one name only. T works likewise over K: T255 is
  // bit 15 of word 15, hence K143F, and K1440 is free again.
  const std::pair<const char *, std::vector<std::string>> kCases[] = {
      {"M00", {"P1280", "M00"}}, {"P255F", {"P255F", "M127F"}},
      {"M1280", {"M1280"}},      {"K00", {"K00", "L1280"}},
      {"T0", {"T0", "K1280"}},   {"T255", {"T255", "K143F"}},
      {"K1440", {"K1440"}},      {"C0", {"C0"}},
      {"C255", {"C255"}},        {"F00", {"F00"}},
      {"D9999", {"D9999"}},      {"TV0", {"TV0"}},
      {"CV255", {"CV255"}},
  };
  for (const auto &[name, named] : kCases) {
    SCOPED_TRACE(name);
    // All zero at first, so each element found set below comes from this one command.
    memory_ = Memory();
    Server &server = Make();
    ASSERT_EQ(server.Command(QStringLiteral("set %1 1").arg(QLatin1String(name))),
              QStringLiteral("%1=1").arg(QLatin1String(name)));
    std::vector<std::string> ones;
    // Looks at every address of every area and gathers the names that read other than 0. Both
    // lists are sorted before they are compared, since the cases do not follow the order of
    // kAreas.
    for (const AreaInfo &info : kAreas) {
      for (int a = 0; a < info.addresses; ++a) {
        if (memory_.Value(info.area, static_cast<std::uint32_t>(a)) != 0) {
          ones.push_back(ElementName(info.area, a).toStdString());
        }
      }
    }
    std::vector<std::string> expected = named;
    std::sort(expected.begin(), expected.end());
    std::sort(ones.begin(), ones.end());
    EXPECT_EQ(ones, expected);
  }
}

TEST_F(SimServerTest, GetAndSetSeeTheMemoryTheRequestsSee) {
  Server &server = Make();
  // Clears the value SetUp put in D0, so the 0x1234 in the read's reply below can only come from
  // the set command.
  memory_.SetWord(0, 0);
  // A write request shows in a get; a set in the reply to a read request.
  link_.Bytes(0, kWriteD10);
  link_.Play(server, 10);
  server.CommandInput("get D10 2\nset D0 0x1234\n");
  link_.Bytes(0, kReadD0);
  link_.Play(server, 20);
  EXPECT_EQ(answers_, (std::vector<std::string>{"D10=1 D11=32767", "D0=4660"}));
  EXPECT_EQ(link_.written, (std::vector<Written>{{0, kAck}, {10, kReadD0Reply}}));
}

TEST_F(SimServerTest, SaveWritesThePresets) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ServerOptions options;
  options.saveFile = dir.filePath(QStringLiteral("saved.json"));
  Server &server = Make(options);
  link_.Bytes(0, kWriteD10);
  link_.Play(server, 10);
  server.CommandInput("save\n");
  EXPECT_EQ(answers_, (std::vector<std::string>{"saved " + options.saveFile.toStdString()}));
  QFile file(options.saveFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.endsWith("}\n")) << text.toStdString();
  const QJsonObject saved = QJsonDocument::fromJson(text).object();
  EXPECT_EQ(saved.value(QStringLiteral("D0")).toInt(), 0x1234);
  EXPECT_EQ(saved.value(QStringLiteral("D10")).toInt(), 1);
  EXPECT_EQ(saved.value(QStringLiteral("D11")).toInt(), 0x7FFF);
  // D0 from SetUp and the two words written. Elements that are 0 are left out of the file.
  EXPECT_EQ(saved.size(), 3);
  EXPECT_EQ(server.Finish(), 0);
  EXPECT_EQ(
      notes_,
      (std::vector<std::string>{"vantrel-sim: requests 1, replies 1, malformed 0, faults 0"}));
}

TEST_F(SimServerTest, SaveWithoutAFileSaysSo) {
  Server &server = Make();
  server.CommandInput("save\n");
  EXPECT_EQ(answers_, (std::vector<std::string>{"no file to save to (--save FILE)"}));
  // Having no file to save to is an error for the command typed but not for Save itself, and so
  // Finish reports success.
  EXPECT_EQ(server.Save(), std::nullopt);
  EXPECT_EQ(server.Finish(), 0);
}

TEST_F(SimServerTest, ASaveFileThatCannotBeWrittenFailsTheRun) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ServerOptions options;
  options.saveFile = dir.filePath(QStringLiteral("no/such/dir/saved.json"));
  Server &server = Make(options);
  server.CommandInput("save\n");
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_[0].starts_with(options.saveFile.toStdString() + ": ")) << answers_[0];
  // Finish tries to save again and fails again, which gives the exit code 1. The failure is noted
  // before the counters, and the counters are noted all the same.
  EXPECT_EQ(server.Finish(), 1);
  ASSERT_EQ(notes_.size(), 2u);
  EXPECT_TRUE(notes_[0].starts_with("vantrel-sim: " + options.saveFile.toStdString() + ": "))
      << notes_[0];
  EXPECT_EQ(notes_[1], "vantrel-sim: requests 0, replies 0, malformed 0, faults 0");
}

// --- Traces -----------------------------------------------------------------------------------

// A trace line without its time: "<- 02 72 ...  r D0 x1".
std::vector<std::string> Untimed(const std::vector<std::string> &notes) {
  std::vector<std::string> lines;
  // The time takes 12 characters and a space follows, so the text starts at 13. A shorter note is
  // kept whole, so that it shows up in a failed comparison.
  for (const std::string &note : notes) lines.push_back(note.size() > 13 ? note.substr(13) : note);
  return lines;
}

TEST_F(SimServerTest, TracesSayWhatCameAndWhatWent) {
  ASSERT_EQ(plan_.LoadSchedule("2 drop\n3 badbcc\n"), std::nullopt);
  ServerOptions options;
  options.trace = true;
  Server &server = Make(options);
  link_.Bytes(0, kReadD0).Bytes(1, kReadD0).Bytes(1, kReadD0).Bytes(1, kBadBcc).Close(1);
  link_.Play(server, 10);
  // The block check is the low byte of the sum of the characters between ACK and EOT: 30 + 33 + 34
  // + 31 + 32 = FA, sent as 46 41. The fault turns it into F0, sent as 46 30. A malformed request
  // is traced with its bytes and the reason it gets no reply.
  EXPECT_EQ(Untimed(notes_),
            (std::vector<std::string>{
                "<- 02 72 4D 30 30 30 30 30 30 30 32 34 31 03  r D0 x1",
                "-> 06 30 33 34 31 32 46 41 04  data 2 bytes",
                "<- 02 72 4D 30 30 30 30 30 30 30 32 34 31 03  r D0 x1",
                "-> drop (fault)",
                "<- 02 72 4D 30 30 30 30 30 30 30 32 34 31 03  r D0 x1",
                "-> 06 30 33 34 31 32 46 30 04  data 2 bytes, bad block check (fault)",
                "<- 02 72 4D 30 30 30 30 30 30 30 32 34 32 03  malformed",
                "-> no reply: bad block check",
                "-- client gone",
            }));
  for (const std::string &note : notes_) {
    // Untimed relies on this: the first character that is not part of the time stands at index 12.
    EXPECT_EQ(note.find_first_not_of("0123456789:."), 12u) << note;
  }
}

TEST_F(SimServerTest, WithoutTraceNothingIsNoted) {
  ASSERT_EQ(plan_.LoadSchedule("2 drop\n"), std::nullopt);
  Server &server = Make();
  // A drop, a malformed frame, and a client going and coming each leave a line when tracing, and
  // so does the link's event below. Here none of them may.
  link_.Bytes(0, kReadD0).Bytes(1, kReadD0).Bytes(1, kBadBcc).Close(1).Open(1);
  server.LinkEvent(QStringLiteral("client 127.0.0.1:1 refused (busy): another client is served"));
  link_.Play(server, 10);
  EXPECT_TRUE(notes_.empty()) << testing::PrintToString(notes_);
}

TEST_F(SimServerTest, ALinkThatFailsIsNotedEvenWithoutTrace) {
  Server &server = Make();
  server.LinkFailed(QStringLiteral("pty: end of file"));
  EXPECT_EQ(notes_, (std::vector<std::string>{"vantrel-sim: pty: end of file"}));
}

// --- The line's faults ------------------------------------------------------------------------

// What the line is expected to carry: bytes at a time, or noise bytes of a count at a time.
struct Expected {
  int atMs;
  QByteArray bytes;
  int noise = 0;  // not 0: this many bytes of noise instead of bytes
};

// The settings come first, then the schedule, then the commands, so a case can show a command
// overriding an option, as split 1 does with the options' split.
struct LineFaultCase {
  const char *name;
  FaultSettings settings;              // as the options give them
  const char *schedule;                // a --faults file
  std::vector<const char *> commands;  // typed before the requests
  ServerOptions options;
  std::vector<std::pair<int, QByteArray>> requests;  // each some ms after the one before
  std::vector<Expected> line;
  const char *stats;
};

FaultSettings Split(int pieces, int gapMs) {
  FaultSettings s;
  s.splitPieces = pieces;
  s.splitGapMs = gapMs;
  return s;
}

// Probabilities of 1 and a noise of at most 1 byte leave nothing to chance but the value of that
// byte, so the cases can give exact times and counts.
FaultSettings AllTheLines() {
  FaultSettings s = Split(3, 5);
  s.echo = true;
  s.noise = 1;
  s.noiseMax = 1;
  s.late = 1;
  s.lateMs = 100;
  return s;
}

// The same as the fixture's Paced, which is protected and so out of reach for a table outside the
// class.
ServerOptions PacedLine(int baud, int turnaroundMs) {
  ServerOptions options;
  options.paced = true;
  options.line.baud = baud;
  options.turnaroundMs = turnaroundMs;
  return options;
}

ServerOptions Turnaround(int ms) {
  ServerOptions options;
  options.turnaroundMs = ms;
  return options;
}

// The reply to the read of D0 in pieces of these sizes.
std::vector<QByteArray> Cut(const QByteArray &reply, std::vector<int> sizes) {
  // Takes the sizes of the pieces, unlike ScriptedLink::Pieces, which takes the offsets of the
  // cuts.
  std::vector<QByteArray> pieces;
  int from = 0;
  for (const int size : sizes) {
    pieces.push_back(reply.mid(from, size));
    from += size;
  }
  return pieces;
}
// Must stay above kLineFaultCases, which copies from it while the file's constants are initialised
// in order.
const std::vector<QByteArray> kThirds = Cut(kReadD0Reply, {3, 3, 3});

// Nine bytes in 4 pieces go as 3, 2, 2, 2: the earlier pieces take the remainder. With everything
// on, the noise and first piece go at 10 ms of turnaround + 100 ms held = 110, the next pieces 5
// ms apart. A request counts as one fault however many apply to it, and an echoed malformed
// request counts as none. The longer counter line appears only once a line fault has happened.
const LineFaultCase kLineFaultCases[] = {
    {"SplitFromTheOptions",
     Split(3, 5),
     "",
     {},
     {},
     {{0, kReadD0}},
     {{0, kThirds[0]}, {5, kThirds[1]}, {10, kThirds[2]}},
     "requests 1, replies 1, malformed 0, faults 1, split 1, noise bytes 0, echoed 0, late 0"},
    {"SplitUnevenFromTheSchedule",
     {},
     "1 split 4:2",
     {},
     {},
     {{0, kReadD0}},
     {{0, kReadD0Reply.mid(0, 3)},
      {2, kReadD0Reply.mid(3, 2)},
      {4, kReadD0Reply.mid(5, 2)},
      {6, kReadD0Reply.mid(7, 2)}},
     "requests 1, replies 1, malformed 0, faults 1, split 1, noise bytes 0, echoed 0, late 0"},
    {"SplitIntoMorePiecesThanBytesGoesAByteAPiece",
     {},
     "",
     {"split 8:1"},
     {},
     {{0, kWriteD10}},
     {{0, kAck.mid(0, 1)},
      {1, kAck.mid(1, 1)},
      {2, kAck.mid(2, 1)},
      {3, kAck.mid(3, 1)},
      {4, kAck.mid(4, 1)}},
     "requests 1, replies 1, malformed 0, faults 1, split 1, noise bytes 0, echoed 0, late 0"},
    // 3 bytes at 9600 bit/s: 3.1 ms, 4; each piece after its gap and its own transmission time.
    {"PacedPiecesTakeTheirTransmissionTime",
     Split(3, 5),
     "",
     {},
     PacedLine(9600, 20),
     {{0, kReadD0}},
     {{24, kThirds[0]}, {33, kThirds[1]}, {42, kThirds[2]}},
     "requests 1, replies 1, malformed 0, faults 1, split 1, noise bytes 0, echoed 0, late 0"},
    {"SplitOffByCommand",
     Split(3, 5),
     "",
     {"split 1"},
     {},
     {{0, kReadD0}},
     {{0, kReadD0Reply}},
     "requests 1, replies 1, malformed 0, faults 0"},
    {"NoiseFromTheScheduleRightBeforeTheReply",
     {},
     "1 noise 3",
     {},
     Turnaround(20),
     {{0, kReadD0}},
     {{20, {}, 3}, {20, kReadD0Reply}},
     "requests 1, replies 1, malformed 0, faults 1, split 0, noise bytes 3, echoed 0, late 0"},
    {"CertainNoiseByCommand",
     {},
     "",
     {"noise 1:1"},
     {},
     {{0, kReadD0}, {10, kReadD0}},
     {{0, {}, 1}, {0, kReadD0Reply}, {10, {}, 1}, {10, kReadD0Reply}},
     "requests 2, replies 2, malformed 0, faults 2, split 0, noise bytes 2, echoed 0, late 0"},
    // The echo goes at once, the reply after the turnaround.
    {"EchoFromTheCommandBeforeTheTurnaround",
     {},
     "",
     {"echo on"},
     Turnaround(20),
     {{0, kReadD0}},
     {{0, kReadD0}, {20, kReadD0Reply}},
     "requests 1, replies 1, malformed 0, faults 1, split 0, noise bytes 0, echoed 1, late 0"},
    // A two-wire adapter echoes what went out, answered or not.
    {"EchoBeforeNoReply",
     {},
     "1 echo\n2 drop\n2 echo",
     {},
     {},
     {{0, kBadBcc}, {10, kReadD0}, {10, kReadD0}},
     {{0, kBadBcc}, {10, kReadD0}, {20, kReadD0Reply}},
     "requests 3, replies 1, malformed 1, faults 1, split 0, noise bytes 0, echoed 2, late 0"},
    // Held past the host's timeout: the next request comes meanwhile, and waits its turn.
    {"LateFromTheScheduleAndTheNextWaits",
     {},
     "1 late 300",
     {},
     {},
     {{0, kReadD0}, {100, kWriteD10}},
     {{300, kReadD0Reply}, {300, kAck}},
     "requests 2, replies 2, malformed 0, faults 1, split 0, noise bytes 0, echoed 0, late 1"},
    {"LateByCommandOnTopOfTheDelay",
     {},
     "",
     {"late 1:250", "delay 50"},
     {},
     {{0, kReadD0}},
     {{300, kReadD0Reply}},
     "requests 1, replies 1, malformed 0, faults 1, split 0, noise bytes 0, echoed 0, late 1"},
    // The echo at once; the noise after the turnaround and the hold; the pieces after it.
    {"AllTogetherFromTheOptions",
     AllTheLines(),
     "",
     {},
     Turnaround(10),
     {{0, kReadD0}},
     {{0, kReadD0}, {110, {}, 1}, {110, kThirds[0]}, {115, kThirds[1]}, {120, kThirds[2]}},
     "requests 1, replies 1, malformed 0, faults 1, split 1, noise bytes 1, echoed 1, late 1"},
    {"AllTogetherFromTheSchedule",
     {},
     "1 echo\n1 noise 2\n1 split 3:5\n1 late 100\n1 badbcc\n",
     {},
     Turnaround(10),
     {{0, kReadD0}},
     {{0, kReadD0},
      {110, {}, 2},
      {110, Hex("06 30 33")},
      {115, Hex("34 31 32")},
      {120, Hex("46 30 04")}},
     "requests 1, replies 1, malformed 0, faults 1, split 1, noise bytes 2, echoed 1, late 1"},
    {"AllTogetherFromTheCommands",
     {},
     "",
     {"echo on", "noise 1:1", "split 3:5", "late 1:100"},
     Turnaround(10),
     {{0, kReadD0}},
     {{0, kReadD0}, {110, {}, 1}, {110, kThirds[0]}, {115, kThirds[1]}, {120, kThirds[2]}},
     "requests 1, replies 1, malformed 0, faults 1, split 1, noise bytes 1, echoed 1, late 1"},
    // A request the schedule names still meets the line's echo and split.
    {"TheLineHoldsForScheduledRequests",
     Split(2, 3),
     "1 drop\n2 split 3:5",
     {"echo on"},
     {},
     {{0, kReadD0}, {50, kReadD0}, {50, kReadD0}},
     {{0, kReadD0},
      {50, kReadD0},
      {50, kThirds[0]},
      {55, kThirds[1]},
      {60, kThirds[2]},
      {100, kReadD0},
      {100, kReadD0Reply.left(5)},
      {103, kReadD0Reply.mid(5)}},
     "requests 3, replies 2, malformed 0, faults 3, split 2, noise bytes 0, echoed 3, late 0"},
    {"ClearClearsTheLineToo",
     AllTheLines(),
     "",
     {"clear"},
     {},
     {{0, kReadD0}},
     {{0, kReadD0Reply}},
     "requests 1, replies 1, malformed 0, faults 0"},
};

TEST_F(SimServerTest, TheLineFaultsAloneAndTogether) {
  for (const LineFaultCase &c : kLineFaultCases) {
    SCOPED_TRACE(c.name);
    plan_ = FaultPlan(1);
    // Set before the schedule is loaded and before the commands run, the order in which the
    // program's user would give them.
    plan_.settings() = c.settings;
    ASSERT_EQ(plan_.LoadSchedule(c.schedule), std::nullopt);
    link_.written.clear();
    Server &server = Make(c.options);
    // Called directly, so the answers come back as return values and are not collected in
    // answers_.
    for (const char *command : c.commands) server.Command(QString::fromLatin1(command));
    const int begin = link_.NowMs();
    for (const auto &[afterMs, request] : c.requests) link_.Bytes(afterMs, request);
    link_.Play(server, 1000);
    // An assertion and not an expectation, because the loop below indexes both lists by the same
    // i.
    ASSERT_EQ(link_.written.size(), c.line.size()) << testing::PrintToString(link_.written);
    for (std::size_t i = 0; i < c.line.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "write " << i);
      const Written &w = link_.written[i];
      EXPECT_EQ(w.atMs - begin, c.line[i].atMs);
      if (c.line[i].noise == 0) {
        EXPECT_EQ(w.bytes, c.line[i].bytes);
      } else {
        EXPECT_EQ(w.bytes.size(), c.line[i].noise);
        // A reply starts with ACK (06) or NAK (15). Noise holding either could be taken for the
        // start of one, so neither byte may occur anywhere in it.
        EXPECT_FALSE(w.bytes.contains('\x06') || w.bytes.contains('\x15'));
      }
    }
    EXPECT_EQ(Stats(), c.stats);
  }
}

TEST_F(SimServerTest, RandomNoiseIsOneToMaxBytesButNeverAReplysStart) {
  plan_ = FaultPlan(9);
  plan_.settings().noise = 0.5;
  plan_.settings().noiseMax = 8;
  Server &server = Make();
  for (int i = 0; i < 400; ++i) link_.Bytes(1, kReadD0);
  link_.Play(server, 1000);
  long noisy = 0;
  long noiseBytes = 0;
  // Counts by length, with index 0 unused, so lengths 1 to 8 need nine entries.
  std::vector<int> seen(9);
  // Each reply whole after its noise, if any: noise never starts with what a reply starts with.
  for (std::size_t i = 0; i < link_.written.size(); ++i) {
    const QByteArray &bytes = link_.written[i].bytes;
    // Noise is at most 8 bytes here and the reply has 9, so noise can never be mistaken for a
    // reply. Whatever is not the reply must be noise, with the whole reply right behind it.
    if (bytes == kReadD0Reply) continue;
    ASSERT_LT(i + 1, link_.written.size());
    EXPECT_EQ(link_.written[i + 1].bytes, kReadD0Reply);
    ASSERT_GE(bytes.size(), 1);
    ASSERT_LE(bytes.size(), 8);
    ++seen[bytes.size()];
    EXPECT_FALSE(bytes.contains('\x06') || bytes.contains('\x15')) << bytes.toHex().toStdString();
    ++noisy;
    noiseBytes += bytes.size();
  }
  EXPECT_EQ(link_.written.size(), 400u + noisy);
  // About 200 of the 400 are expected at a probability of one half. The bounds are wide and only
  // rule out noise that comes almost never or nearly always.
  EXPECT_GT(noisy, 100);
  EXPECT_LT(noisy, 300);
  for (int n = 1; n <= 8; ++n) EXPECT_GT(seen[n], 0) << n << " bytes";
  EXPECT_EQ(server.counters().noiseBytes, noiseBytes);
  EXPECT_EQ(server.counters().faults, noisy);
}

TEST_F(SimServerTest, RandomLateRepliesAreHeldTheirTime) {
  plan_ = FaultPlan(5);
  plan_.settings().late = 0.5;
  plan_.settings().lateMs = 70;
  Server &server = Make();
  // A request every 100 ms, each answered at once or 70 ms later.
  for (int i = 0; i < 100; ++i) link_.Bytes(i == 0 ? 0 : 100, kReadD0);
  link_.Play(server, 10100);
  ASSERT_EQ(link_.written.size(), 100u);
  long late = 0;
  for (std::size_t i = 0; i < link_.written.size(); ++i) {
    const int offset = link_.written[i].atMs - static_cast<int>(i) * 100;
    EXPECT_TRUE(offset == 0 || offset == 70) << "reply " << i << " at +" << offset;
    if (offset == 70) ++late;
  }
  EXPECT_GT(late, 20);
  EXPECT_LT(late, 80);
  EXPECT_EQ(server.counters().late, late);
}

// The line's faults that draw nothing (echo, split) leave the seed's controller faults as they
// were: the bytes other than the echoes are the same replies, in pieces.
TEST_F(SimServerTest, EchoAndSplitKeepTheSeedsFaults) {
  std::vector<QByteArray> runs;
  for (const bool line : {false, true}) {
    plan_ = FaultPlan(42);
    plan_.settings().drop = 0.2;
    plan_.settings().corrupt = 0.2;
    plan_.settings().truncate = 0.2;
    plan_.settings().jitterMs = 30;
    if (line) {
      plan_.settings().echo = true;
      plan_.settings().splitPieces = 4;
      plan_.settings().splitGapMs = 1;
    }
    link_.written.clear();
    Server &server = Make();
    for (int i = 0; i < 50; ++i) link_.Bytes(100, kReadD0);
    link_.Play(server, 5200);
    // Joined without their times, the pieces of a split reply are the same bytes as the reply in
    // one write. A piece has fewer bytes than the 14-byte request, so an echo is told apart by its
    // content.
    QByteArray replies;
    int echoes = 0;
    for (const Written &w : link_.written) {
      if (w.bytes == kReadD0) {
        ++echoes;
      } else {
        replies += w.bytes;
      }
    }
    EXPECT_EQ(echoes, line ? 50 : 0);
    runs.push_back(replies);
  }
  EXPECT_EQ(runs[0], runs[1]);
  // Guards against two runs that are equal only because almost everything was dropped.
  EXPECT_GT(runs[0].size(), 10 * kReadD0Reply.size());
}

TEST_F(SimServerTest, TheSameSeedGivesTheSameLine) {
  std::vector<std::vector<Written>> runs;
  for (int run = 0; run < 2; ++run) {
    plan_ = FaultPlan(7);
    // Starts from certain faults and then lowers noise, late and truncate to real chances, so that
    // the draws matter. Echo and split stay on for each request.
    plan_.settings() = AllTheLines();
    plan_.settings().noise = 0.5;
    plan_.settings().noiseMax = 16;
    plan_.settings().late = 0.3;
    plan_.settings().truncate = 0.3;
    link_.written.clear();
    Server &server = Make();
    const int begin = link_.NowMs();
    for (int i = 0; i < 40; ++i) link_.Bytes(200, kReadD0);
    link_.Play(server, 8200);
    runs.push_back(link_.written);
    for (Written &w : runs.back()) w.atMs -= begin;
  }
  EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(SimServerTest, AClientGoneMidReplyTakesTheRestOfItsPieces) {
  plan_.settings() = Split(3, 10);
  Server &server = Make();
  link_.Bytes(0, kReadD0);
  // Pieces are due at 0, 10 and 20 ms, so the close at 15 ms loses the third. The new client's
  // request comes at 25 ms and starts again with the first piece.
  link_.Close(15);  // after two pieces
  link_.Open(0);
  link_.Bytes(10, kReadD0);
  link_.Play(server, 200);
  EXPECT_EQ(link_.written, (std::vector<Written>{{0, kThirds[0]},
                                                 {10, kThirds[1]},
                                                 {25, kThirds[0]},
                                                 {35, kThirds[1]},
                                                 {45, kThirds[2]}}));
  // A reply counts, and counts as split, only when its last piece is out. The broken-off one is
  // therefore missing from both, but it stays among the faults.
  EXPECT_EQ(
      Stats(),
      "requests 2, replies 1, malformed 0, faults 2, split 1, noise bytes 0, echoed 0, late 0");
}

TEST_F(SimServerTest, TracesSayWhatTheLineDid) {
  ASSERT_EQ(plan_.LoadSchedule("1 echo\n1 noise 2\n1 split 3:5\n1 late 100\n2 echo\n2 drop\n"),
            std::nullopt);
  ServerOptions options;
  options.trace = true;
  Server &server = Make(options);
  link_.Bytes(0, kReadD0).Bytes(200, kReadD0);
  link_.Play(server, 400);
  std::vector<std::string> lines = Untimed(notes_);
  ASSERT_EQ(lines.size(), 9u) << testing::PrintToString(lines);
  // The noise is random: its bytes are not compared.
  EXPECT_TRUE(lines[2].starts_with("-> ")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with("  noise 2 bytes (fault)")) << lines[2];
  // Fixes the length of the line, and with it that exactly two bytes were printed, without naming
  // them.
  EXPECT_EQ(lines[2].size(), std::string("-> XX XX  noise 2 bytes (fault)").size());
  lines[2] = "noise";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "<- 02 72 4D 30 30 30 30 30 30 30 32 34 31 03  r D0 x1",
                       "-> 02 72 4D 30 30 30 30 30 30 30 32 34 31 03  echo of the request (fault)",
                       "noise",
                       "-> 06 30 33  data 2 bytes, held 100 ms late (fault), split in 3 pieces 5 "
                       "ms apart (fault), piece 1 of 3",
                       "-> 34 31 32  piece 2 of 3",
                       "-> 46 41 04  piece 3 of 3",
                       "<- 02 72 4D 30 30 30 30 30 30 30 32 34 31 03  r D0 x1",
                       "-> 02 72 4D 30 30 30 30 30 30 30 32 34 31 03  echo of the request (fault)",
                       "-> drop (fault)",
                   }));
  EXPECT_EQ(
      Stats(),
      "requests 2, replies 1, malformed 0, faults 2, split 1, noise bytes 2, echoed 2, late 1");
}

// --- Demo values ------------------------------------------------------------------------------

TEST_F(SimServerTest, DemoValuesMoveEveryTick) {
  // Six below the wrap of a 16-bit word: after ten ticks 65530 + 10 = 65540, less 65536, leaves 4.
  memory_.SetValue(Area::D, 0, 65530);
  Server &server = Make();
  server.StartDemo();
  EXPECT_EQ(memory_.Value(Area::M, 0), 1);
  EXPECT_EQ(server.NextDue(), link_.start() + kDemoTick);
  link_.Play(server, 99);
  EXPECT_EQ(memory_.Value(Area::D, 0), 65530);
  // Runs from 99 to 1000 ms. The tick due at 1000 itself is included, so ten ticks have happened
  // and the next is due at 1100.
  link_.Play(server, 901);
  // Ten ticks: D0 wrapped, the light on bit 10, TV0 at 10, T0 toggled once.
  EXPECT_EQ(memory_.Value(Area::D, 0), 4);
  for (std::uint32_t bit = 0; bit < 16; ++bit) {
    EXPECT_EQ(memory_.Value(Area::M, bit), bit == 10 ? 1 : 0) << bit;
  }
  EXPECT_EQ(memory_.Value(Area::TV, 0), 10);
  EXPECT_EQ(memory_.Value(Area::T, 0), 1);
  EXPECT_EQ(server.NextDue(), link_.start() + milliseconds(1100));
}

TEST_F(SimServerTest, RequestsReadTheDemoValuesOfTheirTime) {
  Server &server = Make();
  // Clears the value from SetUp, as the demo counts on from what D0 holds.
  memory_.SetWord(0, 0);
  server.StartDemo();
  link_.Bytes(350, kReadD0);
  link_.Play(server, 400);
  // Three ticks by 350 ms: D0 = 3.
  EXPECT_EQ(link_.written, (std::vector<Written>{{350, Hex("06 30 30 33 30 30 46 33 04")}}));
}

TEST_F(SimServerTest, ALateDemoTickIsNotMadeUpFor) {
  Server &server = Make();
  server.StartDemo();
  // Nobody woke the server for 550 ms: one step now, the next a tick later.
  link_.Jump(550);
  // Ticks were missed at 100, 200, 300, 400 and 500 ms, yet only one step is taken. The next is
  // due a full tick after this wake-up, 550 + 100 = 650, and not at 600 on the old grid.
  server.Advance();
  EXPECT_EQ(memory_.Value(Area::TV, 0), 1);
  EXPECT_EQ(server.NextDue(), link_.start() + milliseconds(650));
}

// The state after that many steps; lit is the one bit of M's first 16 that is on.
struct DemoCase {
  std::uint64_t step;
  int d0;
  int lit;
  int tv0;
  int t0;
};

TEST(SimDemo, StepsFromAZeroMemory) {
  Memory memory;
  DemoStart(memory);
  EXPECT_EQ(memory.Value(Area::M, 0), 1);
  // D0 counts the steps. The light is on bit step mod 16, so 999 = 62 x 16 + 7 gives bit 7. TV0
  // starts over at 1000, and T0 toggles every 10 steps: 99 toggles by step 999 leave it at 1, the
  // hundredth at step 1000 puts it back to 0.
  const DemoCase kCases[] = {{1, 1, 1, 1, 0},       {9, 9, 9, 9, 0},      {10, 10, 10, 10, 1},
                             {16, 16, 0, 16, 1},    {20, 20, 4, 20, 0},   {999, 999, 7, 999, 1},
                             {1000, 1000, 8, 0, 0}, {1001, 1001, 9, 1, 0}};
  // The steps run on through the cases on one memory, so the cases must be in ascending order.
  std::uint64_t step = 0;
  for (const DemoCase &c : kCases) {
    while (step < c.step) DemoStep(memory, ++step);
    SCOPED_TRACE(testing::Message() << "step " << step);
    EXPECT_EQ(memory.Value(Area::D, 0), c.d0);
    for (std::uint32_t bit = 0; bit < 16; ++bit) {
      EXPECT_EQ(memory.Value(Area::M, bit), static_cast<int>(bit) == c.lit ? 1 : 0) << bit;
    }
    EXPECT_EQ(memory.Value(Area::TV, 0), c.tv0);
    EXPECT_EQ(memory.Value(Area::T, 0), c.t0);
  }
}

TEST(SimDemo, OtherValuesStayAsPreset) {
  Memory memory;
  // The direct neighbours of what the demo moves: the first bit after the 16 of the light, and the
  // second T and D. Thirty steps take the light almost twice around, past its wrap from bit 15 to
  // bit 0.
  memory.SetValue(Area::M, 16, 1);
  memory.SetValue(Area::T, 1, 1);
  memory.SetValue(Area::D, 1, 77);
  for (std::uint64_t step = 1; step <= 30; ++step) DemoStep(memory, step);
  EXPECT_EQ(memory.Value(Area::M, 16), 1);
  EXPECT_EQ(memory.Value(Area::T, 1), 1);
  EXPECT_EQ(memory.Value(Area::D, 1), 77);
}

}  // namespace
}  // namespace vantrel::sim
