// The host's links over real descriptors: TCP on loopback and a pseudo-terminal. A reply that
// comes in pieces is put together, a peer that goes away breaks the link, and a connection that
// is not accepted gives up by its deadline, or at once when the run is stopped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtSerialPort/QSerialPort>

#include <future>
#include <memory>
#include <thread>

#include "host/serial_device.h"
#include "host/transport.h"
#include "support/printers.h"

namespace vantrel::host {
namespace {

using namespace std::chrono_literals;

const QByteArray kRequest = "\x02rM0000000241\x03";
const QByteArray kReply =
    "\x06"
    "00000F0\x04";

// A socket on loopback, bound to a port of its own choosing; listening when asked.
class Socket {
 public:
  explicit Socket(int backlog = -1) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (backlog >= 0) {
      EXPECT_EQ(::listen(fd_, backlog), 0);
    }
  }
  ~Socket() { ::close(fd_); }
  int fd() const { return fd_; }
  int port() const { return port_; }

  // Connects another socket to this one, blocking; its descriptor.
  int ConnectTo() const {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    return client;
  }

 private:
  int fd_;
  int port_ = 0;
};

QByteArray ReadExactly(int fd, int size) {
  QByteArray got;
  char buffer[256];
  while (got.size() < size) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 10000) <= 0) break;
    const ssize_t n = ::read(fd, buffer, std::min<size_t>(sizeof buffer, size - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<int>(n));
  }
  return got;
}

void WriteAll(int fd, const QByteArray &bytes) {
  ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
}

TEST(PollTcp, AReplyInPiecesIsPutTogether) {
  Socket listener(1);
  QString error;
  const auto line = OpenTcp(QStringLiteral("127.0.0.1"), listener.port(), error);
  ASSERT_NE(line, nullptr) << error.toStdString();
  const int peer = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::thread controller([&] {
    EXPECT_EQ(ReadExactly(peer, static_cast<int>(kRequest.size())), kRequest);
    WriteAll(peer, kReply.left(3));
    std::this_thread::sleep_for(20ms);  // the rest in another segment
    WriteAll(peer, kReply.mid(3));
  });
  ASSERT_TRUE(line->Send(kRequest));
  EXPECT_EQ(line->Collect(static_cast<int>(kReply.size()), 10s), kReply);
  controller.join();
  EXPECT_FALSE(line->Broken());
  ::close(peer);
}

TEST(PollTcp, APeerThatGoesAwayBreaksTheLine) {
  Socket listener(1);
  QString error;
  const auto line = OpenTcp(QStringLiteral("127.0.0.1"), listener.port(), error);
  ASSERT_NE(line, nullptr) << error.toStdString();
  const int peer = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(peer, 0);
  WriteAll(peer, kReply.left(4));
  ::close(peer);
  EXPECT_EQ(line->Collect(static_cast<int>(kReply.size()), 10s), kReply.left(4));
  EXPECT_TRUE(line->Broken());
}

// One buffer collects reply after reply, as the polling loop collects them: each comes out
// whole and alone, however it came and whatever the buffer held before.
TEST(PollTcp, RepliesCollectedIntoOneBufferStayApart) {
  Socket listener(1);
  QString error;
  const auto line = OpenTcp(QStringLiteral("127.0.0.1"), listener.port(), error);
  ASSERT_NE(line, nullptr) << error.toStdString();
  const int peer = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(peer, 0);
  const QByteArray longer = kReply + kReply;
  QByteArray reply;
  struct Case {
    QByteArray sent;
    int expected;
    QByteArray collected;
  };
  for (const Case &c : {
           Case{longer, static_cast<int>(longer.size()), longer},
           Case{kReply, static_cast<int>(kReply.size()), kReply},  // shorter than what it held
           Case{kReply + kRequest, static_cast<int>(kReply.size()), kReply},  // more follows
           Case{QByteArray(), static_cast<int>(kRequest.size()), kRequest},   // ... and is next
           Case{kReply, -1, kReply},  // of unknown length: until the line is quiet
       }) {
    std::thread controller([&] {
      if (c.expected < 0) return WriteAll(peer, c.sent);  // the quiet after it ends it
      WriteAll(peer, c.sent.left(2));
      std::this_thread::sleep_for(20ms);  // the rest in another segment
      WriteAll(peer, c.sent.mid(2));
    });
    line->CollectInto(reply, c.expected, 10s);
    controller.join();
    EXPECT_EQ(reply, c.collected) << c.expected;
  }
  EXPECT_FALSE(line->Broken());
  ::close(peer);
}

