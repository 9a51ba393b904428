#include "sim/server.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTime>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtSerialPort/QSerialPort>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace vantrel::sim {

namespace {

// Replies owed at most; a flood beyond this gets no reply, as from a controller that is busy.
constexpr std::size_t kMaxQueued = 256;
// Bytes waiting for a client that does not read; beyond this, replies are lost.
constexpr qint64 kMaxBacklog = 1 << 20;
// Bytes of a frame shown in a trace line.
constexpr int kTraceBytes = 512;
// A runtime command longer than this is no command.
constexpr int kMaxCommandLine = 4096;

int ClampMs(long long ms) {
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

QString SystemError(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

void Print(FILE *stream, const QString &text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

int LineSettings::TransmissionMs(qint64 bytes) const {
  if (baud <= 0 || bytes <= 0) return 0;
  const long long bits = static_cast<long long>(bytes) * BitsPerCharacter() * 1000;
  return ClampMs((bits + baud - 1) / baud);
}

Server::Server(Memory &memory, FaultPlan &plan, ServerOptions options)
    : memory_(memory), plan_(plan), options_(std::move(options)) {
  controller_.emplace(memory_);
  replyTimer_.setSingleShot(true);
  replyTimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&replyTimer_, &QTimer::timeout, &replyTimer_, [this] { SendHead(); });
  QObject::connect(&demoTimer_, &QTimer::timeout, &demoTimer_, [this] { DemoTick(); });
}

Server::~Server() {
  if (client_ != nullptr) QObject::disconnect(client_, nullptr, nullptr, nullptr);
  client_ = nullptr;
  tcp_.reset();
  serial_.reset();
  ptyRead_.reset();
  ptyWrite_.reset();
  commandRead_.reset();
  if (ptyMaster_ >= 0) ::close(ptyMaster_);
  if (ptySlave_ >= 0) ::close(ptySlave_);
}

// --- Transports -------------------------------------------------------------------------------

std::optional<QString> Server::ServePty(const QString &link) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return QStringLiteral("cannot open a pseudo-terminal: ") + SystemError(errno);
  const auto fail = [&](const char *what) {
    const int error = errno;
    ::close(master);
    return QStringLiteral("%1: %2").arg(QLatin1String(what), SystemError(error));
  };
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  if (::grantpt(master) != 0) return fail("grantpt");
  if (::unlockpt(master) != 0) return fail("unlockpt");
  std::array<char, 128> name{};
  if (::ptsname_r(master, name.data(), name.size()) != 0) return fail("ptsname");
  const int slave = ::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return fail(name.data());
  termios raw{};
  if (::tcgetattr(slave, &raw) != 0) {
    ::close(slave);
    return fail("tcgetattr");
  }
  ::cfmakeraw(&raw);
  if (::tcsetattr(slave, TCSANOW, &raw) != 0) {
    ::close(slave);
    return fail("tcsetattr");
  }
  const int flags = ::fcntl(master, F_GETFL);
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::close(slave);
    return fail("fcntl");
  }
  const QString path = QString::fromLocal8Bit(name.data());

  if (!link.isEmpty()) {
    const QByteArray at = QFile::encodeName(link);
    struct stat st {};
    if (::lstat(at.constData(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        ::close(slave);
        ::close(master);
        return link + QStringLiteral(": exists and is not a symbolic link");
      }
      if (::unlink(at.constData()) != 0) {
        ::close(slave);
        return fail(at.constData());
      }
    }
    if (::symlink(name.data(), at.constData()) != 0) {
      ::close(slave);
      return fail(at.constData());
    }
    link_ = link;
  }

  ptyMaster_ = master;
  ptySlave_ = slave;
  ptyRead_ = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
  QObject::connect(ptyRead_.get(), &QSocketNotifier::activated, ptyRead_.get(),
                   [this] { ReadPty(); });
  ptyWrite_ = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Write);
  ptyWrite_->setEnabled(false);
  QObject::connect(ptyWrite_.get(), &QSocketNotifier::activated, ptyWrite_.get(),
                   [this] { FlushPty(); });
  where_ = QStringLiteral("pty ") + path;
  return std::nullopt;
}

void Server::ReadPty() {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(ptyMaster_, buffer.data(), buffer.size());
    if (n > 0) {
      Feed(QByteArray(buffer.data(), static_cast<int>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The slave is held open here, so neither end of file nor EIO should come; should they,
    // stop reading rather than spin.
    Print(stderr, QStringLiteral("vantrel-sim: pty: ") +
                      (n == 0 ? QStringLiteral("end of file") : SystemError(errno)));
    ptyRead_->setEnabled(false);
    return;
  }
}

void Server::FlushPty() {
  while (!ptyOut_.isEmpty()) {
    const ssize_t n = ::write(ptyMaster_, ptyOut_.constData(), static_cast<size_t>(ptyOut_.size()));
    if (n > 0) {
      ptyOut_.remove(0, static_cast<int>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ptyWrite_->setEnabled(true);
      return;
    }
    ptyOut_.clear();
  }
  ptyWrite_->setEnabled(false);
}

std::optional<QString> Server::ServeTcp(const QHostAddress &host, quint16 port) {
  tcp_ = std::make_unique<QTcpServer>();
  tcp_->setMaxPendingConnections(1);
  if (!tcp_->listen(host, port)) {
    const QString error = tcp_->errorString();
    tcp_.reset();
    return QStringLiteral("cannot listen on %1:%2: %3").arg(host.toString()).arg(port).arg(error);
  }
  QObject::connect(tcp_.get(), &QTcpServer::newConnection, tcp_.get(), [this] { AcceptClient(); });
  const QHostAddress address = tcp_->serverAddress();
  const QString text = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QStringLiteral("[%1]").arg(address.toString())
                           : address.toString();
  where_ = QStringLiteral("tcp %1:%2").arg(text).arg(tcp_->serverPort());
  return std::nullopt;
}

void Server::AcceptClient() {
  while (QTcpSocket *socket = tcp_->nextPendingConnection()) {
    const QString peer =
        QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    if (client_ != nullptr) {
      Event(QStringLiteral("client %1 closed: another client is served").arg(peer));
      socket->abort();
      socket->deleteLater();
      continue;
    }
    client_ = socket;
    ResetLine();
    Event(QStringLiteral("client %1 connected").arg(peer));
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
      if (socket == client_) Feed(socket->readAll());
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, peer] {
      if (socket == client_) {
        client_ = nullptr;
        ResetLine();
        Event(QStringLiteral("client %1 gone").arg(peer));
      }
      socket->deleteLater();
    });
  }
}

std::optional<QString> Server::ServeSerial(const QString &device, int baud) {
  serial_ = std::make_unique<QSerialPort>(device);
  const LineSettings &line = options_.line;
  const bool ok =
      serial_->open(QIODevice::ReadWrite) && serial_->setBaudRate(baud) &&
      serial_->setDataBits(line.dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8) &&
      serial_->setParity(line.parity == Parity::Even  ? QSerialPort::EvenParity
                         : line.parity == Parity::Odd ? QSerialPort::OddParity
                                                      : QSerialPort::NoParity) &&
      serial_->setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
      serial_->setFlowControl(QSerialPort::NoFlowControl);
  if (!ok) {
    const QString error = serial_->errorString();
    serial_.reset();
    return QStringLiteral("cannot open %1: %2").arg(device, error);
  }
  QSerialPort *port = serial_.get();
  QObject::connect(port, &QSerialPort::readyRead, port, [this, port] { Feed(port->readAll()); });
  QObject::connect(
      port, &QSerialPort::errorOccurred, port, [port, device](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::ResourceError) return;
        // The device went away: nothing more to serve, but the run goes on.
        Print(stderr, QStringLiteral("vantrel-sim: %1: %2").arg(device, port->errorString()));
        port->close();
      });
  where_ = QStringLiteral("serial ") + device;
  return std::nullopt;
}

// --- Requests and replies ---------------------------------------------------------------------

void Server::Feed(const QByteArray &bytes) {
  const std::vector<Handled> handled = controller_->Receive(bytes);
  Counters &counters = controller_->counters();
  // Every frame handled counts as one request, so the frames are numbered back from the count.
  const long first = counters.requests - static_cast<long>(handled.size()) + 1;
  for (std::size_t i = 0; i < handled.size(); ++i) {
    const Handled &h = handled[i];
    const long n = first + static_cast<long>(i);
    Trace("<-", h.request, h.malformed ? QStringLiteral("malformed") : h.meaning);
    Outgoing out;
    if (h.malformed || h.reply.isEmpty()) {
      out.what = h.malformed ? h.meaning : QStringLiteral("no reply");
    } else {
      const Decision decision = plan_.Decide(n);
      if (decision.fault != Fault::None || decision.delayMs > 0) ++counters.faults;
      out.bytes = plan_.Apply(decision.fault, h.reply);
      if (decision.fault == Fault::Drop || out.bytes.isEmpty()) {
        out.bytes.clear();
        out.what = QStringLiteral("drop (fault)");
      } else {
        out.what = DescribeReply(h.reply);
        if (decision.fault != Fault::None) {
          out.what += QStringLiteral(", %1 (fault)").arg(FaultName(decision.fault));
        }
        if (decision.delayMs > 0) {
          out.what += QStringLiteral(", delayed %1 ms (fault)").arg(decision.delayMs);
        }
        out.delayMs = ClampMs(static_cast<long long>(options_.line.turnaroundMs) +
                              options_.line.TransmissionMs(out.bytes.size()) + decision.delayMs);
      }
    }
    if (queue_.size() >= kMaxQueued) {
      Trace("->", {}, QStringLiteral("no reply: busy"));
      continue;
    }
    queue_.push_back(std::move(out));
  }
  SendNext();
}

void Server::SendNext() {
  if (replyTimer_.isActive() || queue_.empty()) return;
  replyTimer_.start(queue_.front().delayMs);
}

void Server::SendHead() {
  if (queue_.empty()) return;
  const Outgoing out = std::move(queue_.front());
  queue_.pop_front();
  if (out.bytes.isEmpty()) {
    Trace("->", {}, out.what);
  } else if (Write(out.bytes)) {
    ++controller_->counters().replies;
    Trace("->", out.bytes, out.what);
    if (sent_) sent_(out.bytes);
  } else {
    Trace("->", {}, QStringLiteral("no reply: nobody listening (") + out.what + QLatin1Char(')'));
  }
  SendNext();
}

bool Server::Write(const QByteArray &bytes) {
  if (ptyMaster_ >= 0) {
    if (ptyOut_.size() + bytes.size() > kMaxBacklog) return false;
    ptyOut_.append(bytes);
    FlushPty();
    return true;
  }
  if (tcp_) {
    if (client_ == nullptr || client_->bytesToWrite() > kMaxBacklog) return false;
    return client_->write(bytes) == bytes.size();
  }
  if (serial_) {
    if (!serial_->isOpen() || serial_->bytesToWrite() > kMaxBacklog) return false;
    return serial_->write(bytes) == bytes.size();
  }
  return true;  // no transport: driven directly, the reply goes to OnReply only
}

void Server::ResetLine() {
  const Counters counters = controller_->counters();
  controller_.emplace(memory_);
  controller_->counters() = counters;
  queue_.clear();
  replyTimer_.stop();
}

// --- Demo values ------------------------------------------------------------------------------

void Server::StartDemo(int intervalMs) {
  demoTicks_ = 0;
  for (std::uint32_t bit = 0; bit < 16; ++bit) memory_.SetValue(Area::M, bit, bit == 0 ? 1 : 0);
  demoTimer_.start(intervalMs);
}

void Server::DemoTick() {
  ++demoTicks_;
  memory_.SetValue(Area::D, 0, (memory_.Value(Area::D, 0) + 1) & 0xFFFF);
  const auto lit = static_cast<std::uint32_t>(demoTicks_ % 16);
  for (std::uint32_t bit = 0; bit < 16; ++bit) memory_.SetValue(Area::M, bit, bit == lit ? 1 : 0);
  const int tv = memory_.Value(Area::TV, 0);
  memory_.SetValue(Area::TV, 0, tv >= 999 ? 0 : tv + 1);
  if (demoTicks_ % 10 == 0) memory_.SetValue(Area::T, 0, memory_.Value(Area::T, 0) == 0 ? 1 : 0);
}

// --- Runtime commands -------------------------------------------------------------------------

void Server::ReadCommands(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;  // not open: no commands
  commandFd_ = fd;
  commandRead_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(commandRead_.get(), &QSocketNotifier::activated, commandRead_.get(),
                   [this] { ReadCommandInput(); });
}

void Server::ReadCommandInput() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::read(commandFd_, buffer.data(), buffer.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    // End of input (or an input that cannot be read): no more commands, the run goes on.
    commandRead_->setEnabled(false);
    commandLine_.append('\n');
  } else {
    commandLine_.append(buffer.data(), static_cast<int>(n));
  }
  for (int at = commandLine_.indexOf('\n'); at >= 0; at = commandLine_.indexOf('\n')) {
    const QString line = QString::fromUtf8(commandLine_.left(at)).trimmed();
    commandLine_.remove(0, at + 1);
    if (!line.isEmpty()) Print(stdout, Command(line));
  }
  if (commandLine_.size() > kMaxCommandLine) {
    commandLine_.clear();
    Print(stdout, QStringLiteral("command too long"));
  }
}

