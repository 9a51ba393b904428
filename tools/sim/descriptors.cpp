#include "sim/descriptors.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel::sim {

QString SystemError(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

qsizetype Outbox::WriteSome(int fd, const char *data, qsizetype size) const {
  for (;;) {
    const ssize_t n = socket_ ? ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL)
                              : ::write(fd, data, static_cast<size_t>(size));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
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

// Set by the handler, read by the loop after its wait ends with EINTR.
std::atomic<bool> stopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
bool stopInstalled = false;

void OnSignal(int) {
  stopSignalled.store(true, std::memory_order_relaxed);
}

}  // namespace

StopSignals::~StopSignals() {
  if (!installed_) return;
  // One still pending goes to the handler as the mask is restored, not to the default action.
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  stopInstalled = false;
}

std::optional<QString> StopSignals::Install() {
  if (stopInstalled) return QStringLiteral("stop signals are taken already");
  stopSignalled.store(false, std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &stop, &before_); error != 0) {
    return QStringLiteral("pthread_sigmask: ") + SystemError(error);
  }
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  waitMask_ = before_;
  sigdelset(&waitMask_, SIGINT);
  sigdelset(&waitMask_, SIGTERM);
  installed_ = stopInstalled = true;
  return std::nullopt;
}

bool StopSignals::Stopped() const {
  return stopSignalled.load(std::memory_order_relaxed);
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
