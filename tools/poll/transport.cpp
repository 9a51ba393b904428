#include "poll/transport.h"

#include <QtSerialPort/QSerialPort>

#include <fcntl.h>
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
  return QString::fromLocal8Bit(std::strerror(errno));
}

// A link over a socket.
class FdTransport : public Transport {
 public:
  FdTransport(int fd, QString description) : fd_(fd), description_(std::move(description)) {}
  ~FdTransport() override { ::close(fd_); }

  bool Send(const QByteArray &request) override {
    const char *p = request.constData();
    qsizetype left = request.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, 1000);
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
  bool broken_ = false;
};

// A serial port (or a pseudo-terminal), through QSerialPort, used from one thread without an
// event loop: its blocking waits do the work.
class SerialTransport : public Transport {
 public:
  SerialTransport(std::unique_ptr<QSerialPort> port, QString description)
      : port_(std::move(port)), description_(std::move(description)) {}

  bool Send(const QByteArray &request) override {
    if (port_->write(request) != request.size()) return Fail();
    while (port_->bytesToWrite() > 0) {
      if (!port_->waitForBytesWritten(1000)) return Fail();
    }
    return true;
  }

  QByteArray Collect(int expected, std::chrono::milliseconds timeout) override {
    QByteArray reply;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      if (expected >= 0 && reply.size() >= expected) break;
      if (port_->bytesAvailable() > 0) {
        const qint64 want = expected >= 0 ? expected - reply.size() : port_->bytesAvailable();
        reply.append(port_->read(want));
        continue;
      }
      Clock::time_point until = deadline;
      if (expected < 0 && !reply.isEmpty()) until = std::min(deadline, Clock::now() + kQuiet);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (wait.count() <= 0) break;
      if (!port_->waitForReadyRead(static_cast<int>(wait.count()))) {
        if (IsBroken()) break;
        if (expected < 0 && !reply.isEmpty()) break;
      }
    }
    return reply;
  }

  void Flush() override {
    port_->clear(QSerialPort::Input);
    port_->readAll();
  }

  bool Broken() const override { return IsBroken(); }
  QString Describe() const override { return description_; }

 private:
  bool IsBroken() const {
    const QSerialPort::SerialPortError e = port_->error();
    return e == QSerialPort::ResourceError || e == QSerialPort::NotOpenError ||
           e == QSerialPort::PermissionError || e == QSerialPort::DeviceNotFoundError;
  }
  static bool Fail() { return false; }

  std::unique_ptr<QSerialPort> port_;
  QString description_;
};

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

std::unique_ptr<Transport> OpenTcp(const QString &host, int port, QString &error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  const QByteArray service = QByteArray::number(port);
  if (const int rc =
          ::getaddrinfo(host.toLocal8Bit().constData(), service.constData(), &hints, &found);
      rc != 0) {
    error =
        QStringLiteral("cannot resolve %1: %2").arg(host, QString::fromLocal8Bit(gai_strerror(rc)));
    return nullptr;
  }
  int fd = -1;
  for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = QStringLiteral("cannot connect to %1:%2: %3").arg(host).arg(port).arg(Errno());
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return nullptr;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::make_unique<FdTransport>(fd, QStringLiteral("%1:%2").arg(host).arg(port));
}

}  // namespace vantrel::host
