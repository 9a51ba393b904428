// The simulator's links and loop in process, on real descriptors: TCP on loopback with one
// client at a time, a pseudo-terminal with its symbolic link, a serial port (a pseudo-terminal's
// slave opened as one), the commands' input, pacing by the loop's wait, and the stop signals.
// The loop runs on a thread of its own; the test plays the client.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "sim/descriptors.h"
#include "sim/link.h"
#include "sim/serve_loop.h"
#include "sim/server.h"
#include "support/printers.h"
#include "support/sim_frames.h"

namespace vantrel::sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kWait{5000};  // for what should come at once, on a busy machine too

using testing_support::Hex;
using testing_support::kReadD0;
using testing_support::kReadD0Reply;
using testing_support::kWriteD10;

// --- The client's side ---------------------------------------------------------------------------

void SendAll(int fd, const QByteArray &bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += n;
  }
}

// Up to count bytes, as they come within the wait; fewer when the line closes or time is up.
QByteArray ReadBytes(int fd, int count, milliseconds wait = kWait) {
  QByteArray got;
  const Clock::time_point until = Clock::now() + wait;
  while (got.size() < count) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    std::array<char, 256> buffer{};
    const ssize_t n =
        ::read(fd, buffer.data(), std::min<size_t>(buffer.size(), count - got.size()));
    if (n <= 0) break;
    got.append(buffer.data(), static_cast<int>(n));
  }
  return got;
}

// Whether the other end closed the connection within the wait.
bool ClosedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(kWait.count())) <= 0) return false;
  char byte = 0;
  const ssize_t n = ::read(fd, &byte, 1);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

common::UniqueFd Connect(quint16 port) {
  common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr *>(&at), sizeof at), 0)
      << std::strerror(errno);
  return fd;
}

quint16 PortOf(const Link &link) {
  const QString where = link.Where();
  return static_cast<quint16>(where.mid(where.lastIndexOf(QLatin1Char(':')) + 1).toUInt());
}

// A terminal opened raw, as a host opens the simulator's pseudo-terminal.
common::UniqueFd OpenRaw(const QString &path) {
  common::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid()) << path.toStdString() << ": " << std::strerror(errno);
  termios raw{};
  if (fd.valid() && ::tcgetattr(fd.get(), &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(fd.get(), TCSANOW, &raw);
  }
  return fd;
}

// --- The server on its loop's thread -----------------------------------------------------------

class Served {
 public:
  Served(std::unique_ptr<Link> link, ServerOptions options, Memory &memory, FaultPlan &plan,
         int commandFd = -1, bool demo = false)
      : link_(std::move(link)) {
    ServerHooks hooks;
    hooks.answer = [this](const QString &line) { Add(answers_, line); };
    hooks.note = [this](const QString &line) { Add(notes_, line); };
    server_.emplace(memory, plan, std::move(options), link_.get(), std::move(hooks));
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stop_), 0);
    if (demo) server_->StartDemo();
    thread_ = std::thread([this, commandFd] {
      Serve(*server_, *link_, StopWhen{nullptr, stop_[1]}, commandFd);
    });
  }
  ~Served() {
    Stop();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  void Stop() {
    if (!thread_.joinable()) return;
    const char byte = 1;
    EXPECT_EQ(::write(stop_[0], &byte, 1), 1);
    thread_.join();
  }
  // After Stop: the server and link, no longer served.
  Server &server() { return *server_; }
  Link &link() { return *link_; }
  void DropLink() { link_.reset(); }

  // Waits until a line on the note output contains text.
  bool WaitForNote(const std::string &text) { return WaitFor(notes_, text); }
  bool WaitForAnswer(const std::string &text) { return WaitFor(answers_, text); }
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  std::vector<std::string> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  void Add(std::vector<std::string> &lines, const QString &line) {
    {
      std::lock_guard lock(mutex_);
      lines.push_back(line.toStdString());
    }
    changed_.notify_all();
  }
  bool WaitFor(std::vector<std::string> &lines, const std::string &text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] {
      for (const std::string &line : lines) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

  std::unique_ptr<Link> link_;
  std::optional<Server> server_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> answers_;
  std::vector<std::string> notes_;
};

ServerOptions Traced() {
  ServerOptions options;
  options.trace = true;
  return options;
}

class SimLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    memory_.SetWord(0, 0x1234);
  }

  std::unique_ptr<Link> Tcp() {
    QString error;
    std::unique_ptr<Link> link = OpenTcpLink({QHostAddress(QHostAddress::LocalHost), 0}, error);
    EXPECT_TRUE(link) << error.toStdString();
    return link;
  }

  QTemporaryDir dir_;
  Memory memory_;
  FaultPlan plan_;
};