QString Server::Command(const QString &line) {
  const QString command = line.simplified();
  if (command == QLatin1String("stats")) return CountersText();
  if (command == QLatin1String("save")) {
    if (options_.saveFile.isEmpty()) return QStringLiteral("no file to save to (--save FILE)");
    if (const auto error = Save()) return *error;
    return QStringLiteral("saved ") + options_.saveFile;
  }
  if (command == QLatin1String("help")) {
    return QStringLiteral(
        "commands: drop P, corrupt P, truncate P, delay MS[:JITTER], pull, plug, clear, "
        "stats, save, help");
  }
  QString said;
  if (const auto error = ApplyCommand(command, plan_.settings(), said)) return *error;
  return said;
}

// --- The end of a run -------------------------------------------------------------------------

QString Server::CountersText() const {
  const Counters &c = counters();
  return QStringLiteral("requests %1, replies %2, malformed %3, faults %4")
      .arg(c.requests)
      .arg(c.replies)
      .arg(c.malformed)
      .arg(c.faults);
}

std::optional<QString> Server::Save() const {
  if (options_.saveFile.isEmpty()) return std::nullopt;
  QSaveFile file(options_.saveFile);
  const QByteArray presets = SavePresets(memory_);
  if (!file.open(QIODevice::WriteOnly) || file.write(presets) != presets.size() || !file.commit()) {
    return QStringLiteral("%1: %2").arg(options_.saveFile, file.errorString());
  }
  return std::nullopt;
}

