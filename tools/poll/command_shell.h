// The interactive commands, a line each, while polling goes on: "get NAME [COUNT]" reads the
// register image, "set NAME V[,V...]" queues a write through SetRegisterData, "help", "quit".
// Answers go to the output stream, complaints to the error stream. Commands come on their own
// thread; the driver's entry points they use may be called from any thread.
#ifndef VANTREL_HOST_COMMAND_SHELL_H
#define VANTREL_HOST_COMMAND_SHELL_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <mutex>

#include "poll/driver_api.h"
#include "poll/output.h"
#include "poll/scan_printer.h"

namespace vantrel::host {

class CommandShell {
 public:
  CommandShell(const DriverApi &api, int station, ValueType type, Output &output,
               std::atomic<bool> &stop);

  // One command; false for quit, which also sets stop.
  bool Execute(const QString &line);
  // Reads commands from the descriptor until quit, the end of input (as quit, after the last
  // line) or stop.
  void Serve(int fd);
  // The sets queued since the last call, in order. The driver reports a burst of host writes
  // once, when its last record is done: the caller takes them then, to report them together.
  QStringList TakeQueued();

 private:
  void Get(const QStringList &words);
  void Set(const QStringList &words);

  const DriverApi &api_;
  int station_;
  ValueType type_;
  Output &output_;
  std::atomic<bool> &stop_;
  std::mutex queuedMutex_;
  QStringList queued_;
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_COMMAND_SHELL_H
