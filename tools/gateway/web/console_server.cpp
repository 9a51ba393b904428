#include "gateway/web/console_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <QtCore/QString>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "gateway/web/request_frame.h"

namespace vantrel::gateway {

using Clock = std::chrono::steady_clock;

namespace {

// What the poller reads of a request at most beyond its body: a head longer than this is
// refused by the parser (its lines are at most 8 KiB).
constexpr std::size_t kMostHead = 64 * 1024;
// The poller's longest sleep: it looks at stop this often.
constexpr std::chrono::milliseconds kLook{250};

// An answer the server gives itself, before or instead of the parser: the connection closes.
std::string Refusal(std::string_view status, std::string_view extra, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out.append(status).append("\r\nConnection: close\r\n").append(extra);
  out.append("Content-Type: application/json\r\nContent-Length: ");
  out.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
  return out;
}

const std::string kTooMany = Refusal("503 Service Unavailable", "Retry-After: 10\r\n",
                                     R"({"result": "failed: too many connections from here"})");
const std::string kTooSlow =
    Refusal("408 Request Timeout", "", R"({"result": "failed: the request did not come in time"})");

int Ms(Clock::duration duration) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 60000));
}

// "127.0.0.1" and its port, as httplib names a client.
bool NameOf(const sockaddr_storage &address, socklen_t size, std::string &host, int &port) {
  char text[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr *>(&address), size, text, sizeof text, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return false;
  }
  host = text;
  port = std::atoi(service);
  return true;
}

}  // namespace

struct ConsoleServer::Connection {
  Connection(ConsoleServer &owner, int socket, std::string from, int fromPort)
      : server(owner), fd(socket), address(std::move(from)), port(fromPort) {}
  ~Connection() {
    if (ssl != nullptr) {
      if (handshook) SSL_shutdown(ssl);  // one try: the socket does not block
      SSL_free(ssl);
      ERR_clear_error();
    }
    ::close(fd);
    server.Release(address);
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Some of the bytes, sent as far as the socket takes them now: >= 0 sent, -1 failed.
  ssize_t SendNow(const char *data, std::size_t size) {
    if (ssl == nullptr) {
      const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
      return sent >= 0                                                     ? sent
             : (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0
                                                                           : -1;
    }
    std::size_t sent = 0;
    if (SSL_write_ex(ssl, data, size, &sent) == 1) return static_cast<ssize_t>(sent);
    const int why = SSL_get_error(ssl, 0);
    ERR_clear_error();
    wantsWrite = why == SSL_ERROR_WANT_WRITE;
    return why == SSL_ERROR_WANT_WRITE || why == SSL_ERROR_WANT_READ ? 0 : -1;
  }

  // Bytes taken off the socket now: > 0 read, 0 none yet, -1 the client has closed or failed.
  ssize_t ReadNow(char *data, std::size_t size) {
    if (ssl == nullptr) {
      for (;;) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got > 0) return got;
        if (got == 0) return -1;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
      }
    }
    std::size_t got = 0;
    if (SSL_read_ex(ssl, data, size, &got) == 1) return static_cast<ssize_t>(got);
    const int why = SSL_get_error(ssl, 0);
    ERR_clear_error();
    if (why == SSL_ERROR_WANT_WRITE) wantsWrite = true;
    return why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE ? 0 : -1;
  }

  // Starts waiting for the next request.
  void Begin(Clock::time_point now) {
    began = now;
    frame = RequestFrame{};
    headDone = false;
  }

  // When the wait for the request in hand ends.
  Clock::time_point Due(const ConnectionLimits &limits) const {
    if (headDone) return bodyBy;
    const Clock::time_point head = began + limits.head;
    if (in.empty() && (ssl == nullptr || handshook)) return std::min(began + limits.idle, head);
    return head;
  }

  ConsoleServer &server;
  const int fd;
  const std::string address;
  const int port;
  SSL *ssl = nullptr;
  bool handshook = false;
  bool wantsWrite = false;  // TLS waits to write before it can go on
  bool ended = false;       // the client has closed its side
  std::string in;           // read, not yet answered
  Clock::time_point began;  // the wait for the request in hand began
  bool headDone = false;
  RequestFrame frame;
  Clock::time_point bodyBy;  // its body whole by
  int served = 0;
};