// A controller that says nothing: the reply timeout ends the wait, with nothing, on a line that
// stays up; a reply cut short by it is what came.
TEST(PollTcp, ASilentPeerIsWaitedForTheTimeout) {
  Socket listener(1);
  QString error;
  const auto line = OpenTcp(QStringLiteral("127.0.0.1"), listener.port(), error);
  ASSERT_NE(line, nullptr) << error.toStdString();
  const int peer = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(peer, 0);
  for (const QByteArray &part : {QByteArray(), kReply.left(3)}) {
    WriteAll(peer, part);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(line->Collect(static_cast<int>(kReply.size()), 1000ms), part);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_FALSE(line->Broken());
  }
  // The line is still in step: the next request and reply go through.
  ASSERT_TRUE(line->Send(kRequest));
  EXPECT_EQ(ReadExactly(peer, static_cast<int>(kRequest.size())), kRequest);
  WriteAll(peer, kReply);
  EXPECT_EQ(line->Collect(static_cast<int>(kReply.size()), 10s), kReply);
  ::close(peer);
}

TEST(PollTcp, ARefusedConnectionSaysSo) {
  const Socket notListening;  // holds the port, so that nothing else answers on it
  QString error;
  EXPECT_EQ(OpenTcp(QStringLiteral("127.0.0.1"), notListening.port(), error), nullptr);
  EXPECT_EQ(error, QStringLiteral("cannot connect to 127.0.0.1:%1: Connection refused")
                       .arg(notListening.port()));
}

// A server that serves one client at a time tells a second one "busy" and closes it: that is a
// refusal, said as such, not just a line that breaks at its first request.
TEST(PollTcp, ABusyServerRefusesTheLine) {
  Socket listener(1);
  QString error;
  const auto line = OpenTcp(QStringLiteral("127.0.0.1"), listener.port(), error);
  ASSERT_NE(line, nullptr) << error.toStdString();
  const int peer = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(peer, 0);
  WriteAll(peer, QByteArray("busy\n"));
  ::close(peer);
  ASSERT_TRUE(line->Send(kRequest));
  EXPECT_EQ(line->Collect(static_cast<int>(kReply.size()), 10s), QByteArray("busy\n"));
  EXPECT_TRUE(line->Broken());
  EXPECT_EQ(line->Refusal(), QStringLiteral("busy: it serves another client"));
}

// A listener whose queue is full takes no more connections: new ones wait unanswered, as for a
// device server that is switched off.
class PollTcpUnanswered : public testing::Test {
 protected:
  void SetUp() override { filler_ = listener_.ConnectTo(); }
  void TearDown() override { ::close(filler_); }
  Socket listener_{0};
  int filler_ = -1;
};

TEST_F(PollTcpUnanswered, AConnectionGivesUpByItsDeadline) {
  QString error;
  EXPECT_EQ(OpenTcp(QStringLiteral("127.0.0.1"), listener_.port(), error, 1000ms), nullptr);
  EXPECT_EQ(error,
            QStringLiteral("cannot connect to 127.0.0.1:%1: timed out").arg(listener_.port()));
}

