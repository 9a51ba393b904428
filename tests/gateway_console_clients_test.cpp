// The console's server under slow and greedy clients: clients that trickle their requests, or
// hold connections open and quiet, more of them than the server has threads, leave it answering
// others; each is closed once its request's time is up, however steadily it trickles; and one
// client address holds no more than its bound of connections. Also where a request ends in the
// bytes read, as the server judges it before parsing.
#include <gtest/gtest.h>

#include <QtCore/QDateTime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "gateway/web/console_model.h"
#include "gateway/web/request_frame.h"
#include "gateway/web/web_console.h"
#include "host/output.h"
#include "support/memory_stream.h"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;
using Fd = common::UniqueFd;
using Clock = std::chrono::steady_clock;

// A wait that ends only if something is stuck: what is waited for comes within a second.
constexpr auto kWait = 10s;

// A connection to the console on 127.0.0.1 from the loopback address from ("127.0.0.3"): the
// server tells clients apart by it.
Fd ConnectFrom(const char *from, int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd.valid() ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0) {
    ADD_FAILURE() << "cannot connect from " << from << ": " << std::strerror(errno);
    return Fd();
  }
  return fd;
}

bool Send(int fd, const std::string &text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// What the server sends until it closes the connection (reset counts as closed); nothing if it
// is still open at the deadline.
std::optional<std::string> UntilClosed(int fd, Clock::time_point deadline) {
  std::string got;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fds{fd, POLLIN, 0};
    if (left.count() <= 0) return std::nullopt;
    const int ready = ::poll(&fds, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads until the answer's head and its Content-Length of body are in.
std::optional<std::string> OneAnswer(int fd, Clock::time_point deadline) {
  std::string got;
  for (;;) {
    const std::size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      const RequestFrame frame = FrameRequest(got, 1 << 20);
      if (got.size() >= frame.whole) return got;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fds{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fds, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// Still open: nothing to read and not closed, at once.
bool StillOpen(int fd) {
  pollfd fds{fd, POLLIN, 0};
  return ::poll(&fds, 1, 0) == 0;
}

const std::string kLine = "GET /api/line HTTP/1.1\r\nHost: 127.0.0.1\r\n";

class GatewayConsoleClients : public testing::Test {
 protected:
  void Start(ConnectionLimits limits) {
    ConsoleHooks hooks;
    hooks.status = [](bool) { return QByteArray("{\"state\": \"up\"}"); };
    WebSettings settings;
    settings.port = 0;
    settings.limits = limits;
    console_ = std::make_unique<WebConsole>(settings, model_, tags_, hooks, output_);
    QString error;
    ASSERT_TRUE(console_->Start(error)) << error.toStdString();
  }
  void TearDown() override { console_.reset(); }

  ConsoleModel model_{{ConsoleTagInfo{QStringLiteral("speed"), QStringLiteral("D100"),
                                      QStringLiteral("uint16"), 1, false}},
                      std::chrono::hours(1)};
  std::vector<PublishedTag> tags_;
  testing_support::MemoryStream out_, err_;
  host::Output output_{out_.file(), err_.file()};
  std::unique_ptr<WebConsole> console_;
};

// Sends text on each connection every 200 ms while it lives.
class Trickler {
 public:
  Trickler(std::vector<int> fds, std::string text)
      : thread_([this, fds = std::move(fds), text = std::move(text)] {
          while (going_.load()) {
            for (const int fd : fds) Send(fd, text);
            std::this_thread::sleep_for(200ms);
          }
        }) {}
  ~Trickler() {
    going_.store(false);
    thread_.join();
  }
  Trickler(const Trickler &) = delete;
  Trickler &operator=(const Trickler &) = delete;

 private:
  std::atomic<bool> going_{true};
  std::thread thread_;
};

// From each of five addresses: connections that send a header line every 200 ms and never end
// their heads, connections kept alive after an answer and quiet since, and more than the
// address's bound. Together they are more than the server's threads. A client from another
// address is answered all the same, while they are still open; the connections beyond each
// address's bound are closed at once.
TEST_F(GatewayConsoleClients, SlowAndQuietClientsLeaveTheConsoleAnsweringOthers) {
  ConnectionLimits limits;
  limits.idle = limits.head = 120s;  // they stay for the test, however long it takes
  Start(limits);
  const int port = console_->port();
  const char *const froms[] = {"127.0.0.1", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
  constexpr int kTrickling = 8;
  constexpr int kQuiet = 8;  // with the trickling ones, the bound of an address (16)
  constexpr int kBeyond = 4;
  std::vector<int> trickling;
  std::vector<Fd> held, beyond;
  for (const char *from : froms) {
    SCOPED_TRACE(from);
    for (int i = 0; i < kTrickling; ++i) {
      held.push_back(ConnectFrom(from, port));
      ASSERT_TRUE(Send(held.back().get(), kLine));
      trickling.push_back(held.back().get());
    }
    for (int i = 0; i < kQuiet; ++i) {
      held.push_back(ConnectFrom(from, port));
      ASSERT_TRUE(Send(held.back().get(), kLine + "\r\n"));
      const std::optional<std::string> answer = OneAnswer(held.back().get(), Clock::now() + kWait);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->substr(0, 12), "HTTP/1.1 200");
    }
    for (int i = 0; i < kBeyond; ++i) beyond.push_back(ConnectFrom(from, port));
  }
  const Trickler trickler(trickling, "X-Slowly: 1\r\n");

  for (const Fd &fd : beyond) {
    const std::optional<std::string> said = UntilClosed(fd.get(), Clock::now() + kWait);
    ASSERT_TRUE(said.has_value()) << "a connection beyond the bound is still open";
    EXPECT_EQ(said->substr(0, 12), "HTTP/1.1 503") << *said;
  }

  const Fd other = ConnectFrom("127.0.0.2", port);
  ASSERT_TRUE(Send(other.get(), kLine + "Connection: close\r\n\r\n"));
  const std::optional<std::string> answer = OneAnswer(other.get(), Clock::now() + kWait);
  ASSERT_TRUE(answer.has_value()) << "no answer while the slow clients hold their connections";
  EXPECT_EQ(answer->substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(answer->find("{\"state\": \"up\"}"), std::string::npos);

  for (const Fd &fd : held) EXPECT_TRUE(StillOpen(fd.get())) << "closed before its time";
  output_.Flush();
  EXPECT_TRUE(err_.Text().contains(
      QStringLiteral("web: connections from 127.0.0.3 refused: 16 are open from it")))
      << err_.Text().toStdString();
}

// However steadily a client sends, its request's head, or its body, has its time as a whole;
// then the connection is closed with 408. A connection kept alive and quiet is closed after
// the idle time, without a word.
TEST_F(GatewayConsoleClients, EachIsClosedWhenItsRequestsTimeIsUp) {
  ConnectionLimits limits;
  limits.idle = 1s;
  limits.head = 1s;
  limits.body = 1s;
  Start(limits);
  struct Case {
    const char *name;
    std::string first;    // sent at once
    std::string trickle;  // then again every 100 ms, until closed
    bool answered;        // an answer before the wait (200), kept alive
    const char *said;     // how what the server says at the end starts
  };
  const Case cases[] = {
      {"a head a line at a time", kLine, "X-Slowly: 1\r\n", false, "HTTP/1.1 408"},
      {"a body a byte at a time",
       "POST /api/tags/speed HTTP/1.1\r\nHost: 127.0.0.1\r\n"
       "Content-Length: 1000\r\n\r\n",
       "1", false, "HTTP/1.1 408"},
      {"kept alive and quiet", kLine + "\r\n", "", true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point from = Clock::now();  // before the server starts the clock
    const Fd fd = ConnectFrom("127.0.0.1", console_->port());
    ASSERT_TRUE(Send(fd.get(), c.first));
    if (c.answered) {
      const std::optional<std::string> answer = OneAnswer(fd.get(), Clock::now() + kWait);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->substr(0, 12), "HTTP/1.1 200");
    }
    std::atomic<bool> closed{false};
    std::thread trickler([&] {
      while (!c.trickle.empty() && !closed.load() && Send(fd.get(), c.trickle)) {
        std::this_thread::sleep_for(100ms);
      }
    });
    const std::optional<std::string> said = UntilClosed(fd.get(), Clock::now() + kWait);
    closed.store(true);
    trickler.join();
    ASSERT_TRUE(said.has_value()) << "still open " << kWait.count() << " s on";
    EXPECT_GE(Clock::now() - from, 1s) << "closed before its time";
    EXPECT_EQ(said->substr(0, std::strlen(c.said)), c.said) << *said;
    if (*c.said != '\0') {
      const std::string body = R"({"result": "failed: the request did not come in time"})";
      EXPECT_NE(said->find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
                std::string::npos)
          << *said;
      EXPECT_EQ(said->substr(said->size() - std::min(said->size(), body.size())), body);
    }
  }
}

// Where a request ends, as the server judges it before the parser sees it: its head, then the
// body its one length gives, within the bound; a length it cannot go by leaves the request at its
// head and the connection good for nothing after it.
TEST(GatewayConsoleRequestFrame, TheHeadThenTheBodyItsLengthGives) {
  struct Case {
    const char *name;
    std::string bytes;
    RequestFrame frame;
  };
  const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\n";
  const Case cases[] = {
      {"a head not ended", head, {0, 0, true}},
      {"no body", "GET / HTTP/1.1\r\n\r\n", {18, 18, true}},
      {"bare line ends", "GET / HTTP/1.1\nHost: h\n\nrest", {24, 24, true}},
      {"a length", head + "Content-Length: 4\r\n\r\n12", {48, 52, true}},
      {"a length in capitals, spaced", head + "CONTENT-LENGTH:   4 \r\n\r\n", {51, 55, true}},
      {"the longest body", head + "Content-Length: 10\r\n\r\n", {49, 59, true}},
      {"beyond the bound", head + "Content-Length: 11\r\n\r\n", {49, 49, false}},
      {"a length of no number", head + "Content-Length: 4x\r\n\r\n", {49, 49, false}},
      {"a negative length", head + "Content-Length: -4\r\n\r\n", {49, 49, false}},
      {"an empty length", head + "Content-Length:\r\n\r\n", {46, 46, false}},
      {"two lengths", head + "Content-Length: 4\r\nContent-Length: 4\r\n\r\n", {67, 67, false}},
      {"a length past every number",
       head + "Content-Length: 99999999999999999999999\r\n\r\n",
       {70, 70, false}},
      {"in chunks", head + "Transfer-Encoding: chunked\r\n\r\n", {57, 57, false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const RequestFrame frame = FrameRequest(c.bytes, 10);
    EXPECT_EQ(frame.head, c.frame.head);
    EXPECT_EQ(frame.whole, c.frame.whole);
    EXPECT_EQ(frame.bounded, c.frame.bounded);
  }
}

TEST(GatewayConsoleRequestFrame, AnAnswerClosesItsConnectionWhenItsHeadSaysSo) {
  EXPECT_TRUE(ClosesConnection("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n"));
  EXPECT_TRUE(ClosesConnection("HTTP/1.1 200 OK\r\nX: 1\r\nconnection:Close\r\n"));
  EXPECT_FALSE(ClosesConnection("HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5\r\n"));
  EXPECT_FALSE(ClosesConnection("HTTP/1.1 200 OK\r\nX-Connection: close\r\n"));
}

}  // namespace
}  // namespace vantrel::gateway