// --- TCP -----------------------------------------------------------------------------------------

TEST_F(SimLinkTest, TcpServesOneClientAtATime) {
  std::unique_ptr<Link> link = Tcp();
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->Where().startsWith(QStringLiteral("tcp 127.0.0.1:")))
      << link->Where().toStdString();
  const quint16 port = PortOf(*link);
  ASSERT_NE(port, 0);
  Served served(std::move(link), Traced(), memory_, plan_);

  common::UniqueFd first = Connect(port);
  SendAll(first.get(), kReadD0);
  EXPECT_EQ(ReadBytes(first.get(), kReadD0Reply.size()), kReadD0Reply);

  // A client while the first is served is told so, in exactly these bytes, and closed: one
  // that waits, and one that sends a request at once (never answered, nor counted).
  for (const bool sends : {false, true}) {
    SCOPED_TRACE(sends ? "sends a request" : "waits");
    common::UniqueFd refused = Connect(port);
    if (sends) SendAll(refused.get(), kReadD0);
    EXPECT_EQ(ReadBytes(refused.get(), 64), QByteArray("busy\n"));
    EXPECT_TRUE(ClosedByPeer(refused.get()));
  }
  EXPECT_TRUE(served.WaitForNote("refused (busy): another client is served"));
  // The first is served on as before.
  SendAll(first.get(), kReadD0);
  EXPECT_EQ(ReadBytes(first.get(), kReadD0Reply.size()), kReadD0Reply);

  // The first leaves with half a write sent; the next starts with a fresh line, so the rest of
  // that write is no frame.
  SendAll(first.get(), kWriteD10.left(12));
  first.Reset();
  EXPECT_TRUE(served.WaitForNote(" gone"));
  common::UniqueFd next = Connect(port);
  EXPECT_TRUE(served.WaitForNote("connected"));
  SendAll(next.get(), kWriteD10.mid(12) + kReadD0);
  EXPECT_EQ(ReadBytes(next.get(), kReadD0Reply.size()), kReadD0Reply);
  EXPECT_EQ(ReadBytes(next.get(), 1, milliseconds(100)), QByteArray());

  served.Stop();
  EXPECT_EQ(served.server().CountersText(),
            QStringLiteral("requests 3, replies 3, malformed 0, faults 0"));
  EXPECT_EQ(memory_.Word(0x14), 0);
  // Trace lines of clients by how they end.
  const auto clients = [&](const char *ending) {
    int n = 0;
    for (const std::string &note : served.notes()) {
      if (note.find(" -- client 127.0.0.1:") != std::string::npos && note.ends_with(ending)) ++n;
    }
    return n;
  };
  EXPECT_EQ(clients(" connected"), 2) << testing::PrintToString(served.notes());
  EXPECT_EQ(clients(" refused (busy): another client is served"), 2)
      << testing::PrintToString(served.notes());
}

TEST_F(SimLinkTest, TcpAPortInUseCannotBeListenedOn) {
  std::unique_ptr<Link> first = Tcp();
  ASSERT_TRUE(first);
  const quint16 port = PortOf(*first);
  QString error;
  EXPECT_EQ(OpenTcpLink({QHostAddress(QHostAddress::LocalHost), port}, error), nullptr);
  EXPECT_EQ(
      error,
      QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(SystemError(EADDRINUSE)));
}

TEST_F(SimLinkTest, TcpOnIPv6Loopback) {
  QString error;
  std::unique_ptr<Link> link = OpenTcpLink({QHostAddress(QHostAddress::LocalHostIPv6), 0}, error);
  if (!link) GTEST_SKIP() << "no IPv6 loopback: " << error.toStdString();
  EXPECT_TRUE(link->Where().startsWith(QStringLiteral("tcp [::1]:")))
      << link->Where().toStdString();
}

TEST_F(SimLinkTest, TcpRepliesPacedByTheLoopsWait) {
  ServerOptions options;
  options.paced = true;
  options.line.baud = 9600;  // 10 ms for the reply
  options.turnaroundMs = 100;
  std::unique_ptr<Link> link = Tcp();
  ASSERT_TRUE(link);
  const quint16 port = PortOf(*link);
  Served served(std::move(link), options, memory_, plan_);
  common::UniqueFd client = Connect(port);
  const Clock::time_point sent = Clock::now();
  SendAll(client.get(), kReadD0);
  EXPECT_EQ(ReadBytes(client.get(), kReadD0Reply.size()), kReadD0Reply);
  EXPECT_GE(Clock::now() - sent, milliseconds(110));
}

