// The gateway's Modbus TCP server: many clients on one listening socket, served by one poll(2)
// loop. libmodbus frames and checks each request and builds each reply; the server hands the
// requests to a handler and sends the answers the handler gives, now or later, from any thread.
//
// One request of a connection at a time: the next one is not read until the current one is
// answered, so the answers of a connection go out in the order of its requests. A client never
// holds up the others: requests are taken only once they have come whole, and replies are
// written without blocking (a client whose socket takes no more is dropped). A client that
// sends what is no Modbus TCP frame is disconnected.
//
// Places are freed for the clients that use them: a connection idle too long, or one that began
// a request and did not finish it in time, is closed, and when every place is taken a new
// connection takes the place of the one idle longest. A client that resets its connection still
// has the requests it sent before taken (its writes made); only the answers go nowhere.
//
//   ModbusServer server(handler);
//   if (!server.Listen(options, error)) ...;
//   server.Start();  // or server.Run(stop) on the caller's thread
//   ... handler.OnRequest(client, request) -> server.Reply(client, request.id, values)
//   server.Stop();
#ifndef VANTREL_GATEWAY_MODBUS_SERVER_H
#define VANTREL_GATEWAY_MODBUS_SERVER_H

#include <QtCore/QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "gateway/modbus/modbus_facts.h"

namespace vantrel::gateway {

using ClientId = std::uint64_t;   // never reused while the server lives
using RequestId = std::uint64_t;  // never reused while the server lives

// A request as the handler sees it: checked (quantities within the protocol's bounds, the range
// inside the 65536 addresses, a single coil's value 0x0000 or 0xFF00).
struct Request {
  RequestId id = 0;
  std::uint8_t unit = 0;      // the MBAP unit identifier
  std::uint8_t function = 0;  // one of the codes the gateway serves (modbus_facts.h)
  // Reads: the range read. Writes: the range written. 23: the range read.
  std::uint16_t address = 0;
  std::uint16_t count = 0;
  // 23 only: the range written (before the read).
  std::uint16_t writeAddress = 0;
  std::uint16_t writeCount = 0;
  std::vector<std::uint8_t> bits;        // 5, 15: the coils written, 0 or 1 each
  std::vector<std::uint16_t> registers;  // 6, 16, 23: the registers written
  std::vector<std::uint8_t> raw;         // the request as it came, MBAP header first
};

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Called on the server's loop thread. The answer goes through ModbusServer::Reply or
  // ReplyException, from here or later from any thread; until then the client's next request
  // waits.
  virtual void OnRequest(ClientId client, const Request &request) = 0;
  // The client has gone (closed, dropped, or the server stopped): answers for it are dropped.
  virtual void OnClientGone(ClientId) {}
};

struct ServerOptions {
  QString address = QStringLiteral("127.0.0.1");  // an IPv4 or IPv6 literal
  int port = 502;                                 // 0: a free port, see port()
  bool allowWildcard = false;  // listen on every interface (0.0.0.0, ::) only when asked
  // When every place is taken, a new connection closes the one idle longest; only when none is
  // idle (each has a request in the handler's hands) is the new one closed at once.
  int maxClients = 32;
  // A connection that has sent no request for this long is closed; 0: never.
  std::chrono::milliseconds idleTimeout{60000};
  // A request begun and not finished within this is closed with its connection; 0: never. Even a
  // slow link carries the 260 bytes of a frame in far less: a client that stops half-way has
  // gone, or means to hold its place.
  std::chrono::milliseconds unfinishedTimeout{5000};
  // While requests and answers come quickly, the loop looks for the next this long before it
  // sleeps; see host::SpinWait.
  std::chrono::microseconds spin{0};
};

inline constexpr int kMaxClientsLimit = 1000;  // a bound on the descriptors clients take
inline constexpr std::chrono::milliseconds kMaxClientTimeout{86400000};  // a day

struct ServerStats {
  std::array<std::uint64_t, 256> requests{};    // by function code, refused ones too
  std::array<std::uint64_t, 256> exceptions{};  // exceptions sent, by exception code
  std::uint64_t clientsConnected = 0;           // now
  std::uint64_t clientsTotal = 0;               // accepted and served, ever
  std::uint64_t clientsRefused = 0;             // over the maximum with none idle, closed at once
  std::uint64_t droppedGarbage = 0;             // sent what is no Modbus TCP request
  std::uint64_t droppedSlow = 0;                // took no more of their replies
  std::uint64_t closedIdle = 0;                 // sent no request for idleTimeout
  std::uint64_t closedUnfinished = 0;           // left a request unfinished for unfinishedTimeout
  std::uint64_t closedForRoom = 0;              // idle longest when a new one came over the maximum
  // Connections that could not be taken for want of a descriptor (the process's or the
  // system's limit); the listener then rests a while, and they wait in its backlog.
  std::uint64_t acceptFailures = 0;
  // Exceptions sent, by the request's function code and the exception code.
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint64_t> exceptionsByFunction;
};

// Where the answers to requests go: the server, to its clients; or, in a site's line worker,
// the channel to the site's supervisor, whose server has the clients.
class Answers {
 public:
  virtual ~Answers() = default;
  virtual void Reply(ClientId client, RequestId request, std::vector<std::uint16_t> values) = 0;
  virtual void ReplyException(ClientId client, RequestId request, std::uint8_t code) = 0;
};

class ModbusServer : public Answers {
 public:
  explicit ModbusServer(RequestHandler &handler);
  ~ModbusServer() override;  // stops the loop thread, if any
  ModbusServer(const ModbusServer &) = delete;
  ModbusServer &operator=(const ModbusServer &) = delete;