namespace {

// A request as the poller read it, for httplib to parse and answer: reads come from the bytes
// read, never from the socket (a read past them is the end); writes wait for the client as long
// as the stall allows.
class RequestStream : public httplib::Stream {
 public:
  RequestStream(ConsoleServer::Connection &connection, std::chrono::milliseconds stall,
                const std::atomic<bool> &shut)
      : c_(connection), stall_(stall), shut_(shut) {}

  bool is_readable() const override { return taken_ < c_.in.size(); }

  bool is_writable() const override {
    if (failed_ || shut_.load()) return false;
    pollfd fds{c_.fd, POLLOUT, 0};
    if (::poll(&fds, 1, Ms(stall_)) <= 0 || (fds.revents & (POLLERR | POLLHUP)) != 0) {
      return false;
    }
    // The client closed: an event stream ends rather than write into nothing.
    char byte;
    return ::recv(c_.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
  }

  ssize_t read(char *ptr, size_t size) override {
    if (taken_ >= c_.in.size()) {
      overread_ = true;
      return 0;
    }
    const std::size_t n = std::min(size, c_.in.size() - taken_);
    std::memcpy(ptr, c_.in.data() + taken_, n);
    taken_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char *ptr, size_t size) override {
    if (failed_) return -1;
    const std::string_view data(ptr, size);
    if (!headSeen_ && data.substr(0, 10) != "HTTP/1.1 1") {
      // The answer's head comes whole in httplib's first write (after a 100 Continue).
      headSeen_ = true;
      closes_ = ClosesConnection(data.substr(0, data.find("\r\n\r\n")));
    }
    std::size_t done = 0;
    Clock::time_point stalledUntil = Clock::now() + stall_;
    while (done < size && !shut_.load()) {
      c_.wantsWrite = false;
      const ssize_t sent = c_.SendNow(ptr + done, size - done);
      if (sent < 0) break;
      if (sent > 0) {
        done += static_cast<std::size_t>(sent);
        stalledUntil = Clock::now() + stall_;
        continue;
      }
      const Clock::time_point now = Clock::now();
      if (now >= stalledUntil) break;
      // In slices, so that a stop is not kept waiting for a client that reads nothing.
      const bool out = c_.ssl == nullptr || c_.wantsWrite;
      pollfd fds{c_.fd, static_cast<short>(out ? POLLOUT : POLLIN), 0};
      if (::poll(&fds, 1, Ms(std::min<Clock::duration>(stalledUntil - now, kLook))) < 0 &&
          errno != EINTR) {
        break;
      }
    }
    if (done < size) {
      failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    ip = c_.address;
    port = c_.port;
  }

  void get_local_ip_and_port(std::string &ip, int &port) const override {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(c_.fd, reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
        !NameOf(address, size, ip, port)) {
      ip.clear();
      port = 0;
    }
  }

  int socket() const override { return c_.fd; }

  std::size_t taken() const { return taken_; }
  // The connection cannot carry another request: the answer said so, the parser wanted more
  // than the request, or the client stopped taking the answer.
  bool spent() const { return closes_ || overread_ || failed_; }

 private:
  ConsoleServer::Connection &c_;
  const std::chrono::milliseconds stall_;
  const std::atomic<bool> &shut_;
  std::size_t taken_ = 0;
  bool headSeen_ = false;
  bool closes_ = false;
  bool overread_ = false;
  bool failed_ = false;
};

}  // namespace

ConsoleServer::ConsoleServer(ConnectionLimits limits, ssl_ctx_st *tls, int workers,
                             host::Output &output)
    : limits_(limits), tls_(tls), output_(output) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  set_keep_alive_max_count(static_cast<std::size_t>(std::max(limits_.requests, 1)));
  set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits_.idle).count()));
  set_payload_max_length(limits_.maxBody);
  // Each connection is handed on as it is accepted: the listening thread never waits on one.
  struct HandOn : httplib::TaskQueue {
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
  };
  new_task_queue = [] { return new HandOn; };
  poller_ = std::thread([this] { Poller(); });
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { Worker(); });
}