int Server::Finish() {
  int status = 0;
  if (const auto error = Save()) {
    Print(stderr, QStringLiteral("vantrel-sim: ") + *error);
    status = 1;
  }
  if (!link_.isEmpty()) {
    const QByteArray at = QFile::encodeName(link_);
    struct stat st {};
    if (::lstat(at.constData(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(at.constData());
    link_.clear();
  }
  Print(stderr, QStringLiteral("vantrel-sim: ") + CountersText());
  return status;
}

// --- Traces -----------------------------------------------------------------------------------

void Server::Trace(const char *direction, const QByteArray &bytes, const QString &what) const {
  if (!options_.trace) return;
  QString line = QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(' ') +
                 QLatin1String(direction) + QLatin1Char(' ');
  if (!bytes.isEmpty()) {
    line += QString::fromLatin1(bytes.left(kTraceBytes).toHex(' ').toUpper());
    if (bytes.size() > kTraceBytes) line += QStringLiteral(" ... (%1 bytes)").arg(bytes.size());
    line += QStringLiteral("  ");
  }
  Print(stderr, line + what);
}

void Server::Event(const QString &what) const {
  if (!options_.trace) return;
  Print(stderr, QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) +
                    QStringLiteral(" -- ") + what);
}

// --- Process helpers --------------------------------------------------------------------------

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
  errno = saved;
}

}  // namespace

std::optional<QString> StopOnSignals(std::function<void()> stop) {
  QCoreApplication *app = QCoreApplication::instance();
  if (app == nullptr) return QStringLiteral("no application object");
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalPipe) != 0) {
    return QStringLiteral("socketpair: ") + SystemError(errno);
  }
  auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [stop = std::move(stop)] {
    std::array<char, 16> drain{};
    while (::read(signalPipe[1], drain.data(), drain.size()) > 0) {
    }
    stop();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A client or reader gone away shows as a write error, not as the end of the run.
  ::signal(SIGPIPE, SIG_IGN);
  return std::nullopt;
}

void OpenMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace vantrel::sim
