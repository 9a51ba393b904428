#include "poll/transport.h"

#include <QtSerialPort/QSerialPort>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel::host {

namespace {

using Clock = std::chrono::steady_clock;

// After the first byte of a reply of unknown length, the line counts as quiet after this.
constexpr std::chrono::milliseconds kQuiet{50};

QString Errno() {
  return QString::fromUtf8(std::strerror(errno));
}

// A link over a descriptor: a socket, or a serial port's. Requests are written through and
// replies waited for on the descriptor itself, a system call each.
class FdTransport : public Transport {
 public:
  // owned: closed with the transport.
  FdTransport(int fd, QString description, bool owned = true)
      : fd_(fd), description_(std::move(description)), owned_(owned) {}
  ~FdTransport() override {
    if (owned_) ::close(fd_);
  }

  bool Send(const QByteArray &request) override {
    // A line that takes nothing for this long is stuck: the exchange fails.
    constexpr int kStuckMs = 1000;
    const char *p = request.constData();
    qsizetype left = request.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd pfd{fd_, POLLOUT, 0};
        if (::poll(&pfd, 1, kStuckMs) == 0) return false;
        continue;
      }
      if (n <= 0) {
        broken_ = true;
        return false;
      }
      p += n;
      left -= n;
    }
    return true;
  }

  QByteArray Collect(int expected, std::chrono::milliseconds timeout) override {
    QByteArray reply;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      if (expected >= 0 && reply.size() >= expected) break;
      Clock::time_point until = deadline;
      if (expected < 0 && !reply.isEmpty()) until = std::min(deadline, Clock::now() + kQuiet);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (wait.count() <= 0) break;
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        if (expected < 0 && !reply.isEmpty()) break;
        continue;
      }
      char buffer[4096];
      const int want = expected >= 0 ? std::min<int>(sizeof buffer, expected - reply.size())
                                     : static_cast<int>(sizeof buffer);
      const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(want));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        broken_ = true;
        break;
      }
      reply.append(buffer, static_cast<int>(n));
    }
    return reply;
  }

  void Flush() override {
    char buffer[4096];
    for (;;) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 0) <= 0) return;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) broken_ = true;
        return;
      }
    }
  }

  bool Broken() const override { return broken_; }
  QString Describe() const override { return description_; }

 private:
  int fd_;
  QString description_;
  bool owned_;
  bool broken_ = false;
};

// A serial port (or a pseudo-terminal): QSerialPort opens it and sets its character format, and
// the exchanges go through its descriptor, which spares the extra wait per request that the
// port's own buffered writing costs.
class SerialTransport : public FdTransport {
 public:
  SerialTransport(std::unique_ptr<QSerialPort> port, QString description)
      : FdTransport(static_cast<int>(port->handle()), std::move(description), false),
        port_(std::move(port)) {}

  void Flush() override {
    port_->clear(QSerialPort::Input);
    FdTransport::Flush();
  }

 private:
  std::unique_ptr<QSerialPort> port_;
};

// Connects a non-blocking socket by the deadline; the reason it did not, or nothing.
QString Connect(int fd, const sockaddr *address, socklen_t length, Clock::time_point deadline,
                const std::atomic<bool> *stop) {
  // Looked at this often while the connection is being made: Ctrl-C must not wait for it.
  constexpr std::chrono::milliseconds kSlice{50};
  if (::connect(fd, address, length) == 0) return {};
  if (errno != EINPROGRESS && errno != EINTR) return Errno();
  for (;;) {
    if (stop != nullptr && stop->load()) return QStringLiteral("stopped");
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return QStringLiteral("timed out");
    pollfd pfd{fd, POLLOUT, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min(left, kSlice).count()));
    if (ready < 0 && errno != EINTR) return Errno();
    if (ready <= 0) continue;
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return Errno();
    if (failure == 0) return {};
    return QString::fromUtf8(std::strerror(failure));
  }
}

}  // namespace

std::unique_ptr<Transport> OpenDevice(const QString &path, const SerialSettings &settings,
                                      QString &error) {
  auto port = std::make_unique<QSerialPort>(path);
  if (!port->open(QIODevice::ReadWrite)) {
    error = QStringLiteral("cannot open %1: %2").arg(path, port->errorString());
    return nullptr;
  }
  const QSerialPort::Parity parity = settings.parity == 'E'   ? QSerialPort::EvenParity
                                     : settings.parity == 'O' ? QSerialPort::OddParity
                                                              : QSerialPort::NoParity;
  if (!port->setBaudRate(settings.baud) || !port->setParity(parity) ||
      !port->setDataBits(settings.dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8) ||
      !port->setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) ||
      !port->setFlowControl(QSerialPort::NoFlowControl)) {
    error = QStringLiteral("cannot set up %1: %2").arg(path, port->errorString());
    return nullptr;
  }
  // Whatever the line held before this host came is no reply of its.
  port->clear(QSerialPort::AllDirections);
  return std::make_unique<SerialTransport>(std::move(port), path);
}

std::unique_ptr<Transport> OpenTcp(const QString &host, int port, QString &error,
                                   std::chrono::milliseconds timeout,
                                   const std::atomic<bool> *stop) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  const QByteArray service = QByteArray::number(port);
  if (const int rc = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found);
      rc != 0) {
    error = QStringLiteral("cannot resolve %1: %2").arg(host, QString::fromUtf8(gai_strerror(rc)));
    return nullptr;
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  int fd = -1;
  for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (const QString why = Connect(fd, a->ai_addr, a->ai_addrlen, deadline, stop);
        !why.isEmpty()) {
      error = QStringLiteral("cannot connect to %1:%2: %3").arg(host).arg(port).arg(why);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return nullptr;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::make_unique<FdTransport>(fd, QStringLiteral("%1:%2").arg(host).arg(port));
}

}  // namespace vantrel::host