TEST_F(PollTcpUnanswered, AConnectionGivesUpWhenTheRunIsStopped) {
  std::atomic<bool> stop{false};
  std::thread stopper([&] { stop.store(true); });
  QString error;
  // A day to connect: only the stop ends it.
  EXPECT_EQ(OpenTcp(QStringLiteral("127.0.0.1"), listener_.port(), error, 24h, &stop), nullptr);
  stopper.join();
  EXPECT_EQ(error, QStringLiteral("cannot connect to 127.0.0.1:%1: stopped").arg(listener_.port()));
}

// ---------------------------------------------------------------------------------------------

class PollPty : public testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    device_ = QString::fromUtf8(::ptsname(master_));
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
  }
  int master_ = -1;
  QString device_;
};

TEST_F(PollPty, RequestsAndRepliesCrossTheTerminalUnchanged) {
  QString error;
  const auto line = OpenDevice(device_, common::SerialFormat{}, error);
  ASSERT_NE(line, nullptr) << error.toStdString();
  // Bytes a terminal would change in cooked mode: carriage return, line feed, ^C, ^D.
  const QByteArray request = kRequest + QByteArray("\r\n\x03\x04", 4);
  ASSERT_TRUE(line->Send(request));
  EXPECT_EQ(ReadExactly(master_, static_cast<int>(request.size())), request);
  const QByteArray reply = kReply + QByteArray("\r\n\x11\x13", 4);
  WriteAll(master_, reply);
  EXPECT_EQ(line->Collect(static_cast<int>(reply.size()), 10s), reply);
  EXPECT_FALSE(line->Broken());
}

TEST_F(PollPty, WhatWaitsOnTheLineIsFlushed) {
  QString error;
  const auto line = OpenDevice(device_, common::SerialFormat{}, error);
  ASSERT_NE(line, nullptr) << error.toStdString();
  WriteAll(master_, QByteArray("stale"));
  ASSERT_EQ(line->Collect(1, 10s), QByteArray("s"));  // it has come
  line->Flush();
  WriteAll(master_, kReply);
  EXPECT_EQ(line->Collect(static_cast<int>(kReply.size()), 10s), kReply);
}

TEST_F(PollPty, RepliesCollectedIntoOneBufferStayApart) {
  QString error;
  const auto line = OpenDevice(device_, common::SerialFormat{}, error);
  ASSERT_NE(line, nullptr) << error.toStdString();
  QByteArray reply;
  WriteAll(master_, kReply + kReply);
  line->CollectInto(reply, static_cast<int>(kReply.size() * 2), 10s);
  EXPECT_EQ(reply, kReply + kReply);
  WriteAll(master_, kRequest);
  line->CollectInto(reply, static_cast<int>(kRequest.size()), 10s);
  EXPECT_EQ(reply, kRequest);
  WriteAll(master_, QByteArray("late"));
  line->CollectInto(reply, static_cast<int>(kReply.size()), 1000ms);  // times out with the part
  EXPECT_EQ(reply, QByteArray("late"));
  EXPECT_FALSE(line->Broken());
}

