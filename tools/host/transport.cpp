#include "host/transport.h"

#include <QtCore/QFile>
#include <QtSerialPort/QSerialPort>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

#include "host/serial_device.h"

namespace vantrel::host {

namespace {

using Clock = std::chrono::steady_clock;

// After the first byte of a reply of unknown length, the line counts as quiet after this.
constexpr std::chrono::milliseconds kQuiet{50};

QString Errno() {
  return QString::fromUtf8(std::strerror(errno));
}

// What is left of a reply timeout, counted down through the waits for the line. Linux's ppoll
// writes back the time it did not wait (the C library's wrapper hides that), so a reply costs
// no clock reads; elsewhere the clock is read around each wait.
class Countdown {
 public:
  explicit Countdown(std::chrono::milliseconds timeout)
      : left_(std::max<std::chrono::nanoseconds>(timeout, std::chrono::nanoseconds::zero())) {}

  bool Over() const { return left_.count() <= 0; }

  // Waits until fd is readable, for what is left but no longer than limit: 1 readable, 0 not
  // within the wait, -1 with errno.
  int Wait(int fd, std::chrono::nanoseconds limit) {
    using std::chrono::nanoseconds;
    const nanoseconds wait = std::min(left_, limit);
    pollfd pfd{fd, POLLIN, 0};
#if defined(SYS_ppoll) && defined(__LP64__)
    timespec t{static_cast<time_t>(wait.count() / 1000000000),
               static_cast<long>(wait.count() % 1000000000)};
    const long ready = ::syscall(SYS_ppoll, &pfd, 1, &t, nullptr, sizeof(std::uint64_t));
    const nanoseconds notWaited{static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec};
    left_ -= ready == 0 ? wait : wait - std::clamp(notWaited, nanoseconds::zero(), wait);
#else
    const Clock::time_point start = Clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
    const long ready =
        ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(ms.count(), INT_MAX)));
    left_ -= ready == 0 ? wait : std::min<nanoseconds>(Clock::now() - start, wait);
#endif
    // A wait that fails for another reason than a signal would fail again: the time is up.
    if (ready < 0 && errno != EINTR) left_ = nanoseconds::zero();
    return ready > 0 ? 1 : static_cast<int>(ready);
  }

 private:
  std::chrono::nanoseconds left_;
};