// --- Pseudo-terminal -----------------------------------------------------------------------------

TEST_F(SimLinkTest, PtyServesThroughItsLinkAcrossReopens) {
  const QString at = dir_.filePath(QStringLiteral("plc"));
  QString error;
  std::unique_ptr<Link> link = OpenPtyLink(at, error);
  ASSERT_TRUE(link) << error.toStdString();
  const QString device = link->Where().mid(4);
  EXPECT_TRUE(link->Where().startsWith(QStringLiteral("pty /dev/pts/"))) << device.toStdString();
  EXPECT_EQ(QFileInfo(at).symLinkTarget(), device);
  Served served(std::move(link), ServerOptions{}, memory_, plan_);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    common::UniqueFd client = OpenRaw(at);
    ASSERT_TRUE(client.valid());
    SendAll(client.get(), kReadD0.left(5));
    SendAll(client.get(), kReadD0.mid(5));
    EXPECT_EQ(ReadBytes(client.get(), kReadD0Reply.size()), kReadD0Reply);
  }
  served.Stop();
  EXPECT_EQ(served.server().CountersText(),
            QStringLiteral("requests 2, replies 2, malformed 0, faults 0"));
  EXPECT_TRUE(served.notes().empty()) << testing::PrintToString(served.notes());
  served.DropLink();
  EXPECT_FALSE(QFileInfo(at).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(at));
}

TEST_F(SimLinkTest, PtyReplacesALinkButNotAFile) {
  const QString at = dir_.filePath(QStringLiteral("plc"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/old"), at));
  QString error;
  std::unique_ptr<Link> link = OpenPtyLink(at, error);
  ASSERT_TRUE(link) << error.toStdString();
  EXPECT_EQ(QFileInfo(at).symLinkTarget(), link->Where().mid(4));
  link.reset();
  EXPECT_FALSE(QFileInfo(at).isSymLink());

  QFile file(at);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_EQ(OpenPtyLink(at, error), nullptr);
  EXPECT_EQ(error, at + QStringLiteral(": exists and is not a symbolic link"));
  EXPECT_TRUE(QFileInfo(at).isFile());
}

TEST_F(SimLinkTest, PtyLinkInAMissingDirectoryFails) {
  const QString at = dir_.filePath(QStringLiteral("no/such/plc"));
  QString error;
  EXPECT_EQ(OpenPtyLink(at, error), nullptr);
  EXPECT_TRUE(error.startsWith(at + QStringLiteral(": "))) << error.toStdString();
}

TEST_F(SimLinkTest, PtyWithoutALink) {
  QString error;
  std::unique_ptr<Link> link = OpenPtyLink(QString(), error);
  ASSERT_TRUE(link) << error.toStdString();
  EXPECT_TRUE(QFileInfo::exists(link->Where().mid(4)));
}

// --- Serial port ---------------------------------------------------------------------------------

// A pseudo-terminal pair: the test holds the master; the simulator opens the slave as a serial
// port (eight data bits, no parity: what a pseudo-terminal keeps).
class SimSerialLinkTest : public SimLinkTest {
 protected:
  void SetUp() override {
    SimLinkTest::SetUp();
    master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master_.valid());
    ASSERT_EQ(::grantpt(master_.get()), 0);
    ASSERT_EQ(::unlockpt(master_.get()), 0);
    std::array<char, 128> name{};
    ASSERT_EQ(::ptsname_r(master_.get(), name.data(), name.size()), 0);
    slave_ = QString::fromLocal8Bit(name.data());
  }

  int argc_ = 1;
  char name_[16] = "sim_link_test";
  char *argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};  // QSerialPort's notifiers want one
  common::UniqueFd master_;
  QString slave_;
};

TEST_F(SimSerialLinkTest, ServesThePortsDescriptor) {
  common::SerialFormat line;
  line.baud = 19200;
  QString error;
  std::unique_ptr<Link> link = OpenSerialLink(slave_, line, error);
  ASSERT_TRUE(link) << error.toStdString();
  EXPECT_EQ(link->Where(), QStringLiteral("serial ") + slave_);
  Served served(std::move(link), ServerOptions{}, memory_, plan_);
  SendAll(master_.get(), kReadD0);
  EXPECT_EQ(ReadBytes(master_.get(), kReadD0Reply.size()), kReadD0Reply);
  SendAll(master_.get(), kReadD0);
  EXPECT_EQ(ReadBytes(master_.get(), kReadD0Reply.size()), kReadD0Reply);

  // The device goes away: said once, and the run goes on.
  master_.Reset();
  EXPECT_TRUE(served.WaitForNote("vantrel-sim: " + slave_.toStdString() + ": "));
  served.Stop();
  EXPECT_EQ(served.notes().size(), 1u) << testing::PrintToString(served.notes());
}

