// A child process of a benchmark, always reaped: killed and waited for if it is still running
// when it goes out of scope, on an error too, so that no run leaves a program behind to load the
// machine under the next. Its end is awaited in poll() on a pidfd, never by sleeping, and it is
// reaped with wait4 so that its CPU time is known.
#ifndef VANTREL_BENCH_SUPPORT_CHILD_H
#define VANTREL_BENCH_SUPPORT_CHILD_H

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <string>

#include "common/unique_fd.h"

namespace vantrel::bench {

// Programs end within a second of SIGTERM; seconds mean something is stuck.
constexpr long long kStopTimeoutMs = 10000;

class Child {
 public:
  // name: for messages, before there is a process to watch.
  explicit Child(std::string name);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  // Watches pid, a child of this process just started.
  void Watch(pid_t pid);

  const std::string &name() const { return name_; }
  // 0 once it has been reaped.
  pid_t pid() const { return pid_; }
  // As waitpid gives it, once it has been reaped.
  int status() const { return status_; }

  // Whether it has ended (reaped then); it never blocks.
  bool Ended();
  // Waits up to ms for it to end by itself; false if it is still running.
  bool WaitFor(long long ms);
  // Ends it with sig; its exit status. Killed, and a failure, if it does not end in time.
  int Stop(int sig = SIGTERM, long long timeoutMs = kStopTimeoutMs);
  // Waits for it to end by itself; its exit status. Killed, and a failure, if it does not end
  // in time.
  int Finish(long long timeoutMs);
  // Killed at once, and reaped.
  void Kill();

  // "still running", "exit status N" or "signal N".
  std::string How() const;
  // User + system time of all its threads, once it has been reaped.
  double CpuSeconds() const;

 private:
  // Reaps it once it has ended; false at the deadline.
  bool Wait(long long deadlineMs);

  std::string name_;
  pid_t pid_ = 0;
  int status_ = 0;
  rusage usage_{};
  common::UniqueFd exited_;  // a pidfd: readable once the process has ended
};

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_CHILD_H
