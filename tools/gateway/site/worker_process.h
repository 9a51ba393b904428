// A site's line worker as a process of its own: the gateway's own program, started with the
// line's options and one end of a socket pair as descriptor 3 (named by --site-worker 3), the
// channel to the supervisor, which keeps the other end. Each worker gets its own pair only: the
// ends are closed on exec, so a worker never holds another's channel open past that one's end.
// Standard input is /dev/null; standard output and error are the supervisor's.
//
//   WorkerProcess worker(program, arguments);
//   if (!worker.Start(error)) ...;
//   poll worker.channel() and worker.exited(); once exited() is readable: worker.Reap()
#ifndef VANTREL_GATEWAY_SITE_WORKER_PROCESS_H
#define VANTREL_GATEWAY_SITE_WORKER_PROCESS_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <sys/types.h>

#include <chrono>

#include "common/unique_fd.h"

namespace vantrel::gateway {

// The descriptor a worker finds its channel on.
inline constexpr int kWorkerChannelFd = 3;

class WorkerProcess {
 public:
  WorkerProcess(QString program, QStringList arguments);
  ~WorkerProcess();  // killed and reaped, if still running
  WorkerProcess(const WorkerProcess &) = delete;
  WorkerProcess &operator=(const WorkerProcess &) = delete;

  // Starts it, with arguments and then --site-worker 3; false with why in error. Not while
  // running.
  bool Start(QString &error);
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The supervisor's end of the channel; -1 when not running.
  int channel() const { return channel_.get(); }
  // Readable once the worker has ended (a pidfd); -1 when not running.
  int exited() const { return exited_.get(); }

  // Once it has ended: reaps it and closes the channel; how it ended ("exit status 3",
  // "signal 9"). Waits for its end if it has not ended yet.
  QString Reap();
  // Asks it to end (SIGTERM), waits up to grace, then kills it; how it ended.
  QString Stop(std::chrono::milliseconds grace);

 private:
  QString program_;
  QStringList arguments_;
  pid_t pid_ = 0;
  common::UniqueFd channel_;
  common::UniqueFd exited_;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_WORKER_PROCESS_H