TEST_F(SimSerialLinkTest, ADeviceThatIsNotThereCannotBeOpened) {
  QString error;
  EXPECT_EQ(OpenSerialLink(QStringLiteral("/nonexistent/tty"), common::SerialFormat{}, error),
            nullptr);
  EXPECT_TRUE(error.startsWith(QStringLiteral("cannot open /nonexistent/tty: ")))
      << error.toStdString();
}

TEST_F(SimSerialLinkTest, AFormatThePortRefusesCannotBeOpened) {
  common::SerialFormat line;
  line.dataBits = 7;
  line.parity = common::Parity::Even;
  QString error;
  EXPECT_EQ(OpenSerialLink(slave_, line, error), nullptr);
  // The refused setting is named, with the device.
  EXPECT_TRUE(error.startsWith(QStringLiteral("cannot set data bits 7 on ") + slave_ +
                               QStringLiteral(": ")))
      << error.toStdString();
}

// --- The loop's other inputs ---------------------------------------------------------------------

TEST_F(SimLinkTest, CommandsAreReadUntilTheirEndAndServingGoesOn) {
  int pipe[2] = {-1, -1};
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  common::UniqueFd readEnd(pipe[0]);
  common::UniqueFd writeEnd(pipe[1]);
  std::unique_ptr<Link> link = Tcp();
  ASSERT_TRUE(link);
  const quint16 port = PortOf(*link);
  Served served(std::move(link), ServerOptions{}, memory_, plan_, readEnd.get());

  SendAll(writeEnd.get(), "drop 1\nsta");
  EXPECT_TRUE(served.WaitForAnswer("drop 1"));
  SendAll(writeEnd.get(), "ts\nplug");
  writeEnd.Reset();  // the last line has no newline: the end of input takes it
  EXPECT_TRUE(served.WaitForAnswer("cable plugged"));

  common::UniqueFd client = Connect(port);
  SendAll(client.get(), kReadD0);
  EXPECT_EQ(ReadBytes(client.get(), kReadD0Reply.size()), kReadD0Reply);
  served.Stop();
  EXPECT_EQ(served.answers(),
            (std::vector<std::string>{"drop 1", "requests 0, replies 0, malformed 0, faults 0",
                                      "cable plugged: replying again"}));
}

TEST_F(SimLinkTest, DemoValuesMoveWhileServing) {
  std::unique_ptr<Link> link = Tcp();
  ASSERT_TRUE(link);
  const quint16 port = PortOf(*link);
  memory_.SetWord(0, 0);
  const Clock::time_point started = Clock::now();
  Served served(std::move(link), ServerOptions{}, memory_, plan_, -1, /*demo=*/true);
  // Nothing comes in: the loop wakes for the steps by itself. A step a stalled loop missed is not
  // made up, so the reads go on until four steps were seen (one every 100 ms at most).
  std::this_thread::sleep_for(milliseconds(450));
  common::UniqueFd client = Connect(port);
  int d0 = 0;
  do {
    SendAll(client.get(), kReadD0);
    const QByteArray reply = ReadBytes(client.get(), kReadD0Reply.size());
    ASSERT_EQ(reply.size(), kReadD0Reply.size());
    // D0 low byte, as hex characters after ACK and '0'.
    d0 = reply.mid(2, 2).toInt(nullptr, 16);
    if (d0 < 4) std::this_thread::sleep_for(milliseconds(50));
  } while (d0 < 4 && Clock::now() - started < kWait);
  const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
  EXPECT_GE(d0, 4);
  EXPECT_LE(d0, elapsed / 100 + 1);
}

