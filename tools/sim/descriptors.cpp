#include "sim/descriptors.h"

#include "common/signals.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace vantrel::sim {

QString SystemError(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

qsizetype Outbox::WriteSome(int fd, const char *data, qsizetype size) const {
  const ssize_t n = socket_ ? ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL)
                            : ::write(fd, data, static_cast<size_t>(size));
  if (n >= 0) return n;
  // A signal that cut a blocking write short leaves the rest waiting, and the loop its turn.
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  return -1;
}

Outbox::Result Outbox::Write(int fd, const QByteArray &bytes) {
  if (waiting_.size() + bytes.size() > limit_) return Result::Full;
  if (!waiting_.isEmpty()) {
    waiting_.append(bytes);
    return Result::Sent;
  }
  const qsizetype n = WriteSome(fd, bytes.constData(), bytes.size());
  if (n < 0) return Result::Failed;
  if (n < bytes.size()) waiting_ = bytes.mid(static_cast<int>(n));
  return Result::Sent;
}

Outbox::Result Outbox::Flush(int fd) {
  if (waiting_.isEmpty()) return Result::Sent;
  const qsizetype n = WriteSome(fd, waiting_.constData(), waiting_.size());
  if (n < 0) {
    waiting_.clear();
    return Result::Failed;
  }
  waiting_.remove(0, static_cast<int>(n));
  return Result::Sent;
}

namespace {

// Between the ticks of an interrupt after a stop signal: the longest a blocking call begun just
// before the signal can hold the loop.
constexpr long kTickNs = 10'000'000;

// Set by the handler, read by the loop at each turn.
std::atomic<bool> stopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
bool stopInstalled = false;

// The loop thread's tick timer, while a LoopThread lives.
timer_t tickTimer{};
std::atomic<bool> tickTimerSet{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

// A real-time signal of the program's own, so that no signal a user might send means a tick.
int TickSignal() {
  return SIGRTMIN;
}

void OnStop(int) {
  const int saved = errno;
  stopSignalled.store(true, std::memory_order_relaxed);
  if (tickTimerSet.load(std::memory_order_acquire)) {
    // timer_settime is async-signal-safe; at once, then every tick.
    const itimerspec ticks{{0, kTickNs}, {0, 1}};
    ::timer_settime(tickTimer, 0, &ticks, nullptr);
  }
  errno = saved;
}

void OnTick(int) {}

void SetHandler(int signal, void (*handler)(int), int flags) {
  common::SetSignalHandler(signal, handler, flags);
}

}  // namespace

StopSignals::~StopSignals() {
  if (!installed_) return;
  SetHandler(SIGINT, SIG_DFL, 0);
  SetHandler(SIGTERM, SIG_DFL, 0);
  // Ignored rather than given its default action, which ends the process: a tick may still be
  // pending.
  SetHandler(TickSignal(), SIG_IGN, 0);
  stopInstalled = false;
}

std::optional<QString> StopSignals::Install() {
  if (stopInstalled) return QStringLiteral("stop signals are taken already");
  stopSignalled.store(false, std::memory_order_relaxed);
  // Without SA_RESTART the tick ends a blocking call; the stop signals restart what they cut.
  SetHandler(TickSignal(), OnTick, 0);
  SetHandler(SIGINT, OnStop, SA_RESTART);
  SetHandler(SIGTERM, OnStop, SA_RESTART);
  common::IgnoreBrokenPipes();
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  sigaddset(&both, TickSignal());
  if (const int error = ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr); error != 0) {
    return QStringLiteral("pthread_sigmask: ") + SystemError(error);
  }
  installed_ = stopInstalled = true;
  return std::nullopt;
}

bool StopSignals::Stopped() const {
  return stopSignalled.load(std::memory_order_relaxed);
}

StopSignals::LoopThread::LoopThread(const StopSignals &stop) {
  if (!stop.installed_ || tickTimerSet.load()) return;
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = TickSignal();
#ifdef sigev_notify_thread_id
  event.sigev_notify_thread_id = ::gettid();
#else
  event._sigev_un._tid = ::gettid();
#endif
  if (::timer_create(CLOCK_MONOTONIC, &event, &tickTimer) != 0) return;
  tickTimerSet.store(true, std::memory_order_release);
  ticking_ = true;
  // A stop signal that came before the timer was there ticks now.
  if (stopSignalled.load()) OnStop(0);
}

StopSignals::LoopThread::~LoopThread() {
  if (!ticking_) return;
  tickTimerSet.store(false, std::memory_order_release);
  ::timer_delete(tickTimer);
}

void OpenMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (IsOpen(fd)) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

bool IsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

}  // namespace vantrel::sim
