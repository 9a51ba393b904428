#include "sim/descriptors.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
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

// [0] written by the handler, [1] polled.
int signalPair[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPair[0], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::~StopSignals() {
  if (!installed_) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::close(signalPair[0]);
  ::close(signalPair[1]);
  signalPair[0] = signalPair[1] = -1;
}

std::optional<QString> StopSignals::Install() {
  if (signalPair[0] >= 0) return QStringLiteral("stop signals are taken already");
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalPair) != 0) {
    signalPair[0] = signalPair[1] = -1;
    return QStringLiteral("socketpair: ") + SystemError(errno);
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  installed_ = true;
  return std::nullopt;
}

int StopSignals::fd() const {
  return signalPair[1];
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
