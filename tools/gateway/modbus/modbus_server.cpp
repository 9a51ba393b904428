#include "gateway/modbus/modbus_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "host/spin_wait.h"

namespace vantrel::gateway {
namespace {

// The MBAP header: transaction (2), protocol (2), length (2), unit (1). The length counts the
// unit and the PDU, whose 253 bytes make the 260 of a whole frame.
constexpr int kHeaderLength = 7;
// MBAP header, function, address and count (or value): the requests of functions 1 to 6.
constexpr std::size_t kFixedRequestLength = 12;
constexpr int kMaxFrameLength = MODBUS_TCP_MAX_ADU_LENGTH;
constexpr int kMaxMbapLength = kMaxFrameLength - 6;
// What is read of a client ahead of its requests' answers: more than a whole frame.
constexpr std::size_t kInputLimit = 4 * kMaxFrameLength;
// A silent connection is probed after a minute, then every 10 s; three unanswered probes end
// it: a dead client is gone within about 90 s.
constexpr int kKeepAliveIdle = 60;
constexpr int kKeepAliveInterval = 10;
constexpr int kKeepAliveProbes = 3;
// How long the listener rests when no descriptor could be had for a new connection.
constexpr std::chrono::milliseconds kAcceptRest{100};

constexpr std::uint8_t kIllegalFunction = Code(Exception::IllegalFunction);
constexpr std::uint8_t kIllegalDataAddress = Code(Exception::IllegalDataAddress);
constexpr std::uint8_t kIllegalDataValue = Code(Exception::IllegalDataValue);
constexpr std::uint8_t kServerFailure = Code(Exception::ServerDeviceFailure);
// libmodbus builds the exception replies from the same codes.
static_assert(kIllegalFunction == MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
static_assert(kIllegalDataAddress == MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
static_assert(kIllegalDataValue == MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
static_assert(kServerFailure == MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
static_assert(Code(Exception::GatewayTargetFailed) == MODBUS_EXCEPTION_GATEWAY_TARGET);
static_assert(kMaskWriteRegister == MODBUS_FC_MASK_WRITE_REGISTER);

constexpr int kAddressSpace = 65536;

QString ErrnoText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

std::uint16_t Word(const std::uint8_t *frame, int at) {
  return static_cast<std::uint16_t>((frame[at] << 8) | frame[at + 1]);
}

bool InsideAddressSpace(int address, int count) {
  return address + count <= kAddressSpace;
}

// Whether input begins with a frame come whole, by its MBAP length (garbage is none).
bool HoldsWholeFrame(const std::vector<std::uint8_t> &input) {
  if (input.size() < static_cast<std::size_t>(kHeaderLength)) return false;
  const int length = Word(input.data(), 4);
  return Word(input.data(), 2) == 0 && length >= 2 && length <= kMaxMbapLength &&
         input.size() >= 6 + static_cast<std::size_t>(length);
}

bool PeerGone(int error) {
  return error == EPIPE || error == ECONNRESET;
}

}  // namespace

struct ModbusServer::Client {
  ClientId id = 0;
  int fd = -1;
  std::vector<std::uint8_t> input;  // what has come and is not yet taken
  bool peerClosed = false;          // it has sent all it will, and input holds what its socket did
  // Reset, or its socket failed: it takes no more answers, but the requests it sent before its
  // end are still in its socket, and are taken (its writes made) before it is dropped.
  bool gone = false;
  bool busy = false;               // a request handed on and not yet answered
  Clock::time_point idleSince;     // accepted, or its last request answered
  Clock::time_point partialSince;  // part of a request has come, the rest is awaited
  RequestId pending = 0;
  std::uint8_t function = 0;
  std::uint16_t address = 0;
  std::uint16_t count = 0;
  std::vector<std::uint8_t> raw;  // the pending request, for libmodbus to answer
};

struct ModbusServer::Libmodbus {
  modbus_t *context = nullptr;          // serves every client in turn, through modbus_set_socket
  modbus_mapping_t *mapping = nullptr;  // every table whole: a reply is built from a range of it
  // libmodbus reads each request from here, where the server has put it whole: its reads never
  // wait on a client, nor take bytes of the request after it.
  int requestIn = -1;
  int requestOut = -1;
  ~Libmodbus() {
    if (requestIn >= 0) ::close(requestIn);
    if (requestOut >= 0) ::close(requestOut);
    if (mapping != nullptr) modbus_mapping_free(mapping);
    if (context != nullptr) {
      modbus_set_socket(context, -1);  // the clients' descriptors are the server's to close
      modbus_free(context);
    }
  }
};

ModbusServer::ModbusServer(RequestHandler &handler) : handler_(handler) {}

ModbusServer::~ModbusServer() {
  Stop();
  for (const int fd : adopted_) ::close(fd);  // a loop that never ran
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool ModbusServer::Listen(const ServerOptions &options, QString &error) {
  if (listenFd_ >= 0 || ran_) {
    error = QStringLiteral("the server listens already");
    return false;
  }
  for (const auto &[limit, what] : {std::pair{options.idleTimeout, "an idle timeout"},
                                    std::pair{options.unfinishedTimeout, "a request's time"}}) {
    if (limit.count() < 0 || limit > kMaxClientTimeout) {
      error = QStringLiteral("%1 of %2 ms: not 0 to %3")
                  .arg(QLatin1String(what))
                  .arg(limit.count())
                  .arg(kMaxClientTimeout.count());
      return false;
    }
  }
  if (options.port < 0 || options.port > 65535) {
    error = QStringLiteral("port %1: not 0 to 65535").arg(options.port);
    return false;
  }
  if (options.maxClients < 1 || options.maxClients > kMaxClientsLimit) {
    error = QStringLiteral("at most %1 clients: not 1 to %2")
                .arg(options.maxClients)
                .arg(kMaxClientsLimit);
    return false;
  }
  const QByteArray text = options.address.toUtf8();
  in_addr v4{};
  in6_addr v6{};
  const bool isV4 = !text.contains('\0') && ::inet_pton(AF_INET, text.constData(), &v4) == 1;
  const bool isV6 =
      !isV4 && !text.contains('\0') && ::inet_pton(AF_INET6, text.constData(), &v6) == 1;
  if (!isV4 && !isV6) {
    error = QStringLiteral("%1: not an IPv4 or IPv6 address").arg(options.address);
    return false;
  }
  // libmodbus listens on every interface for any IPv4 address in 0.0.0.0/8.
  const bool wildcard =
      isV4 ? (ntohl(v4.s_addr) >> 24) == 0
           : IN6_IS_ADDR_UNSPECIFIED(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 0);
  if (wildcard && !options.allowWildcard) {
    error = QStringLiteral("%1 is every interface of the host: not listened on unless asked for")
                .arg(options.address);
    return false;
  }
  char canonical[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(isV4 ? AF_INET : AF_INET6, isV4 ? static_cast<const void *>(&v4) : &v6, canonical,
              sizeof canonical);
  const QString where = isV4 ? QStringLiteral("%1:%2").arg(canonical).arg(options.port)
                             : QStringLiteral("[%1]:%2").arg(canonical).arg(options.port);

  modbus_t *listener = isV4 ? modbus_new_tcp(canonical, options.port)
                            : modbus_new_tcp_pi(canonical, QByteArray::number(options.port));
  if (listener == nullptr) {
    error = QStringLiteral("cannot listen on %1: %2").arg(where, ErrnoText(errno));
    return false;
  }
  errno = 0;
  const int fd = isV4 ? modbus_tcp_listen(listener, options.maxClients)
                      : modbus_tcp_pi_listen(listener, options.maxClients);
  const int listenError = errno;
  modbus_free(listener);  // the listening socket is the server's now
  if (fd < 0) {
    error = QStringLiteral("cannot listen on %1: %2")
                .arg(where, listenError != 0 ? QString::fromLocal8Bit(modbus_strerror(listenError))
                                             : QStringLiteral("no such address"));
    return false;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size) != 0) {
    error = QStringLiteral("cannot listen on %1: %2").arg(where, ErrnoText(errno));
    ::close(fd);
    return false;
  }
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
  return TakeListener(fd, where, options, error);
}

bool ModbusServer::ShareListener(ModbusServer &first, ClientId firstClient, QString &error) {
  if (listenFd_ >= 0 || joined_ || ran_ || first.listenFd_ < 0) {
    error = QStringLiteral("the server listens already, or the first does not");
    return false;
  }
  // The first loop accepts for all and hands each connection to the next loop in turn: a loop
  // that took whatever was waiting would take a burst of clients for itself alone.
  port_ = first.port_;
  nextClient_ = firstClient;
  if (!TakeListener(-1, QStringLiteral("port %1").arg(port_), first.options_, error)) return false;
  joined_ = true;
  if (first.spread_.empty()) first.spread_.push_back(&first);
  first.spread_.push_back(this);
  return true;
}

bool ModbusServer::TakeListener(int fd, const QString &where, const ServerOptions &options,
                                QString &error) {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  auto modbus = std::make_unique<Libmodbus>();
  modbus->context = modbus_new_tcp("127.0.0.1", 0);
  modbus->mapping = modbus_mapping_new(kAddressSpace, kAddressSpace, kAddressSpace, kAddressSpace);
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0) {
    modbus->requestOut = pair[0];
    modbus->requestIn = pair[1];
  }
  // libmodbus waits on what it reads with select(2), which takes descriptors below FD_SETSIZE.
  if (wakeFd_ < 0 || modbus->context == nullptr || modbus->mapping == nullptr || pair[0] < 0 ||
      pair[0] >= FD_SETSIZE) {
    error = QStringLiteral("cannot listen on %1: %2").arg(where, ErrnoText(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  // A request is handed to libmodbus only once it has come whole: these bound only a frame
  // whose own parts disagree about its length, which then ends the client.
  modbus_set_byte_timeout(modbus->context, 0, 1000);
  modbus_set_indication_timeout(modbus->context, 0, 1000);
  modbus_ = std::move(modbus);
  options_ = options;
  listenFd_ = fd;
  return true;
}

bool ModbusServer::Start(QString &error) {
  std::lock_guard lock(runMutex_);
  if ((listenFd_ < 0 && !joined_) || ran_) {
    error = ran_ ? QStringLiteral("the server has run already")
                 : QStringLiteral("the server is not listening");
    return false;
  }
  ran_ = true;
  thread_ = std::thread([this] { Loop(nullptr); });
  return true;
}

void ModbusServer::Stop() {
  stopping_.store(true);
  Wake();
  std::lock_guard lock(runMutex_);
  if (thread_.joinable()) thread_.join();
}

void ModbusServer::Run(const std::atomic<bool> &stop) {
  {
    std::lock_guard lock(runMutex_);
    if (listenFd_ < 0 || ran_) return;
    ran_ = true;
  }
  Loop(&stop);
}

void ModbusServer::AnswerWaits() {
  // The loop finds the answer itself while it looks without sleeping: a write and a read of the
  // eventfd saved. Either it sees answerWaiting_ before it sleeps, or this sees sleeping_.
  answerWaiting_.store(true);
  if (sleeping_.load()) Wake();
}

void ModbusServer::Wake() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void ModbusServer::Reply(ClientId client, RequestId request, std::vector<std::uint16_t> values) {
  if (std::this_thread::get_id() == loopThread_.load() && request == handling_) {
    immediate_ = Answer{client, request, false, 0, std::move(values)};
    return;
  }
  {
    std::lock_guard lock(answersMutex_);
    answers_.push_back(Answer{client, request, false, 0, std::move(values)});
  }
  AnswerWaits();
}

void ModbusServer::ReplyException(ClientId client, RequestId request, std::uint8_t code) {
  if (std::this_thread::get_id() == loopThread_.load() && request == handling_) {
    immediate_ = Answer{client, request, true, code, {}};
    return;
  }
  {
    std::lock_guard lock(answersMutex_);
    answers_.push_back(Answer{client, request, true, code, {}});
  }
  AnswerWaits();
}

ServerStats ModbusServer::Stats() const {
  std::lock_guard lock(statsMutex_);
  return stats_;
}

template <typename F>
void ModbusServer::Count(F &&f) {
  std::lock_guard lock(statsMutex_);
  f(stats_);
}

void ModbusServer::Loop(const std::atomic<bool> *stop) {
  loopThread_.store(std::this_thread::get_id());
  std::vector<pollfd> fds;
  std::vector<ClientId> ids;
  host::SpinWait spin(options_.spin);
  while (!stopping_.load() && (stop == nullptr || !stop->load())) {
    fds.clear();
    ids.clear();
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    // An outside stop flag is looked at every tenth of a second; Stop wakes the wait itself.
    int timeout = stop != nullptr ? 100 : -1;
    const Clock::time_point now = Clock::now();
    // The wait ends by the time given, rounded up: woken early, the loop would only wait again.
    const auto wakeBy = [&](Clock::time_point when) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
      const int wait = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    };
    bool accepting = true;
    if (acceptResumes_ != Clock::time_point{}) {
      if (acceptResumes_ > now) {
        accepting = false;
        wakeBy(acceptResumes_);
      } else {
        acceptResumes_ = {};
      }
    }
    fds.push_back(pollfd{listenFd_, static_cast<short>(accepting ? POLLIN : 0), 0});
    // A deadline only comes into being later than now (an answer, part of a request, a new
    // client): none has passed this turn unless the earliest of them has.
    Clock::time_point earliest = Clock::time_point::max();
    for (const auto &[id, client] : clients_) {
      // A client gone is driven by its answers alone: its socket would report its end at once.
      if (client->gone) continue;
      // A client with a request in hand is not read: its next request waits in its socket.
      const bool reading = !client->busy && !client->peerClosed;
      fds.push_back(pollfd{client->fd, static_cast<short>(reading ? POLLIN : 0), 0});
      ids.push_back(id);
      if (const std::optional<Deadline> deadline = DeadlineOf(*client)) {
        earliest = std::min(earliest, deadline->when);
        wakeBy(deadline->when);
      }
    }
    int n = 0;
    const bool polled = timeout != 0 && spin.Poll([&] {
      if (answerWaiting_.load()) return true;
      n = ::poll(fds.data(), fds.size(), 0);
      return n != 0;
    });
    if (!polled) {
      sleeping_.store(true);
      if (!answerWaiting_.load()) n = ::poll(fds.data(), fds.size(), timeout);
      sleeping_.store(false);
      if (n > 0 || answerWaiting_.load()) spin.Woke();
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
    }
    // A plain load first: the one-line gateway's loop never has any, and pays no exchange.
    if (anyAdopted_.load(std::memory_order_relaxed) && anyAdopted_.exchange(false)) {
      TakeAdopted();
    }
    TakeAnswers();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const short events = fds[i + 2].revents;
      if (events == 0) continue;
      const auto found = clients_.find(ids[i]);
      if (found == clients_.end()) continue;
      bool keep = false;
      if ((events & POLLNVAL) != 0) {
        keep = false;
      } else if ((events & (POLLERR | POLLHUP)) != 0) {
        // Reported whatever was asked for, also while a request is in hand.
        keep = Hangup(*found->second);
      } else if ((events & POLLIN) != 0) {
        keep = ReadFrom(*found->second);
      }
      if (!keep) Drop(ids[i]);
    }
    TakeAnswers();  // those the handler gave at once
    if ((fds[1].revents & POLLIN) != 0) Accept();
    if (const Clock::time_point after = Clock::now(); earliest <= after) CloseExpired(after);
  }
  CloseAll();
  loopThread_.store(std::thread::id());
}

void ModbusServer::Accept() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        Count([](ServerStats &s) { ++s.acceptFailures; });
        acceptResumes_ = Clock::now() + kAcceptRest;
      }
      return;  // none waiting, or none can be had now
    }
    if (!spread_.empty()) {
      ModbusServer *to = spread_[nextSpread_++ % spread_.size()];
      if (to != this) {
        to->Adopt(fd);
        continue;
      }
    }
    AddClient(fd);
  }
}

void ModbusServer::Adopt(int fd) {
  {
    const std::lock_guard lock(adoptMutex_);
    adopted_.push_back(fd);
  }
  anyAdopted_.store(true);
  Wake();
}

void ModbusServer::TakeAdopted() {
  std::vector<int> taken;
  {
    const std::lock_guard lock(adoptMutex_);
    taken.swap(adopted_);
  }
  for (const int fd : taken) AddClient(fd);
}

void ModbusServer::AddClient(int fd) {
  if (clients_.size() >= static_cast<std::size_t>(options_.maxClients) && !MakeRoom()) {
    Count([](ServerStats &s) { ++s.clientsRefused; });
    ::close(fd);
    return;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A client whose host died or whose cable was pulled sends no end: keepalive probes find
  // it, so that it does not hold its place (of maxClients) for good. One that is idle but
  // there answers them.
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdle, sizeof kKeepAliveIdle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveInterval, sizeof kKeepAliveInterval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
  auto client = std::make_unique<Client>();
  client->id = nextClient_++;
  client->fd = fd;
  client->idleSince = Clock::now();
  clients_.emplace(client->id, std::move(client));
  Count([](ServerStats &s) {
    ++s.clientsConnected;
    ++s.clientsTotal;
  });
}

bool ModbusServer::MakeRoom() {
  // A client waiting for its answer is using its place; any other is idle, a request begun and
  // not finished included. Of two idle as long, the older connection goes.
  const Client *idlest = nullptr;
  for (const auto &[id, client] : clients_) {
    if (client->busy || client->gone) continue;
    if (idlest == nullptr || client->idleSince < idlest->idleSince) idlest = client.get();
  }
  if (idlest == nullptr) return false;
  Count([](ServerStats &s) { ++s.closedForRoom; });
  Drop(idlest->id);
  return true;
}

std::optional<ModbusServer::Deadline> ModbusServer::DeadlineOf(const Client &client) const {
  if (client.busy || client.gone) return std::nullopt;
  std::optional<Deadline> deadline;
  if (options_.idleTimeout.count() > 0) {
    deadline = Deadline{client.idleSince + options_.idleTimeout, false};
  }
  if (!client.input.empty() && options_.unfinishedTimeout.count() > 0) {
    const Clock::time_point cut = client.partialSince + options_.unfinishedTimeout;
    if (!deadline || cut <= deadline->when) deadline = Deadline{cut, true};
  }
  return deadline;
}

void ModbusServer::CloseExpired(Clock::time_point now) {
  std::vector<std::pair<ClientId, bool>> expired;  // and whether for an unfinished request
  for (const auto &[id, client] : clients_) {
    const std::optional<Deadline> deadline = DeadlineOf(*client);
    if (deadline && deadline->when <= now) expired.emplace_back(id, deadline->unfinished);
  }
  for (const auto &[id, unfinished] : expired) {
    Count([unfinished = unfinished](ServerStats &s) {
      ++(unfinished ? s.closedUnfinished : s.closedIdle);
    });
    Drop(id);
  }
}

void ModbusServer::Answered(Client &client) {
  client.busy = false;
  client.idleSince = Clock::now();
}

bool ModbusServer::ReadFrom(Client &client) {
  Receive(client);
  return TakeRequests(client);
}

bool ModbusServer::Hangup(Client &client) {
  client.gone = true;
  Receive(client);
  return TakeRequests(client);
}

void ModbusServer::Receive(Client &client) {
  std::uint8_t buffer[kInputLimit];
  while (!client.peerClosed && client.input.size() < kInputLimit) {
    const ssize_t got = ::recv(client.fd, buffer, kInputLimit - client.input.size(), MSG_DONTWAIT);
    if (got > 0) {
      client.input.insert(client.input.end(), buffer, buffer + got);
      // A client still there is read once a turn, as the others are; a socket that has ended
      // holds all it will, and is read to the end of the room.
      if (!client.gone) return;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!client.gone) return;
    } else if (got < 0) {
      // Reset, or failed: what came before the error has been read, and no more will come.
      client.gone = true;
    }
    client.peerClosed = true;
    return;
  }
}

bool ModbusServer::TakeRequests(Client &client) {
  for (;;) {
    while (!client.busy && client.input.size() >= static_cast<std::size_t>(kHeaderLength)) {
      // Whether the frame has come whole, by its MBAP length.
      const int protocol = Word(client.input.data(), 2);
      const int length = Word(client.input.data(), 4);
      if (protocol != 0 || length < 2 || length > kMaxMbapLength) return Garbage();
      const std::size_t whole = 6 + static_cast<std::size_t>(length);
      if (client.input.size() < whole) break;
      if (!TakeRequest(client, whole)) return false;
      client.input.erase(client.input.begin(), client.input.begin() + whole);
      client.partialSince = {};
    }
    // What a client gone left in its socket is read as its requests are taken.
    if (client.busy || !client.gone || client.peerClosed || client.input.size() >= kInputLimit) {
      break;
    }
    Receive(client);
  }
  if (client.busy) {
    // A client gone with nothing more to take goes now, its request in the handler's hands:
    // a read is forgotten before it costs the line, a write is still made.
    return !client.gone || !client.peerClosed || HoldsWholeFrame(client.input);
  }
  if (client.input.empty()) {
    client.partialSince = {};
  } else if (client.partialSince == Clock::time_point{}) {
    client.partialSince = Clock::now();
  }
  // Gone once all it sent is answered; a request cut short would never be completed.
  return !client.peerClosed;
}

bool ModbusServer::TakeRequest(Client &client, std::size_t whole) {
  // The requests of functions 1 to 6 are of one length, 12 bytes, which the MBAP length has
  // framed already and Handle checks field by field: through libmodbus's receive they would only
  // be copied, at four system calls each, the most a read from the image costs.
  const std::uint8_t first = client.input[kHeaderLength];
  if (whole == kFixedRequestLength && first >= kReadCoils && first <= kWriteSingleRegister) {
    return Handle(client, client.input.data(), static_cast<int>(whole));
  }
  const int out = modbus_->requestOut;
  if (::send(modbus_->requestIn, client.input.data(), whole, MSG_NOSIGNAL) !=
      static_cast<ssize_t>(whole)) {
    return false;
  }
  std::uint8_t frame[kMaxFrameLength];
  modbus_set_socket(modbus_->context, out);
  errno = 0;
  const int taken = modbus_receive(modbus_->context, frame);
  // What libmodbus left of the frame: the data of a function it does not know, or a frame
  // whose fields ask for less than its MBAP length.
  if (taken < 0 || static_cast<std::size_t>(taken) != whole) {
    std::uint8_t rest[kMaxFrameLength];
    while (::recv(out, rest, sizeof rest, MSG_DONTWAIT) > 0) {
    }
  }
  if (taken <= kHeaderLength) return Garbage();  // fields that ask for more than the frame
  const std::uint8_t function = frame[kHeaderLength];
  // Codes from 0x80 up are exceptions, a server's: no request carries one, and libmodbus could
  // not even refuse it (its exception code would wrap to a plain function code).
  if (function >= 0x80) return Garbage();
  if (static_cast<std::size_t>(taken) < whole && FramedByLibmodbus(function)) return Garbage();
  return Handle(client, frame, taken);
}

bool ModbusServer::Garbage() {
  Count([](ServerStats &s) { ++s.droppedGarbage; });
  return false;
}

bool ModbusServer::Handle(Client &client, const std::uint8_t *frame, int length) {
  constexpr int h = kHeaderLength;
  const std::uint8_t function = frame[h];
  Count([function](ServerStats &s) { ++s.requests[function]; });
  client.raw.assign(frame, frame + length);

  Request request;
  request.unit = frame[h - 1];
  request.function = function;
  std::uint8_t refusal = 0;
  // The fields past the function code are read only where the frame holds them.
  const auto holds = [length](int bytes) { return length >= h + 1 + bytes; };
  switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case kReadHoldingRegisters:
    case kReadInputRegisters: {
      if (length != h + 5) {
        refusal = kIllegalDataValue;
        break;
      }
      request.address = Word(frame, h + 1);
      request.count = Word(frame, h + 3);
      const int most =
          function <= kReadDiscreteInputs ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
      if (request.count < 1 || request.count > most) {
        refusal = kIllegalDataValue;
      } else if (!InsideAddressSpace(request.address, request.count)) {
        refusal = kIllegalDataAddress;
      }
      break;
    }
    case kWriteSingleCoil:
    case kWriteSingleRegister: {
      if (length != h + 5) {
        refusal = kIllegalDataValue;
        break;
      }
      request.address = Word(frame, h + 1);
      request.count = 1;
      const std::uint16_t value = Word(frame, h + 3);
      if (function == kWriteSingleRegister) {
        request.registers = {value};
      } else if (value == 0xFF00 || value == 0x0000) {
        request.bits = {static_cast<std::uint8_t>(value != 0 ? 1 : 0)};
      } else {
        refusal = kIllegalDataValue;
      }
      break;
    }
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters: {
      if (!holds(5)) {
        refusal = kIllegalDataValue;
        break;
      }
      request.address = Word(frame, h + 1);
      request.count = Word(frame, h + 3);
      const int bytes = frame[h + 5];
      const bool coils = function == kWriteMultipleCoils;
      const int most = coils ? MODBUS_MAX_WRITE_BITS : MODBUS_MAX_WRITE_REGISTERS;
      const int expected = coils ? (request.count + 7) / 8 : request.count * 2;
      if (request.count < 1 || request.count > most || bytes != expected ||
          length != h + 6 + bytes) {
        refusal = kIllegalDataValue;
      } else if (!InsideAddressSpace(request.address, request.count)) {
        refusal = kIllegalDataAddress;
      } else if (coils) {
        request.bits.resize(request.count);
        for (int i = 0; i < request.count; ++i) {
          request.bits[i] = (frame[h + 6 + i / 8] >> (i % 8)) & 1;
        }
      } else {
        request.registers.resize(request.count);
        for (int i = 0; i < request.count; ++i) request.registers[i] = Word(frame, h + 6 + 2 * i);
      }
      break;
    }
    case kReadWriteRegisters: {
      if (!holds(9)) {
        refusal = kIllegalDataValue;
        break;
      }
      request.address = Word(frame, h + 1);
      request.count = Word(frame, h + 3);
      request.writeAddress = Word(frame, h + 5);
      request.writeCount = Word(frame, h + 7);
      const int bytes = frame[h + 9];
      if (request.count < 1 || request.count > MODBUS_MAX_WR_READ_REGISTERS ||
          request.writeCount < 1 || request.writeCount > MODBUS_MAX_WR_WRITE_REGISTERS ||
          bytes != request.writeCount * 2 || length != h + 10 + bytes) {
        refusal = kIllegalDataValue;
      } else if (!InsideAddressSpace(request.address, request.count) ||
                 !InsideAddressSpace(request.writeAddress, request.writeCount)) {
        refusal = kIllegalDataAddress;
      } else {
        request.registers.resize(request.writeCount);
        for (int i = 0; i < request.writeCount; ++i) {
          request.registers[i] = Word(frame, h + 10 + 2 * i);
        }
      }
      break;
    }
    default:
      refusal = kIllegalFunction;
  }
  // Refused here, through modbus_reply_exception: libmodbus's own refusals in modbus_reply
  // pause and flush the socket, which would hold up every client and lose pipelined requests.
  if (refusal != 0) return SendException(client, refusal);
  // Nobody reads the answer for a client gone: only what writes is made.
  if (client.gone) {
    const FunctionFacts *facts = FindFunction(function);
    if (facts == nullptr || !facts->writes) return true;
  }