ConsoleServer::~ConsoleServer() {
  Shut();
  if (wake_ >= 0) ::close(wake_);
}

void ConsoleServer::Shut() {
  if (shut_.exchange(true)) return;
  Wake();
  jobsReady_.notify_all();
  if (poller_.joinable()) poller_.join();
  for (std::thread &worker : workers_) worker.join();
  workers_.clear();
  std::vector<std::unique_ptr<Connection>> arrived;
  std::deque<std::unique_ptr<Connection>> jobs;
  {
    const std::lock_guard<std::mutex> lock(arrivingMutex_);
    arrived.swap(arriving_);
  }
  {
    const std::lock_guard<std::mutex> lock(jobsMutex_);
    jobs.swap(jobs_);
  }
}

bool ConsoleServer::process_and_close_socket(int sock) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  std::string address;
  int port = 0;
  if (shut_.load() || ::getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &size) != 0 ||
      !NameOf(peer, size, address, port)) {
    ::close(sock);
    return false;
  }
  ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
  // An answer is its head and its body, written apart: held back for the first's
  // acknowledgement, the body would wait for the client's delayed one on a kept-alive connection.
  const int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!Admit(address)) {
    // Said in plain HTTP only: a TLS client would take it for a broken handshake anyway.
    if (tls_ == nullptr) {
      [[maybe_unused]] const ssize_t sent =
          ::send(sock, kTooMany.data(), kTooMany.size(), MSG_NOSIGNAL);
    }
    ::close(sock);
    return false;
  }
  auto connection = std::make_unique<Connection>(*this, sock, address, port);
  if (tls_ != nullptr) {
    connection->ssl = SSL_new(tls_);
    if (connection->ssl == nullptr || SSL_set_fd(connection->ssl, sock) != 1) {
      ERR_clear_error();
      return false;
    }
    SSL_set_accept_state(connection->ssl);
  }
  connection->Begin(Clock::now());
  ToPoller(std::move(connection));
  return true;
}

bool ConsoleServer::Admit(const std::string &address) {
  QString said;
  {
    const std::lock_guard<std::mutex> lock(countsMutex_);
    int &count = counts_[address];
    if (count < limits_.perAddress && open_ < limits_.most) {
      ++count;
      ++open_;
      return true;
    }
    // Said once for each time the address, or all, reach their bound, not for each connection
    // refused.
    if (count >= limits_.perAddress) {
      if (said_.insert(address).second) {
        said = QStringLiteral("web: connections from %1 refused: %2 are open from it")
                   .arg(QString::fromStdString(address))
                   .arg(limits_.perAddress);
      }
    } else if (!saidMost_) {
      saidMost_ = true;
      said = QStringLiteral("web: connections refused: %1 are open").arg(limits_.most);
    }
    if (count == 0) counts_.erase(address);
  }
  if (!said.isEmpty()) output_.Complain(said);
  return false;
}

void ConsoleServer::Release(const std::string &address) {
  const std::lock_guard<std::mutex> lock(countsMutex_);
  if (--open_ <= limits_.most / 2) saidMost_ = false;
  const auto found = counts_.find(address);
  if (found == counts_.end()) return;
  if (--found->second <= 0) {
    counts_.erase(found);
    said_.erase(address);
  }
}

void ConsoleServer::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void ConsoleServer::ToPoller(std::unique_ptr<Connection> connection) {
  {
    const std::lock_guard<std::mutex> lock(arrivingMutex_);
    arriving_.push_back(std::move(connection));
  }
  Wake();
}

ConsoleServer::Next ConsoleServer::Pump(Connection &c) {
  c.wantsWrite = false;
  if (c.ssl != nullptr && !c.handshook) {
    if (SSL_do_handshake(c.ssl) != 1) {
      const int why = SSL_get_error(c.ssl, 0);
      ERR_clear_error();
      c.wantsWrite = why == SSL_ERROR_WANT_WRITE;
      return why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE ? Next::Wait : Next::Close;
    }
    c.handshook = true;
  }
  const std::size_t most = kMostHead + limits_.maxBody;
  char buffer[16384];
  while (c.in.size() < most) {
    const ssize_t got = c.ReadNow(buffer, std::min(sizeof buffer, most - c.in.size()));
    if (got < 0) c.ended = true;
    if (got <= 0) break;
    c.in.append(buffer, static_cast<std::size_t>(got));
  }
  return Judge(c, Clock::now());
}