// Replies are read with the terminal's own timer, in tenths of a second, and the rest of a
// timeout by a wait: a silent controller is waited for the whole timeout (a timer of whole
// tenths, or less than one), and a reply in pieces with a pause between them is put together.
TEST_F(PollPty, TheTimeoutHoldsAndPiecesArePutTogether) {
  QString error;
  const auto line = OpenDevice(device_, common::SerialFormat{}, error);
  ASSERT_NE(line, nullptr) << error.toStdString();
  QByteArray reply;
  for (const std::chrono::milliseconds timeout : {1000ms, 250ms, 60ms}) {
    SCOPED_TRACE(timeout.count());
    const auto start = std::chrono::steady_clock::now();
    line->CollectInto(reply, static_cast<int>(kReply.size()), timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
    EXPECT_EQ(reply, QByteArray());
    EXPECT_FALSE(line->Broken());
  }
  std::thread controller([&] {
    WriteAll(master_, kReply.left(2));
    std::this_thread::sleep_for(150ms);  // a pause longer than the terminal's tenth
    WriteAll(master_, kReply.mid(2));
  });
  line->CollectInto(reply, static_cast<int>(kReply.size()), 10s);
  controller.join();
  EXPECT_EQ(reply, kReply);
  EXPECT_FALSE(line->Broken());
}

TEST_F(PollPty, AVanishedDeviceBreaksTheLine) {
  QString error;
  const auto line = OpenDevice(device_, common::SerialFormat{}, error);
  ASSERT_NE(line, nullptr) << error.toStdString();
  ::close(master_);
  master_ = -1;
  EXPECT_EQ(line->Collect(static_cast<int>(kReply.size()), 10s), QByteArray());
  EXPECT_TRUE(line->Broken());
}

// ---------------------------------------------------------------------------------------------
// A real line's timing, on both kinds of link: a reply in pieces is read on while the gaps stay
// inside the inter-character time, a reply that stops short ends when the line goes quiet (not
// at its timeout), and after a timeout the line is drained until it has been quiet.

enum class LinkKind { Tcp, Pty };

class PollLineTiming : public testing::TestWithParam<LinkKind> {
 protected:
  void SetUp() override {
    QString error;
    if (GetParam() == LinkKind::Tcp) {
      listener_ = std::make_unique<Socket>(1);
      line_ = OpenTcp(QStringLiteral("127.0.0.1"), listener_->port(), error);
      ASSERT_NE(line_, nullptr) << error.toStdString();
      peer_ = ::accept(listener_->fd(), nullptr, nullptr);
    } else {
      peer_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(peer_, 0);
      ASSERT_EQ(::grantpt(peer_), 0);
      ASSERT_EQ(::unlockpt(peer_), 0);
      line_ = OpenDevice(QString::fromUtf8(::ptsname(peer_)), common::SerialFormat{}, error);
      ASSERT_NE(line_, nullptr) << error.toStdString();
    }
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    line_.reset();
    if (peer_ >= 0) ::close(peer_);
  }

  std::unique_ptr<Socket> listener_;
  std::unique_ptr<Transport> line_;
  int peer_ = -1;
};

TEST_P(PollLineTiming, PiecesInsideTheQuietTimeArePutTogether) {
  std::thread controller([&] {
    for (int i = 0; i < 3; ++i) {
      WriteAll(peer_, kReply.mid(i * 3, 3));
      std::this_thread::sleep_for(5ms);  // a USB adapter's chunks
    }
  });
  QByteArray reply;
  // A quiet time far longer than the gaps, as a stall of a busy machine can stretch one: the
  // reply ends by its length, not by the quiet time.
  line_->CollectMore(reply, static_cast<int>(kReply.size()), 10s, 5s);
  controller.join();
  EXPECT_EQ(reply, kReply);
  EXPECT_FALSE(line_->Broken());
}

TEST_P(PollLineTiming, AReplyThatStopsShortEndsWhenTheLineIsQuiet) {
  std::promise<void> collected;
  std::future<void> done = collected.get_future();
  std::thread controller([&] {
    WriteAll(peer_, kReply.left(4));
    // The rest never comes while the host waits: collecting must end without it, well inside
    // the reply's 30 s timeout.
    EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
  });
  QByteArray reply;
  line_->CollectMore(reply, static_cast<int>(kReply.size()), 30s, 100ms);
  collected.set_value();
  controller.join();
  EXPECT_EQ(reply, kReply.left(4));
  EXPECT_FALSE(line_->Broken());
}

TEST_P(PollLineTiming, MoreIsAppendedToWhatCame) {
  QByteArray reply = "\x7F\x7F";  // noise taken before
  WriteAll(peer_, kReply);
  line_->CollectMore(reply, static_cast<int>(kReply.size()), 10s, 100ms);
  EXPECT_EQ(reply, QByteArray("\x7F\x7F") + kReply);
}

TEST_P(PollLineTiming, ReadableOnceSomethingHasComeOrTheLinkEnded) {
  EXPECT_FALSE(line_->Readable());
  WriteAll(peer_, kReply);
  // A terminal hands written bytes on a moment later.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!line_->Readable() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(line_->Readable());
  // Looking took nothing away.
  QByteArray reply;
  line_->CollectMore(reply, static_cast<int>(kReply.size()), 10s, 100ms);
  EXPECT_EQ(reply, kReply);
  EXPECT_FALSE(line_->Readable());
  // A link that has ended is readable too: the read that follows finds the end.
  ::close(peer_);
  peer_ = -1;
  EXPECT_TRUE(line_->Readable());
}

TEST_P(PollLineTiming, SettlingDropsALateReplyThatKeepsComing) {
  std::promise<void> settled;
  std::future<void> done = settled.get_future();
  std::thread controller([&] {
    // The late reply in pieces, each gap inside the settle time.
    for (int i = 0; i < 3; ++i) {
      WriteAll(peer_, kReply.mid(i * 3, 3));
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    WriteAll(peer_, kReply);  // the next reply, after the drain
  });
  EXPECT_EQ(line_->Settle(1000ms, 10s), kReply.size());
  settled.set_value();
  EXPECT_EQ(line_->Collect(static_cast<int>(kReply.size()), 10s), kReply);
  controller.join();
  EXPECT_FALSE(line_->Broken());
}

// A line that never goes quiet is not waited out: settling ends by its bound.
TEST_P(PollLineTiming, SettlingABabblingLineEndsByItsBound) {
  std::atomic<bool> over{false};
  WriteAll(peer_, QByteArray("\x7F"));  // babbling already, however late the thread starts
  std::thread babbler([&] {
    while (!over.load()) {
      WriteAll(peer_, QByteArray("\x7F"));
      std::this_thread::sleep_for(10ms);
    }
  });
  EXPECT_GT(line_->Settle(1000ms, 300ms), 0);
  over.store(true);
  babbler.join();
}

INSTANTIATE_TEST_SUITE_P(Links, PollLineTiming, testing::Values(LinkKind::Tcp, LinkKind::Pty),
                         [](const testing::TestParamInfo<LinkKind> &test) {
                           return std::string(test.param == LinkKind::Tcp ? "tcp" : "pty");
                         });

TEST(PollDevice, AMissingDeviceCannotBeOpened) {
  QString error;
  EXPECT_EQ(OpenDevice(QStringLiteral("/nonexistent/tty"), common::SerialFormat{}, error), nullptr);
  EXPECT_TRUE(error.startsWith(QStringLiteral("cannot open /nonexistent/tty: ")))
      << error.toStdString();
}

// ---------------------------------------------------------------------------------------------
// A port held by another program: the lock file says who holds it.

// This process's name as the system gives it, as the messages name it.
QString OwnName() {
  QFile comm(QStringLiteral("/proc/self/comm"));
  if (!comm.open(QIODevice::ReadOnly)) return {};
  return QString::fromLatin1(comm.readAll().trimmed());
}

// A PID that no process has: a child's, once it has been waited for.
qint64 GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

enum class LockForm { Ascii, QtLines, Binary, Text, Long, Link, Directory };

struct LockCase {
  const char *name;
  LockForm form;
  bool gone;        // the PID is of no process
  bool byLinkName;  // the port is opened through a link named ttyUSB9, and locked by that name
  bool found;       // a message is expected
};

class PollPortLock : public PollPty, public testing::WithParamInterface<LockCase> {};

TEST_P(PollPortLock, TheLockFileSaysWhoHoldsThePort) {
  const LockCase &c = GetParam();
  QTemporaryDir locks;
  ASSERT_TRUE(locks.isValid());
  QString path = device_;
  QString name = QStringLiteral("LCK..") + device_.mid(5).replace(QLatin1Char('/'), '_');
  if (c.byLinkName) {
    path = locks.filePath(QStringLiteral("ttyUSB9"));
    ASSERT_TRUE(QFile::link(device_, path));
    name = QStringLiteral("LCK..ttyUSB9");
  }
  const QString file = locks.filePath(name);
  const qint64 pid = c.gone ? GonePid() : ::getpid();
  QByteArray contents;
  switch (c.form) {
    case LockForm::Ascii:
      contents = QByteArray::number(pid).rightJustified(10, ' ') + '\n';
      break;
    case LockForm::QtLines:
      contents = QByteArray::number(pid) + "\nminicom\nbench\n";
      break;
    case LockForm::Binary: {
      const std::int32_t binary = static_cast<std::int32_t>(pid);
      contents = QByteArray(reinterpret_cast<const char *>(&binary), sizeof binary);
      break;
    }
    case LockForm::Text:
      contents = "in use\n";
      break;
    case LockForm::Long:  // the PID past what is read
      contents = QByteArray(4096, ' ') + QByteArray::number(pid) + '\n';
      break;
    case LockForm::Link:
    case LockForm::Directory:
      break;
  }
  if (c.form == LockForm::Link) {
    const QString target = locks.filePath(QStringLiteral("target"));
    QFile out(target);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::number(pid) + '\n');
    out.close();
    ASSERT_TRUE(QFile::link(target, file));
  } else if (c.form == LockForm::Directory) {
    ASSERT_TRUE(QDir().mkdir(file));
  } else {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(contents);
  }
  const std::optional<QString> said =
      PortInUse(path, {locks.filePath(QStringLiteral("none")), locks.path()});
  if (!c.found) {
    EXPECT_EQ(said, std::nullopt) << said->toStdString();
    return;
  }
  ASSERT_TRUE(said.has_value());
  if (c.gone) {
    EXPECT_EQ(*said, QStringLiteral("the port is locked: %1 names process %2, which is not "
                                    "running (remove the file if no program uses the port)")
                         .arg(file)
                         .arg(pid));
  } else {
    EXPECT_EQ(*said, QStringLiteral("the port is in use: process %1 (%2) holds it, as %3 says; "
                                    "end that program or use another port (more rights would "
                                    "not help)")
                         .arg(pid)
                         .arg(OwnName(), file));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, PollPortLock,
    testing::Values(LockCase{"Ascii", LockForm::Ascii, false, false, true},
                    LockCase{"QtLines", LockForm::QtLines, false, false, true},
                    LockCase{"Binary", LockForm::Binary, false, false, true},
                    LockCase{"ByTheLinksName", LockForm::Ascii, false, true, true},
                    LockCase{"ProcessGone", LockForm::Ascii, true, false, true},
                    LockCase{"BinaryProcessGone", LockForm::Binary, true, false, true},
                    LockCase{"NoPid", LockForm::Text, false, false, false},
                    LockCase{"PidPastTheBound", LockForm::Long, false, false, false},
                    LockCase{"ALinkIsNotFollowed", LockForm::Link, false, false, false},
                    LockCase{"ADirectory", LockForm::Directory, false, false, false}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(PollPty, NoLockFileSaysNothing) {
  QTemporaryDir locks;
  ASSERT_TRUE(locks.isValid());
  EXPECT_EQ(PortInUse(device_, {locks.path()}), std::nullopt);
}

// Qt's serial port locks the port it opens: a second open of it is told who holds it.
TEST_F(PollPty, APortHeldOpenIsInUse) {
  QSerialPort first(device_);
  ASSERT_TRUE(first.open(QIODevice::ReadWrite)) << first.errorString().toStdString();
  QString error;
  const auto second = OpenDevice(device_, common::SerialFormat{}, error);
  if (second != nullptr) GTEST_SKIP() << "Qt did not lock the port";
  const QString prefix =
      QStringLiteral("cannot open %1: the port is in use: process %2 (%3) holds it")
          .arg(device_)
          .arg(::getpid())
          .arg(OwnName());
  EXPECT_TRUE(error.startsWith(prefix)) << error.toStdString();
}

}  // namespace
}  // namespace vantrel::host