  request.id = nextRequest_++;
  request.raw = client.raw;
  client.busy = true;
  client.pending = request.id;
  client.function = function;
  client.address = request.address;
  client.count = request.count;
  handling_ = request.id;
  handler_.OnRequest(client.id, request);
  handling_ = 0;
  if (!immediate_) return true;
  const Answer answer = std::move(*immediate_);
  immediate_.reset();
  Answered(client);
  return Send(client, answer);
}

void ModbusServer::TakeAnswers() {
  std::deque<Answer> answers;
  answerWaiting_.store(false);  // before the swap: an answer after it sets it again
  {
    std::lock_guard lock(answersMutex_);
    answers.swap(answers_);
  }
  for (const Answer &answer : answers) {
    const auto found = clients_.find(answer.client);
    if (found == clients_.end()) continue;  // gone
    Client &client = *found->second;
    if (!client.busy || client.pending != answer.request) continue;  // answered already
    Answered(client);
    // Then the requests that have come meanwhile, in order.
    if (!Send(client, answer) || !TakeRequests(client)) Drop(answer.client);
  }
}

bool ModbusServer::Send(Client &client, const Answer &answer) {
  if (client.gone) return true;  // the answer goes nowhere; its next request is taken
  if (answer.exception) {
    const bool known = answer.code >= 1 && answer.code < MODBUS_EXCEPTION_MAX;
    return SendException(client, known ? answer.code : kServerFailure);
  }
  const FunctionFacts *facts = FindFunction(client.function);
  const std::size_t expected = facts != nullptr && facts->reads ? client.count : 0;
  if (answer.values.size() != expected) return SendException(client, kServerFailure);
  modbus_mapping_t &mapping = *modbus_->mapping;
  for (std::size_t i = 0; i < expected; ++i) {
    const std::size_t at = client.address + i;  // inside the tables: checked with the request
    const std::uint16_t value = answer.values[i];
    switch (facts->table) {
      case Table::Coils:
        mapping.tab_bits[at] = value != 0 ? 1 : 0;
        break;
      case Table::DiscreteInputs:
        mapping.tab_input_bits[at] = value != 0 ? 1 : 0;
        break;
      case Table::InputRegisters:
        mapping.tab_input_registers[at] = value;
        break;
      case Table::HoldingRegisters:  // 3, and the read of 23
        mapping.tab_registers[at] = value;
        break;
    }
  }
  const std::vector<std::uint8_t> *request = &client.raw;
  std::vector<std::uint8_t> readWrite;
  if (client.function == kReadWriteRegisters) {
    // libmodbus stores the request's write into the table before it takes the read from it:
    // where the two ranges overlap, the write it stores must be what the controller read back.
    readWrite = client.raw;
    const int writeAddress = Word(readWrite.data(), kHeaderLength + 5);
    const int writeCount = Word(readWrite.data(), kHeaderLength + 7);
    constexpr int kValues = kHeaderLength + 10;
    for (int i = 0; i < writeCount; ++i) {
      const int address = writeAddress + i;
      const auto at = static_cast<std::size_t>(kValues + 2 * i);
      if (address < client.address || address >= client.address + client.count ||
          at + 1 >= readWrite.size()) {
        continue;
      }
      const std::uint16_t value = answer.values[static_cast<std::size_t>(address - client.address)];
      readWrite[at] = static_cast<std::uint8_t>(value >> 8);
      readWrite[at + 1] = static_cast<std::uint8_t>(value);
    }
    request = &readWrite;
  }
  modbus_set_socket(modbus_->context, client.fd);
  errno = 0;
  if (modbus_reply(modbus_->context, request->data(), static_cast<int>(request->size()),
                   &mapping) >= 0) {
    return true;
  }
  return SendFailed(client);
}

bool ModbusServer::SendFailed(Client &client) {
  // Reset since it was last looked at: the requests it sent before are still taken.
  if (PeerGone(errno)) {
    client.gone = true;
    return true;
  }
  // A socket that takes no more (or only part of a reply) is a client that does not read.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EMBBADDATA) {
    Count([](ServerStats &s) { ++s.droppedSlow; });
  }
  return false;
}

