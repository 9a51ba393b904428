// The console's HTTP server: cpp-httplib's routes, parsing and answers, over connections held
// here, so that slow or quiet clients cannot take its threads. One thread waits on every
// connection at once (poll) and reads each request whole, its TLS handshake too, within
// deadlines for the request as a whole, not per read: a client that sends its head a line a
// second is closed when the head's time is up (408), a connection kept alive that sends nothing
// is closed after the idle time. Only a request all there goes to a worker thread, which parses
// and answers it from the bytes read and hands the connection back. A client address holds a
// bounded number of connections; one more is answered 503 and closed at once.
//
// TLS writes go through OpenSSL's socket, which can raise SIGPIPE when the client has gone: a
// program using the server ignores it (as the gateway does).
//
//   ConsoleServer server(limits, tls.get(), 64, output);  // tls: nullptr for plain HTTP
//   server.Get(...); server.bind_to_port(...); server.listen_after_bind();  // httplib's
//   server.stop(); ... server.Shut();  // after listen_after_bind has returned
#ifndef VANTREL_GATEWAY_CONSOLE_SERVER_H
#define VANTREL_GATEWAY_CONSOLE_SERVER_H

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway/web/connection_limits.h"
#include "host/output.h"

struct ssl_ctx_st;

namespace vantrel::gateway {

class ConsoleServer : public httplib::Server {
 public:
  // tls: the context of HTTPS, nullptr for plain HTTP; it outlives the server. workers: the
  // threads that answer requests (an event stream holds one while it is open).
  ConsoleServer(ConnectionLimits limits, ssl_ctx_st *tls, int workers, host::Output &output);
  ~ConsoleServer() override;
  ConsoleServer(const ConsoleServer &) = delete;
  ConsoleServer &operator=(const ConsoleServer &) = delete;

  // Once httplib's listening has ended (stop()): every connection closed, the threads joined.
  void Shut();

  struct Connection;

 private:
  enum class Next { Wait, Ready, Close };

  // On the listening thread, for each connection accepted: bound, then handed to the poller.
  bool process_and_close_socket(int sock) override;
  bool Admit(const std::string &address);
  void Release(const std::string &address);
  void Poller();
  Next Pump(Connection &connection);
  Next Judge(Connection &connection, std::chrono::steady_clock::time_point now);
  void Worker();
  void Answer(std::unique_ptr<Connection> connection);
  void ToPoller(std::unique_ptr<Connection> connection);
  void Wake();

  const ConnectionLimits limits_;
  ssl_ctx_st *const tls_;
  host::Output &output_;
  std::atomic<bool> shut_{false};
  int wake_ = -1;  // an eventfd: the poller looks at what arrived

  std::mutex arrivingMutex_;
  std::vector<std::unique_ptr<Connection>> arriving_;  // new, or back from a worker

  std::mutex jobsMutex_;
  std::condition_variable jobsReady_;
  std::deque<std::unique_ptr<Connection>> jobs_;  // requests all there

  std::mutex countsMutex_;
  std::map<std::string, int> counts_;  // connections open, by client address
  std::set<std::string> said_;         // refused since it last had none open: said once
  int open_ = 0;
  bool saidMost_ = false;  // refused for all that are open, since half as many were

  std::thread poller_;
  std::vector<std::thread> workers_;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_CONSOLE_SERVER_H