ConsoleServer::Next ConsoleServer::Judge(Connection &c, Clock::time_point now) {
  if (!c.headDone) {
    const RequestFrame frame = FrameRequest(c.in, limits_.maxBody);
    if (frame.head == 0) {
      // A head that never ends: the parser refuses it.
      if (c.in.size() >= kMostHead) return Next::Ready;
      return c.ended ? Next::Close : Next::Wait;
    }
    c.headDone = true;
    c.frame = frame;
    c.bodyBy = now + limits_.body;
  }
  if (c.in.size() >= c.frame.whole) return Next::Ready;
  return c.ended ? Next::Close : Next::Wait;
}

void ConsoleServer::Poller() {
  std::vector<std::unique_ptr<Connection>> waiting;
  std::vector<pollfd> fds;
  const auto dispatch = [this](std::unique_ptr<Connection> connection) {
    {
      const std::lock_guard<std::mutex> lock(jobsMutex_);
      jobs_.push_back(std::move(connection));
    }
    jobsReady_.notify_one();
  };
  while (!shut_.load()) {
    std::vector<std::unique_ptr<Connection>> arrived;
    {
      const std::lock_guard<std::mutex> lock(arrivingMutex_);
      arrived.swap(arriving_);
    }
    // One back from a worker may hold the next request already (pipelined).
    for (auto &connection : arrived) {
      const Next next = connection->in.empty() ? Next::Wait : Judge(*connection, Clock::now());
      if (next == Next::Ready) {
        dispatch(std::move(connection));
      } else if (next == Next::Wait) {
        waiting.push_back(std::move(connection));
      }
    }
    Clock::time_point now = Clock::now();
    Clock::time_point until = now + kLook;
    fds.assign(1, pollfd{wake_, POLLIN, 0});
    for (const auto &connection : waiting) {
      until = std::min(until, connection->Due(limits_));
      fds.push_back(
          pollfd{connection->fd, static_cast<short>(connection->wantsWrite ? POLLOUT : POLLIN), 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), Ms(until - now));
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
    }
    now = Clock::now();
    std::vector<std::unique_ptr<Connection>> still;
    still.reserve(waiting.size());
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      std::unique_ptr<Connection> &connection = waiting[i];
      Next next = fds[i + 1].revents != 0 ? Pump(*connection) : Next::Wait;
      if (next == Next::Wait && now >= connection->Due(limits_)) {
        // Too slow: a request begun is told so, as far as the socket takes it now; a connection
        // only kept alive is closed without a word.
        if (!connection->in.empty() && (connection->ssl == nullptr || connection->handshook)) {
          connection->SendNow(kTooSlow.data(), kTooSlow.size());
        }
        next = Next::Close;
      }
      if (next == Next::Ready) {
        dispatch(std::move(connection));
      } else if (next == Next::Wait) {
        still.push_back(std::move(connection));
      }
    }
    waiting.swap(still);
  }
}

void ConsoleServer::Worker() {
  for (;;) {
    std::unique_ptr<Connection> connection;
    {
      std::unique_lock<std::mutex> lock(jobsMutex_);
      jobsReady_.wait(lock, [this] { return !jobs_.empty() || shut_.load(); });
      if (shut_.load()) return;
      connection = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Answer(std::move(connection));
  }
}

void ConsoleServer::Answer(std::unique_ptr<Connection> connection) {
  Connection &c = *connection;
  RequestStream stream(c, limits_.stall, shut_);
  const bool last = c.served + 1 >= limits_.requests;
  bool closed = false;
  const bool answered = process_request(stream, last, closed, nullptr);
  ++c.served;
  if (!answered || closed || last || stream.spent() || !c.frame.bounded || c.ended ||
      shut_.load()) {
    return;  // closed as it goes
  }
  // What followed the request (the body of a GET is never read) is the next one's.
  c.in.erase(0, std::min(c.in.size(), std::max(stream.taken(), c.frame.whole)));
  c.Begin(Clock::now());
  ToPoller(std::move(connection));
}

}  // namespace vantrel::gateway
