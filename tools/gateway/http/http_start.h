// Starting one of the gateway's HTTP servers (the web console's, the metrics'): its address
// reused once free but never shared with another program, bound, and served on a thread of its
// own, the start awaited so that a stop that comes at once is not lost.
#ifndef VANTREL_GATEWAY_HTTP_HTTP_START_H
#define VANTREL_GATEWAY_HTTP_HTTP_START_H

#include <httplib.h>

#include <QtCore/QString>

#include <thread>

namespace vantrel::gateway {

// The words of a server in its messages: "cannot listen on HOST:PORT for <purpose>", "<name> on
// HOST:PORT did not start".
struct HttpServerWords {
  const char *purpose;  // "metrics", "the web console"
  const char *name;     // "the metrics server", "the web console"
};

// Before binding: cpp-httplib's default also lets a second program bind the same port
// (SO_REUSEPORT), and clients would then reach either.
void NeverShared(httplib::Server &server);

// Binds server to address:port (0: any free one) and serves it on thread; the port bound, or 0
// with error in the words given.
int StartHttp(httplib::Server &server, const QString &address, int port, HttpServerWords words,
              std::thread &thread, QString &error);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_HTTP_HTTP_START_H