// A link over a descriptor: a socket, or a serial port's. Requests are written through and
// replies waited for on the descriptor itself, a system call each.
class FdTransport : public Transport {
 public:
  // owned: closed with the transport. stop, when set, ends a wait for a reply early.
  FdTransport(int fd, QString description, bool owned, const std::atomic<bool> *stop)
      : fd_(fd), description_(std::move(description)), owned_(owned), stop_(stop) {}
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
        if (blocking_) return false;  // the line's own send timeout has passed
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
    CollectInto(reply, expected, timeout);
    return reply;
  }

  void CollectInto(QByteArray &reply, int expected, std::chrono::milliseconds timeout) override {
    reply.resize(0);  // keeps its room: resizing frees nothing
    Read(reply, expected, timeout, std::chrono::milliseconds(0));
  }

  void CollectMore(QByteArray &into, int most, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds quiet) override {
    Read(into, most, timeout, quiet);
  }

  qsizetype Flush() override {
    char buffer[4096];
    qsizetype dropped = 0;
    for (;;) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 0) <= 0) return dropped;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) broken_ = true;
        return dropped;
      }
      dropped += n;
    }
  }

  qsizetype Settle(std::chrono::milliseconds quiet, std::chrono::milliseconds longest) override {
    char buffer[4096];
    qsizetype dropped = 0;
    Countdown left(longest);
    // The reads' own time counts too: a line that never goes quiet is given up on at longest.
    const Clock::time_point until = Clock::now() + longest;
    for (;;) {
      if (left.Over() || Stopped() || Clock::now() >= until) return dropped;
      const int ready = left.Wait(fd_, quiet);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return dropped;  // quiet for the whole wait
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        broken_ = true;
        return dropped;
      }
      dropped += n;
    }
  }

  bool Readable() override {
    pollfd pfd{fd_, POLLIN, 0};
    return ::poll(&pfd, 1, 0) != 0;  // an error too: the read will tell
  }

  bool Broken() const override { return broken_; }
  QString Describe() const override { return description_; }

 protected:
  // How long a wait for a reply goes before it looks at stop.
  static constexpr std::chrono::milliseconds kStopSlice{100};

  // Appends up to most bytes (most -1: until quiet, kQuiet unless given) to into, as Transport's
  // CollectMore says.
  // begun: part of the reply came before this read, so the quiet time runs from the start.
  void Read(QByteArray &into, int most, std::chrono::milliseconds timeout,
            std::chrono::milliseconds quiet, bool begun = false) {
    using std::chrono::nanoseconds;
    // Read straight into into, grown this much at a time for a reply of unknown length.
    constexpr int kChunk = 4096;
    const qsizetype base = into.size();
    const qsizetype target = most >= 0 ? base + most : -1;
    const nanoseconds still = quiet.count() > 0 ? nanoseconds(quiet)
                              : most < 0        ? nanoseconds(kQuiet)
                                                : nanoseconds::zero();
    // A quiet wait is sliced as any other, so that stop is looked at.
    const nanoseconds slice =
        std::min<nanoseconds>(still.count() > 0 ? still : kStopSlice, nanoseconds(kStopSlice));
    into.reserve(target >= 0 ? target : base + kChunk);
    Countdown left(timeout);
    nanoseconds idle{0};
    for (;;) {
      if (target >= 0 && into.size() >= target) break;
      if (left.Over() || Stopped()) break;
      const bool timed = still.count() > 0 && (begun || into.size() > base);
      const int ready = left.Wait(fd_, timed ? std::min(slice, still - idle) : kStopSlice);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        if (timed) {
          idle += std::min(slice, still - idle);
          if (idle >= still) break;
        }
        continue;
      }
      idle = nanoseconds::zero();
      const qsizetype had = into.size();
      const qsizetype want = target >= 0 ? target - had : kChunk;
      if (into.capacity() < had + want) into.reserve(had + want);
      into.resize(had + want);
      const ssize_t n = ::read(fd_, into.data() + had, static_cast<size_t>(want));
      into.resize(had + std::max<ssize_t>(n, 0));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        broken_ = true;
        break;
      }
    }
  }

  int fd() const { return fd_; }
  bool Stopped() const { return stop_ != nullptr && stop_->load(); }
  void SetBroken() { broken_ = true; }
  // The descriptor blocks, with send and receive timeouts of its own.
  void SetBlocking() { blocking_ = true; }
  bool blocking() const { return blocking_; }

 private:
  int fd_;
  QString description_;
  bool owned_;
  const std::atomic<bool> *stop_;
  bool broken_ = false;
  bool blocking_ = false;
};

