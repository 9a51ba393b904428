// The gateway's metrics on a small HTTP server of their own (--metrics), for a Prometheus that
// scrapes a gateway run without the web console: GET (and HEAD) /metrics only, without a token,
// as scrapes on a trusted network are made; any other method is refused with 405. The text is
// made anew for each scrape by the function given, on the server's thread.
//
//   MetricsServer server(address, port, [&] { return MetricsText(gateway.Metrics()); });
//   if (!server.Start(error)) ...;
//   ... server.port()
//   server.Stop();
#ifndef VANTREL_GATEWAY_METRICS_SERVER_H
#define VANTREL_GATEWAY_METRICS_SERVER_H

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace vantrel::gateway {

struct MetricsSettings {
  QString address = QStringLiteral("127.0.0.1");  // an IP address
  int port = 0;                                   // 0: a free port
};

class MetricsServer {
 public:
  using Text = std::function<std::string()>;

  MetricsServer(MetricsSettings settings, Text text);
  ~MetricsServer();
  MetricsServer(const MetricsServer &) = delete;
  MetricsServer &operator=(const MetricsServer &) = delete;

  // Binds and serves on a thread of its own; false with the reason.
  bool Start(QString &error);
  int port() const { return port_; }
  // Returns once the server's thread has ended. Safe to call more than once.
  void Stop();

 private:
  MetricsSettings settings_;
  Text text_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_METRICS_SERVER_H
