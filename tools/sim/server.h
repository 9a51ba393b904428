// The simulator's server: the controller model on a line. It frames the requests out of the
// bytes that arrive, decides and applies the faults, paces the replies (turnaround, the line's
// transmission time, the fault delay) and writes them to the link, keeps the demo values
// moving, and answers the runtime commands. It owns no descriptor and no timer: a loop (or a
// test) hands it the bytes from the link and calls Advance at NextDue; the time comes from its
// clock.
#ifndef VANTREL_SIM_SERVER_H
#define VANTREL_SIM_SERVER_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "common/serial_format.h"
#include "sim/link.h"
#include "sim/model/controller.h"
#include "sim/model/faults.h"
#include "sim/model/memory.h"

namespace vantrel::sim {

struct ServerOptions {
  common::SerialFormat line;  // the line's rate and character format
  bool paced = false;         // replies take their transmission time at line.baud (--baud)
  int turnaroundMs = 0;       // the controller's delay before it answers
  bool trace = false;         // a line per request, reply and client on the note output
  QString saveFile;           // where "save" and Finish write the memory presets; empty: nowhere
};

// Where the server's time comes from and its lines go; an empty one takes its default.
struct ServerHooks {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> clock;     // default the steady clock
  std::function<void(const QString &)> answer;  // answers to commands; default standard output
  std::function<void(const QString &)> note;    // traces and messages; default standard error
};

// Whether the presets could be written to path now, as Save writes them (a new file beside it,
// renamed over it at the end): why not, "PATH: REASON", or nothing. The check leaves nothing
// behind: an existing file is not touched, and no file is made.
std::optional<QString> CheckSaveFile(const QString &path);

class Server final : public LinkSink {
 public:
  using Clock = ServerHooks::Clock;
  using Time = Clock::time_point;

  // Writes its replies to link; without one, a reply counts as written.
  Server(Memory &memory, FaultPlan &plan, ServerOptions options, Link *link = nullptr,
         ServerHooks hooks = {});

  // From the link.
  void Received(const QByteArray &bytes) override;
  void LineReset(const QString &event) override;
  void LinkEvent(const QString &event) override;
  void LinkFailed(const QString &message) override;

  // Writes the replies that are due and steps the demo values, by the clock.
  void Advance();
  // When something is due next: a reply or a demo step; nothing while nothing waits.
  std::optional<Time> NextDue() const;
  // Replies owed, not yet written (and drops and malformed frames waiting their turn).
  int Pending() const { return static_cast<int>(queue_.size()); }

  // Keeps the demo values moving (sim/demo.h), a step every kDemoTick from now.
  void StartDemo();

  // Runtime commands, as bytes from standard input: a line each, answered on the answer output.
  void CommandInput(const QByteArray &bytes);
  // The end of the commands' input: a last line without its newline is taken.
  void CommandInputEnded();
  // One command: a fault command, "get", "set", "stats", "save" or "help". Returns the answer.
  QString Command(const QString &line);

  const Counters &counters() const { return controller_.counters(); }
  // "requests N, replies N, malformed N, faults N", and once the line's faults have done
  // anything, ", split N, noise bytes N, echoed N, late N"
  QString CountersText() const;

  // Writes the presets to the save file; an error, or nothing. Without a save file, nothing.
  std::optional<QString> Save() const;
  // The end of a run: writes the save file and notes the counters. Returns the exit status:
  // 0, or 1 when the save file could not be written.
  int Finish();

 private:
  // One write on the line, or only a trace line.
  struct Write {
    enum class Kind { Note, Echo, Noise, Reply };
    Kind kind = Kind::Note;
    QByteArray bytes;   // empty: nothing to send, only the trace line
    QString what;       // for the trace; empty without tracing
    int delayMs = 0;    // after the write before it (or the request, on an idle line)
    bool last = false;  // a reply's last piece: the reply counts as written with it
  };
  // What one request gets, in order: its echo, noise, the reply's pieces; never empty.
  struct Outgoing {
    std::vector<Write> writes;
    std::size_t next = 0;  // the write that goes out next
    bool split = false;    // for the counters, with the reply's last piece
    bool late = false;
  };

  void AdvanceTo(Time now);
  void Queue(const Handled &handled, long number);
  // The delay of the head of the queue's next write.
  int HeadDelayMs() const;
  void SendHead();
  void Trace(const char *direction, const QByteArray &bytes, const QString &what) const;
  void Event(const QString &what) const;

  Memory &memory_;
  FaultPlan &plan_;
  ServerOptions options_;
  Link *link_;
  ServerHooks hooks_;
  Controller controller_;

  std::deque<Outgoing> queue_;
  std::optional<Time> headDue_;  // when the head of the queue goes out
  std::optional<Time> demoDue_;
  std::uint64_t demoSteps_ = 0;
  QByteArray commandLine_;
};

}  // namespace vantrel::sim

#endif  // VANTREL_SIM_SERVER_H