bool ModbusServer::SendException(Client &client, std::uint8_t code) {
  Answered(client);
  if (client.gone) return true;
  constexpr auto at = static_cast<std::size_t>(kHeaderLength);
  const std::uint8_t function = client.raw.size() > at ? client.raw[at] : 0;
  Count([code, function](ServerStats &s) {
    ++s.exceptions[code];
    ++s.exceptionsByFunction[{function, code}];
  });
  modbus_set_socket(modbus_->context, client.fd);
  errno = 0;
  if (modbus_reply_exception(modbus_->context, client.raw.data(), code) >= 0) return true;
  return SendFailed(client);
}

void ModbusServer::Drop(ClientId id) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  ::close(found->second->fd);
  clients_.erase(found);
  acceptResumes_ = {};  // a descriptor is free again: the waiting connection may have it
  Count([](ServerStats &s) { --s.clientsConnected; });
  handler_.OnClientGone(id);
}

void ModbusServer::CloseAll() {
  while (!clients_.empty()) Drop(clients_.begin()->first);
  {
    // Handed over by the first loop after this one stopped looking.
    const std::lock_guard adoptLock(adoptMutex_);
    for (const int fd : adopted_) ::close(fd);
    adopted_.clear();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
  std::lock_guard lock(answersMutex_);
  answers_.clear();
}

}  // namespace vantrel::gateway
