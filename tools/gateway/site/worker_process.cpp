/*
 * Starts a child process with one end of a socket pair as its channel, watches it through a pidfd,
 * and ends it. Start sets the pid, the pidfd and the channel, in that order; Reap clears them
 * again, after which Start may be called once more. Stop goes through Reap on every path that had
 * a running child, so the child does not remain a zombie. The pid stays reserved by the system
 * until that wait, so the signals sent here cannot reach an unrelated process.
 */
#include "gateway/site/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace vantrel::gateway {

namespace {

QString SystemError(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// The exit code and the signal number have meaning only after their matching test, hence the order
// of the checks.
QString HowEnded(int status) {
  if (WIFEXITED(status)) return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return QStringLiteral("signal %1").arg(WTERMSIG(status));
  return QStringLiteral("status %1").arg(status);
}

}  // namespace

WorkerProcess::WorkerProcess(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

WorkerProcess::~WorkerProcess() {
  if (running()) Stop(std::chrono::milliseconds(0));
}

bool WorkerProcess::Start(QString &error) {
  if (running()) {
    error = QStringLiteral("the worker runs already");
    return false;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = QStringLiteral("cannot make the worker's channel: ") + SystemError(errno);
    return false;
  }
  common::UniqueFd mine(pair[0]);
  common::UniqueFd theirs(pair[1]);
  // dup2 onto itself would keep close-on-exec: the worker's end must not be 3 already.
  if (theirs.get() == kWorkerChannelFd) {
    // Takes the lowest free descriptor from 4 up, so the dup2 in the child is a real copy, and
    // that copy is open across exec.
    theirs.Reset(::fcntl(pair[1], F_DUPFD_CLOEXEC, kWorkerChannelFd + 1));
    if (theirs.get() < 0) {
      error = QStringLiteral("cannot make the worker's channel: ") + SystemError(errno);
      return false;
    }
  }
  common::UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devNull.get() < 0) {
    error = QStringLiteral("cannot open /dev/null: ") + SystemError(errno);
    return false;
  }

  std::vector<QByteArray> texts;
  texts.push_back(program_.toLocal8Bit());
  for (const QString &a : arguments_) texts.push_back(a.toLocal8Bit());
  texts.push_back(QByteArrayLiteral("--site-worker"));
  texts.push_back(QByteArray::number(kWorkerChannelFd));
  // The pointers lead into texts, which must therefore stay alive and unchanged until posix_spawn
  // has returned. The list has to end with a null pointer.
  std::vector<char *> argv;
  for (QByteArray &t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child. Standard input comes first because devNull may
  // itself be descriptor 3, which the next action overwrites.
  posix_spawn_file_actions_adddup2(&actions, devNull.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), kWorkerChannelFd);
  // The worker gets the signals as a shell would give them, whatever the supervisor blocks or
  // ignores (SIGPIPE).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags posix_spawn would ignore the mask and the default set prepared above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number instead of setting errno, so that result is what gets
  // reported.
  if (failed != 0) {
    error = QStringLiteral("cannot start %1: %2").arg(program_, SystemError(failed));
    return false;
  }
  // Set before the pidfd is opened: if that fails, Stop needs the pid to kill and reap the child.
  // Its grace of zero also skips the poll, which would have no descriptor to watch.
  pid_ = pid;
  exited_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (exited_.get() < 0) {
    error = QStringLiteral("cannot watch the worker: ") + SystemError(errno);
    Stop(std::chrono::milliseconds(0));
    return false;
  }
  // Only this end is kept. The worker's end closes here on return, so that the channel can report
  // end of file once the worker's side is gone.
  channel_ = std::move(mine);
  return true;
}

QString WorkerProcess::Reap() {
  if (!running()) return QStringLiteral("not running");
  int status = 0;
  // A signal handled by the supervisor can interrupt the wait, which is then simply repeated.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // From here running() is false, so a second Reap or Stop returns "not running" and leaves the
  // old pid alone.
  pid_ = 0;
  channel_.Reset();
  exited_.Reset();
  return HowEnded(status);
}

QString WorkerProcess::Stop(std::chrono::milliseconds grace) {
  if (!running()) return QStringLiteral("not running");
  if (grace.count() > 0) {
    ::kill(pid_, SIGTERM);
    pollfd ended{exited_.get(), POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + grace;
    for (;;) {
      // Worked out anew on each pass, so interruptions do not extend the grace: with 2000 ms given
      // and a signal after 500, the next poll waits 1500. Less than a whole millisecond left
      // counts as none.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const int n = ::poll(&ended, 1, static_cast<int>(left.count()));
      if (n > 0) return Reap();
      if (n < 0 && errno != EINTR) break;
    }
  }
  ::kill(pid_, SIGKILL);
  return Reap();
}

}  // namespace vantrel::gateway
