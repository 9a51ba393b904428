/*
 * Binds one HTTP server and serves it on a thread of its own. NeverShared has to come before
 * StartHttp, since the socket options take effect while binding. StartHttp binds on the caller's
 * thread, so a port in use is reported at once, then polls until the server runs or its thread has
 * ended.
 */
#include "gateway/http/http_start.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "common/bind_probe.h"

namespace vantrel::gateway {

void NeverShared(httplib::Server &server) {
  server.set_socket_options([](socket_t fd) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  });
}

int StartHttp(httplib::Server &server, const QString &address, int port, HttpServerWords words,
              std::thread &thread, QString &error) {
  const std::string host = address.toStdString();
  const int bound =
      port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    const QString why = common::WhyNotBound(host, port);
    error = QStringLiteral("cannot listen on %1:%2 for %3%4")
                .arg(address)
                .arg(port)
                .arg(QLatin1String(words.purpose))
                .arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why);
    return 0;
  }
  // Held by both sides: the thread stores to the flag when listening ends, long after this
  // function's locals are gone.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread = std::thread([&server, ended] {
    server.listen_after_bind();
    ended->store(true);
  });
  // The server takes no stop until it runs: a stop that came first would be lost, and the
  // stopping thread would wait for good.
  while (!server.is_running() && !ended->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (ended->load()) {
    // Joined here so that the caller gets back a thread it may assign or destroy.
    thread.join();
    error = QStringLiteral("%1 on %2:%3 did not start")
                .arg(QLatin1String(words.name), address)
                .arg(bound);
    return 0;
  }
  return bound;
}

}  // namespace vantrel::gateway
