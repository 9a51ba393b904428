#include "support/child.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "support/clock.h"
#include "support/fail.h"
#include "support/figures.h"

namespace vantrel::bench {

Child::Child(std::string name) : name_(std::move(name)) {}

Child::~Child() {
  Kill();
}

void Child::Watch(pid_t pid) {
  pid_ = pid;
  exited_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (!exited_.valid()) FailErrno("cannot watch " + name_);
}

bool Child::Ended() {
  return Wait(NowMs());
}

bool Child::WaitFor(long long ms) {
  return Wait(NowMs() + ms);
}

int Child::Stop(int sig, long long timeoutMs) {
  if (Ended()) return status_;
  ::kill(pid_, sig);
  if (!WaitFor(timeoutMs)) {
    Kill();
    Fail(name_ + " did not end within " + std::to_string(timeoutMs) + " ms of signal " +
         std::to_string(sig));
  }
  return status_;
}

int Child::Finish(long long timeoutMs) {
  if (!WaitFor(timeoutMs)) {
    Kill();
    Fail(name_ + " did not end within " + std::to_string(timeoutMs) + " ms");
  }
  return status_;
}

void Child::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::wait4(pid_, &status_, 0, &usage_) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}

std::string Child::How() const {
  if (pid_ > 0) return "still running";
  if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
  return "signal " + std::to_string(WIFSIGNALED(status_) ? WTERMSIG(status_) : 0);
}

double Child::CpuSeconds() const {
  return Seconds(usage_.ru_utime) + Seconds(usage_.ru_stime);
}

bool Child::Wait(long long deadlineMs) {
  for (;;) {
    if (pid_ <= 0) return true;
    const pid_t r = ::wait4(pid_, &status_, WNOHANG, &usage_);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      pid_ = 0;
      return true;
    }
    if (r < 0 && errno != EINTR) FailErrno("wait4");
    const long long left = deadlineMs - NowMs();
    if (left <= 0) return false;
    pollfd fds{exited_.get(), POLLIN, 0};
    ::poll(&fds, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
  }
}

}  // namespace vantrel::bench