  // Opens the listening socket; false with the reason otherwise. Once only.
  bool Listen(const ServerOptions &options, QString &error);
  int port() const { return port_; }
  // Listens on first's socket as well, with its options, on a loop of its own: connections go
  // to whichever loop takes them first. Its clients' ids start at firstClient (so that several
  // servers' ids never meet). Instead of Listen, after first's.
  bool ShareListener(ModbusServer &first, ClientId firstClient, QString &error);

  // Serves on a thread of the server's own until Stop; false when not listening or started
  // already.
  bool Start(QString &error);
  // Ends the loop and closes every client and the listening socket; returns once the loop
  // thread has ended. Safe to call more than once, and from any thread.
  void Stop();
  // Serves on the caller's thread until stop is set (seen within a tenth of a second) or Stop
  // is called; the same cleanup at the end.
  void Run(const std::atomic<bool> &stop);

  // The answer to a request: the values read (bits as 0 or 1; none for a write). A number of
  // values other than the request's count is answered with exception 0x04. Thread-safe; an
  // answer for a client that has gone, or for a request already answered, is dropped.
  void Reply(ClientId client, RequestId request, std::vector<std::uint16_t> values) override;
  // An exception (0x01 to 0x0B; another code is sent as 0x04). Thread-safe, as Reply.
  void ReplyException(ClientId client, RequestId request, std::uint8_t code) override;

  ServerStats Stats() const;

 private:
  struct Client;
  struct Answer {
    ClientId client = 0;
    RequestId request = 0;
    bool exception = false;
    std::uint8_t code = 0;
    std::vector<std::uint16_t> values;
  };
  struct Libmodbus;  // the contexts and the scratch mapping replies are built from
  using Clock = std::chrono::steady_clock;

  // The listening socket fd is the server's now (closed on failure).
  bool TakeListener(int fd, const QString &where, const ServerOptions &options, QString &error);
  void Loop(const std::atomic<bool> *stop);
  void Accept();
  // A connection the first loop accepted for this one: taken on this loop's thread.
  void Adopt(int fd);
  void TakeAdopted();
  void AddClient(int fd);
  // Closes the connection idle longest; false when none is idle.
  bool MakeRoom();
  // Reads what the client sent and takes its requests; false when the client is to go.
  bool ReadFrom(Client &client);
  // The client reset its connection or its socket failed: what it sent before is still taken.
  bool Hangup(Client &client);
  // Reads what has come into the client's input, as much as it has room for.
  void Receive(Client &client);
  // Takes the requests that have come whole, while none of the client's is in hand.
  bool TakeRequests(Client &client);
  // When the client is closed unless it sends a request, or finishes the one begun; none while
  // one of its requests is in hand.
  struct Deadline {
    Clock::time_point when;
    bool unfinished = false;  // for a request begun, not for want of one
  };
  std::optional<Deadline> DeadlineOf(const Client &client) const;
  void CloseExpired(Clock::time_point now);
  void Answered(Client &client);  // its request in hand, if any, is answered now
  // The first whole bytes of the client's input through libmodbus, then Handle.
  bool TakeRequest(Client &client, std::size_t whole);
  bool Garbage();  // counts a client dropped for what it sent; false
  // A request that libmodbus has taken: checked, then answered at once or handed on.
  bool Handle(Client &client, const std::uint8_t *frame, int length);
  void TakeAnswers();
  bool Send(Client &client, const Answer &answer);
  bool SendException(Client &client, std::uint8_t code);
  // After a reply that libmodbus could not send (errno says why): true when the client has
  // gone (its requests are still taken), false when it is to be dropped.
  bool SendFailed(Client &client);
  void Drop(ClientId id);
  void CloseAll();
  void Wake();
  // An answer has been queued from another thread: the loop is told, and woken if it sleeps.
  void AnswerWaits();
  template <typename F>
  void Count(F &&f);

  RequestHandler &handler_;
  ServerOptions options_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // an eventfd: answers waiting, or stop
  int port_ = 0;
  std::unique_ptr<Libmodbus> modbus_;
  std::map<ClientId, std::unique_ptr<Client>> clients_;  // the loop thread's only
  ClientId nextClient_ = 1;
  // Loops sharing the first's listener: on the first, every loop (itself first) its
  // connections go to in turn; on the others, joined_. Set before any loop runs.
  std::vector<ModbusServer *> spread_;
  std::size_t nextSpread_ = 0;
  bool joined_ = false;
  std::mutex adoptMutex_;
  std::vector<int> adopted_;  // under adoptMutex_
  std::atomic<bool> anyAdopted_{false};
  RequestId nextRequest_ = 1;

  std::mutex answersMutex_;
  std::deque<Answer> answers_;
  std::atomic<bool> answerWaiting_{false};  // answers_ may hold some
  std::atomic<bool> sleeping_{false};       // the loop waits in the kernel, or is about to
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // An answer the handler gives at once, inside OnRequest on the loop thread, is sent straight
  // away: no queue, no wake. The loop's thread, and the request in hand there (0: none).
  std::atomic<std::thread::id> loopThread_{};
  RequestId handling_ = 0;
  std::optional<Answer> immediate_;
  // When accept found no descriptor to be had, the listener is left out of the wait until this
  // time or until a client goes: a listener that stays readable would otherwise spin the loop.
  Clock::time_point acceptResumes_{};
  std::mutex runMutex_;  // Start and Stop
  bool ran_ = false;

  mutable std::mutex statsMutex_;
  ServerStats stats_;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_MODBUS_SERVER_H
