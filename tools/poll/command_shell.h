// The interactive commands, a line each, while polling goes on: "get NAME [COUNT]" reads the
// elements from the controller (a one-shot read) and answers when they come, "set NAME
// V[,V...]" (or "set NAME=V[,V...]") queues a write, reported once it is done or has failed,
// "help", "quit". A first quit (or the end of input) lets the queued sets finish; a second one
// stops the run at once. Answers go to the output stream, complaints to the error stream.
// Commands come on their own thread; the driver's entry points they use may be called from any
// thread, and the reads' outcomes come from the communication thread.
#ifndef VANTREL_POLL_COMMAND_SHELL_H
#define VANTREL_POLL_COMMAND_SHELL_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "host/driver_api.h"
#include "host/driver_events.h"
#include "host/output.h"
#include "host/request_kinds.h"
#include "host/variable.h"
#include "host/write_request.h"
#include "poll/scan_printer.h"
#include "poll/write_queue.h"

namespace vantrel::poll {

class CommandShell {
 public:
  CommandShell(const host::DriverApi &api, int station, host::ValueType type, host::Output &output,
               std::atomic<bool> &stop, WriteQueue &writes);

  // One command; false once the run is to stop at once (a second quit).
  bool Execute(const QString &line);
  // Reads commands from the descriptor until the run stops or the input ends (as quit, after
  // the last line).
  void Serve(int fd);
  // A quit (or the end of input) has come: the run ends once its queued writes have.
  bool Quitting() const { return quitting_.load(); }

  // On the communication thread: a get's read was abandoned (why: "no reply", ...), or the
  // driver's callback reports one; false when the event is not a get's.
  void ReadFailed(int varId, const QString &why);
  // Gets whose reads have not ended yet.
  bool ReadsPending();
  // How set takes typed and tag writes: the run's word order and type, and its tags. Before
  // Serve.
  void SetWriteContext(host::WriteContext context) { writeContext_ = std::move(context); }

  // On the communication thread, before each step: queues the gets' reads with the driver.
  // refusal, when given ("not sent: line not answering"): they are answered with it instead.
  void FeedReads(const QString &refusal = {});
  bool Take(const host::DriverEvent &event);
  // On the communication thread, when the run ends: the gets still waiting are answered.
  void Abandon();

 private:
  void Get(const QStringList &words);
  void Set(const QStringList &words);
  void Quit();

  struct PendingGet {
    host::Variable variable;
    QString why;  // the reason its read was abandoned, once it is known
  };
  struct QueuedGet {
    int varId;
    VarInfo read;
    QString given;
  };

  host::WriteContext writeContext_;
  const host::DriverApi &api_;
  int station_;
  host::ValueType type_;
  host::Output &output_;
  std::atomic<bool> &stop_;
  WriteQueue &writes_;
  std::atomic<bool> quitting_{false};
  std::mutex getsMutex_;
  std::map<int, PendingGet> gets_;       // by varId
  std::vector<QueuedGet> toQueue_;       // taken, not yet given to the driver
  std::atomic<bool> anyToQueue_{false};  // looked at before the lock, on every step
  int nextGet_ = 1;
};

}  // namespace vantrel::poll

#endif  // VANTREL_POLL_COMMAND_SHELL_H