// A TCP connection. A reply of known length is taken with one blocking receive that waits for
// all of it, with the reply timeout as the socket's receive timeout: one system call per reply
// where a wait and a read would be two.
class SocketTransport : public FdTransport {
 public:
  SocketTransport(int fd, QString description, const std::atomic<bool> *stop)
      : FdTransport(fd, std::move(description), true, stop) {
    // A line that takes nothing for this long is stuck, as for the other lines.
    constexpr timeval kStuck{1, 0};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kStuck, sizeof kStuck) == 0) {
      SetBlocking();
    }
  }

  QString Refusal() const override { return refusal_; }

  void CollectInto(QByteArray &reply, int expected, std::chrono::milliseconds timeout) override {
    reply.resize(0);
    CollectMore(reply, expected, timeout, std::chrono::milliseconds(0));
  }

  void CollectMore(QByteArray &into, int most, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds quiet) override {
    const qsizetype base = into.size();
    Receive(into, most, timeout, quiet);
    // A server that serves one client at a time may take a second connection only to say
    // "busy" and close it: the first bytes of the connection tell.
    if (first_ && into.size() > base) {
      first_ = false;
      constexpr char kBusy[] = "busy\n";
      if (base == 0 && into.startsWith(kBusy)) {
        refusal_ = QStringLiteral("busy: it serves another client");
        SetBroken();
      }
    }
  }

 private:
  void Receive(QByteArray &into, int most, std::chrono::milliseconds timeout,
               std::chrono::milliseconds quiet) {
    // The socket's own timeout is a slice of the reply's, so that stop is looked at between
    // them; a reply that comes within the first slice costs one receive.
    const std::chrono::milliseconds slice = std::min(timeout, kStopSlice);
    if (!blocking() || most <= 0 || timeout.count() <= 0 || !SetReceiveTimeout(slice)) {
      Read(into, most, timeout, quiet);
      return;
    }
    const qsizetype base = into.size();
    into.reserve(base + most);
    into.resize(base + most);
    const ssize_t n = ::recv(fd(), into.data() + base, static_cast<size_t>(most), MSG_WAITALL);
    const int why = errno;
    into.resize(base + std::max<ssize_t>(n, 0));
    if (n == most) return;
    if (slice < timeout && (n > 0 || (n < 0 && (why == EAGAIN || why == EINTR)))) {
      // Not all of it within the first slice: the rest of the timeout, slice by slice.
      Read(into, most - static_cast<int>(std::max<ssize_t>(n, 0)), timeout - slice, quiet, n > 0);
      return;
    }
    if (n == 0) {
      SetBroken();
      return;
    }
    if (n < 0 && why == EINTR) {
      // A signal ended the wait: the rest of it, which the socket does not tell, is waited for
      // as a whole timeout.
      Read(into, most, timeout, quiet);
      return;
    }
    if (n < 0 && why != EAGAIN) {
      SetBroken();
      return;
    }
    // The timeout (or a signal after part of the reply) ended it; a peer that has gone shows now.
    if (n > 0) {
      char byte = 0;
      if (::recv(fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0) SetBroken();
    }
  }

  // The socket's receive timeout, set again only when it changes.
  bool SetReceiveTimeout(std::chrono::milliseconds timeout) {
    if (timeout == receiveTimeout_) return true;
    const timeval t{static_cast<time_t>(timeout.count() / 1000),
                    static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    if (::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0) return false;
    receiveTimeout_ = timeout;
    return true;
  }

  std::chrono::milliseconds receiveTimeout_{-1};
  bool first_ = true;  // nothing has come on the connection yet
  QString refusal_;
};

// A serial port (or a pseudo-terminal): QSerialPort opens it and sets its character format, and
// requests go through its descriptor, which spares the extra wait per request that the port's
// own buffered writing costs. Replies are read through a second descriptor of the same
// terminal that blocks, with the terminal's own timer (VMIN 0, VTIME in tenths of a second) as
// the wait: one system call per reply where a wait and a read would be two. What is left of a
// timeout below a tenth is waited for as on any descriptor.
class SerialTransport : public FdTransport {
 public:
  // reader: blocking, or -1 to read through the port's descriptor only.
  SerialTransport(std::unique_ptr<QSerialPort> port, int reader, QString description,
                  const std::atomic<bool> *stop)
      : FdTransport(static_cast<int>(port->handle()), std::move(description), false, stop),
        port_(std::move(port)),
        reader_(reader) {}
  ~SerialTransport() override {
    if (reader_ >= 0) ::close(reader_);
  }

  void CollectInto(QByteArray &reply, int expected, std::chrono::milliseconds timeout) override {
    reply.resize(0);
    CollectMore(reply, expected, timeout, std::chrono::milliseconds(0));
  }

  void CollectMore(QByteArray &into, int most, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds quiet) override {
    using std::chrono::milliseconds;
    if (reader_ < 0 || most <= 0) {
      Read(into, most, timeout, quiet);
      return;
    }
    const qsizetype base = into.size();
    const qsizetype target = base + most;
    into.reserve(target);
    into.resize(target);
    const Clock::time_point deadline = Clock::now() + timeout;
    qsizetype had = base;
    // All of it is left at first: the clock is read again only after a read that did not end
    // the reply.
    Clock::duration left = timeout;
    for (bool first = true; had < target; first = false) {
      if (!first) left = deadline - Clock::now();
      // A read with the terminal's timer never waits past the deadline; the rest of it, rounded
      // up, is waited for whole. A tenth at a time: stop is looked at between the reads. Once
      // part has come and a quiet time ends the reply, the gaps are timed finer than a tenth.
      if (Stopped()) break;
      if ((had > base && quiet.count() > 0) ||
          !SetTenths(std::clamp<std::int64_t>(left / milliseconds(100), 0, 1))) {
        into.resize(had);
        Read(into, static_cast<int>(target - had),
             std::max(std::chrono::ceil<milliseconds>(left), milliseconds(0)), quiet, had > base);
        return;
      }
      const ssize_t n = ::read(reader_, into.data() + had, static_cast<size_t>(target - had));
      if (n > 0) {
        had += n;
      } else if (n == 0) {
        // The timer ran out; or the line hung up, when reads end at once.
        pollfd p{reader_, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0) {
          SetBroken();
          break;
        }
      } else if (errno != EINTR && errno != EAGAIN) {
        SetBroken();
        break;
      }
    }
    into.resize(had);
  }

  qsizetype Flush() override {
    // What has come is read (and counted) before the port drops what the system still holds.
    const qsizetype dropped = FdTransport::Flush();
    port_->clear(QSerialPort::Input);
    return dropped;
  }

  qsizetype Settle(std::chrono::milliseconds quiet, std::chrono::milliseconds longest) override {
    const qsizetype dropped = FdTransport::Settle(quiet, longest);
    port_->clear(QSerialPort::Input);
    return dropped;
  }

 private:
  // Sets the terminal's timer, if it changes; false for 0 tenths or when it cannot be set.
  bool SetTenths(std::int64_t tenths) {
    if (tenths == tenths_) return true;
    if (tenths <= 0) return false;
    termios t{};
    if (::tcgetattr(reader_, &t) != 0) return false;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = static_cast<cc_t>(tenths);
    if (::tcsetattr(reader_, TCSANOW, &t) != 0) return false;
    tenths_ = tenths;
    return true;
  }

  std::unique_ptr<QSerialPort> port_;
  int reader_;
  std::int64_t tenths_ = -1;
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

// Why the port did not open. A port held by another program is refused by Qt as a
// "Permission error while locking the device", which sends people to sudo: the lock file says
// who holds it, and a port taken for itself (TIOCEXCL) by another program gives EBUSY.
QString WhyNotOpened(const QString &path, const QSerialPort &port, int readerError) {
  const QSerialPort::SerialPortError kind = port.error();
  if (kind == QSerialPort::PermissionError || kind == QSerialPort::ResourceError ||
      readerError == EBUSY) {
    if (const std::optional<QString> inUse = PortInUse(path, DefaultLockDirectories())) {
      return *inUse;
    }
    if (readerError == EBUSY) {
      return QStringLiteral("the port is in use by another program, which holds it for itself");
    }
  }
  return port.errorString();
}

}  // namespace

std::unique_ptr<Transport> OpenDevice(const QString &path, const common::SerialFormat &settings,
                                      QString &error, const std::atomic<bool> *stop) {
  // The reading descriptor is opened first, as the port takes the terminal for itself
  // (TIOCEXCL); non-blocking until the port has set it up, as a modem line would wait for its
  // carrier.
  const QByteArray encoded = QFile::encodeName(path);
  int reader = ::open(encoded.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int readerError = reader < 0 ? errno : 0;
  const auto dropReader = [&reader] {
    if (reader >= 0) ::close(reader);
    reader = -1;
  };
  auto port = std::make_unique<QSerialPort>(path);
  if (!port->open(QIODevice::ReadWrite)) {
    dropReader();
    error = QStringLiteral("cannot open %1: %2").arg(path, WhyNotOpened(path, *port, readerError));
    return nullptr;
  }
  if (const std::optional<QString> why = common::ApplyTo(settings, *port)) {
    dropReader();
    error = *why;  // names the setting and the device
    return nullptr;
  }
  // Whatever the line held before this host came is no reply of its.
  port->clear(QSerialPort::AllDirections);
  if (const int flags = reader >= 0 ? ::fcntl(reader, F_GETFL) : -1;
      flags < 0 || ::fcntl(reader, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    dropReader();
  }
  return std::make_unique<SerialTransport>(std::move(port), reader, path, stop);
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
  return std::make_unique<SocketTransport>(fd, QStringLiteral("%1:%2").arg(host).arg(port), stop);
}

}  // namespace vantrel::host