// The stop signals come to the process, as from kill(1) or a terminal, on whatever thread, and
// end the loop wherever it is: polling (TCP), blocked reading the line (a pseudo-terminal), or
// blocked writing a reply the client has no room for; also when they came before it began.
TEST(SimStopSignals, EndTheLoopWhereverItWaits) {
  enum class Moment { kBefore, kWaiting, kAfterAnExchange, kWritingToAFullLine };
  struct Case {
    const char *name;
    int signal;
    bool pty;
    Moment moment;
  };
  for (const Case &c : {
           Case{"SIGTERM before the loop, tcp", SIGTERM, false, Moment::kBefore},
           Case{"SIGTERM while polling, tcp", SIGTERM, false, Moment::kWaiting},
           Case{"SIGINT while polling, tcp", SIGINT, false, Moment::kWaiting},
           Case{"SIGTERM before the loop, pty", SIGTERM, true, Moment::kBefore},
           Case{"SIGTERM while reading, pty", SIGTERM, true, Moment::kWaiting},
           Case{"SIGINT reading after an exchange, pty", SIGINT, true, Moment::kAfterAnExchange},
           Case{"SIGTERM writing to a full line, pty", SIGTERM, true, Moment::kWritingToAFullLine},
       }) {
    SCOPED_TRACE(c.name);
    StopSignals stop;
    ASSERT_EQ(stop.Install(), std::nullopt);
    StopSignals second;
    EXPECT_TRUE(second.Install().has_value());
    EXPECT_FALSE(stop.Stopped());

    QString error;
    std::unique_ptr<Link> link =
        c.pty ? OpenPtyLink({}, error)
              : OpenTcpLink({QHostAddress(QHostAddress::LocalHost), 0}, error);
    ASSERT_TRUE(link) << error.toStdString();
    Memory memory;
    FaultPlan plan;
    Server server(memory, plan, ServerOptions{}, link.get(),
                  ServerHooks{{}, [](const QString &) {}, [](const QString &) {}});
    common::UniqueFd client;
    if (c.pty) {
      client = OpenRaw(link->Where().mid(4));
      ASSERT_TRUE(client.valid());
    }
    if (c.moment == Moment::kBefore) {
      ASSERT_EQ(::kill(::getpid(), c.signal), 0);
    }
    std::thread loop([&] { Serve(server, *link, StopWhen{&stop}, -1); });
    if (c.moment == Moment::kAfterAnExchange) {
      SendAll(client.get(), kReadD0);
      EXPECT_EQ(ReadBytes(client.get(), kReadD0Reply.size()).size(), kReadD0Reply.size());
    }
    if (c.moment == Moment::kWritingToAFullLine) {
      // Requests whose replies the client never reads, until the line takes no more: the
      // terminal holds some tens of KiB each way, so the loop's writes come to wait (and then
      // its reads, which is what stops the line taking requests).
      ASSERT_EQ(::fcntl(client.get(), F_SETFL, O_NONBLOCK), 0);
      QByteArray requests;
      for (int i = 0; i < 40000; ++i) requests.append(kReadD0);
      for (qsizetype sent = 0; sent < requests.size();) {
        const ssize_t n = ::write(client.get(), requests.constData() + sent,
                                  static_cast<size_t>(requests.size() - sent));
        if (n > 0) sent += n;
        pollfd room{client.get(), POLLOUT, 0};
        if (n < 0 && (errno != EAGAIN || ::poll(&room, 1, 200) != 1)) break;
      }
    }
    if (c.moment != Moment::kBefore) {
      EXPECT_EQ(::kill(::getpid(), c.signal), 0);
    }
    loop.join();  // a hang here is the failure
    EXPECT_TRUE(stop.Stopped());
    // SIGPIPE is ignored while the handlers are installed.
    struct sigaction pipe {};
    ::sigaction(SIGPIPE, nullptr, &pipe);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN);
  }
  // Given back as they were: the default action again.
  struct sigaction term {};
  ::sigaction(SIGTERM, nullptr, &term);
  EXPECT_EQ(term.sa_handler, SIG_DFL);
}

TEST(SimDescriptors, OutboxKeepsWhatTheDescriptorDoesNotTake) {
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  common::UniqueFd ours(pair[0]);
  common::UniqueFd theirs(pair[1]);
  Outbox out(true, 4 << 20);
  const QByteArray big(3 << 20, 'x');  // more than a socket buffer holds
  EXPECT_EQ(out.Write(ours.get(), big), Outbox::Result::Sent);
  EXPECT_TRUE(out.Waiting());
  EXPECT_EQ(out.Write(ours.get(), QByteArray(2 << 20, 'y')), Outbox::Result::Full);
  qsizetype received = 0;
  std::array<char, 65536> buffer{};
  while (out.Waiting() || received < big.size()) {
    ASSERT_EQ(out.Flush(ours.get()), Outbox::Result::Sent);
    const ssize_t n = ::read(theirs.get(), buffer.data(), buffer.size());
    if (n > 0) received += n;
  }
  EXPECT_EQ(received, big.size());
  theirs.Reset();
  EXPECT_EQ(out.Write(ours.get(), "z"), Outbox::Result::Failed);
  EXPECT_FALSE(out.Waiting());
}

}  // namespace
}  // namespace vantrel::sim
