// The gateway's web console on cpp-httplib: the page and its scripts (embedded at build time),
// a JSON API over the gateway's own copy of the values (never a controller read of its own),
// and server-sent events, so that a browser follows the values without reloading or polling.
//
//   GET  /api/tags                 every tag: value, quality, reason, time of the last good read
//   GET  /api/tags/<name>/history  its trend: [[ms since the epoch, value], ...]
//   GET  /api/line                 the line, the Modbus server, the MQTT bridge
//   GET  /api/events               "tags" after each scan that changed one, "line" each second
//   GET  /metrics                  the gateway's metrics for Prometheus, without the token
//   POST /api/tags/<name>          a write, with "Authorization: Bearer TOKEN", when allowed
//
// Writes are refused unless the console was started with them and a token; a request without
// the token, or with another, is answered 401 and writes nothing. The token is compared in
// constant time and shown nowhere. Served over plain HTTP on an address other hosts reach,
// writes are refused (403) unless the operator took that on (plainWrites): their token would
// cross the network in the clear. With a certificate and its key the console is HTTPS.
#ifndef VANTREL_GATEWAY_WEB_CONSOLE_H
#define VANTREL_GATEWAY_WEB_CONSOLE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/elements/published_tag.h"
#include "gateway/web/connection_limits.h"
#include "gateway/web/console_model.h"
#include "gateway/web/tls_context.h"
#include "gateway/web/token_guard.h"
#include "host/output.h"

namespace vantrel::gateway {

class ConsoleModel;
class ConsoleServer;

// What the console asks of the program that serves it, beside the tags' model: the status of
// the line and the servers (JSON; writes: whether the console takes writes), and where writes go.
struct ConsoleHooks {
  std::function<QByteArray(bool writes)> status;
  WriteTag write;
  // The tag served under name now, for a write; unset: the tags given, in the model's order.
  std::function<std::optional<PublishedTag>(const QString &name)> tag;
  std::function<std::string()> metrics;  // the exposition text; none: no /metrics
};

struct WebSettings {
  QString address = QStringLiteral("127.0.0.1");
  int port = 8080;  // 0: a free port
  bool allowWildcard = false;
  bool writes = false;  // POST /api/tags/<name> takes writes (with the token)
  QByteArray token;     // from --http-token-file; never shown
  // What the trends together may take in memory (--http-history-mb).
  std::size_t historyBytes = ConsoleModel::kDefaultHistoryBytes;
  // HTTPS: the certificate chain and its key, PEM (--http-cert, --http-key); empty: plain HTTP.
  QByteArray certificate;
  QByteArray key;
  bool plainWrites = false;  // writes over plain HTTP on an address other hosts reach
  ConnectionLimits limits;   // deadlines of a request, connections by client address
};

class WebConsole {
 public:
  // tags: the model's, in its order; they and the model outlive the console.
  WebConsole(WebSettings settings, ConsoleModel &model, const std::vector<PublishedTag> &tags,
             ConsoleHooks hooks, host::Output &output);
  ~WebConsole();
  WebConsole(const WebConsole &) = delete;
  WebConsole &operator=(const WebConsole &) = delete;

  // Binds and serves on threads of its own; false with the reason.
  bool Start(QString &error);
  int port() const { return port_; }
  int streams() const { return streams_.load(); }  // event streams open
  bool https() const { return !settings_.certificate.isEmpty(); }
  // Ends every stream and the server; returns once its threads have.
  void Stop();

 private:
  void Routes();
  bool Authorised(const std::string &header) const;

  WebSettings settings_;
  ConsoleModel &model_;
  const std::vector<PublishedTag> &tags_;
  ConsoleHooks hooks_;
  host::Output &output_;
  TlsContext tls_;
  bool plainRefused_ = false;  // writes refused: plain HTTP that other hosts reach
  std::unique_ptr<ConsoleServer> server_;
  std::thread thread_;
  std::thread ticker_;  // once a second: stale values, the line's rates
  std::atomic<bool> stopping_{false};
  std::atomic<int> streams_{0};  // event streams open
  TokenGuard guard_;             // wrong tokens, by client address
  int port_ = 0;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_WEB_CONSOLE_H
