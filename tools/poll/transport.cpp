#include "poll/transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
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

// A link over a file descriptor: a device or a socket.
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

speed_t Speed(int baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B0;
  }
}

}  // namespace

std::unique_ptr<Transport> OpenDevice(const QString &path, const SerialSettings &settings,
                                      QString &error) {
  const speed_t speed = Speed(settings.baud);
  if (speed == B0) {
    error = QStringLiteral("unsupported baud rate %1").arg(settings.baud);
    return nullptr;
  }
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = QStringLiteral("cannot open %1: %2").arg(path, Errno());
    return nullptr;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    error = QStringLiteral("%1 is not a serial device: %2").arg(path, Errno());
    ::close(fd);
    return nullptr;
  }
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_cflag |= (settings.dataBits == 7 ? CS7 : CS8) | CLOCAL | CREAD;
  if (settings.parity == 'E') tio.c_cflag |= PARENB;
  if (settings.parity == 'O') tio.c_cflag |= PARENB | PARODD;
  if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = QStringLiteral("cannot set up %1: %2").arg(path, Errno());
    ::close(fd);
    return nullptr;
  }
  ::tcflush(fd, TCIOFLUSH);
  return std::make_unique<FdTransport>(fd, path);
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
