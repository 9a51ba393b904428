/*
 * Serves the gateway's console over HTTP or HTTPS: embedded pages, JSON of the tags, an event
 * stream, and writes of single tags. Start checks the settings, installs a handler that screens
 * requests before routing, adds the routes and only then listens; a ticker thread ages the model
 * meanwhile. Reads are answered from the model and the hooks, while a write passes its checks in
 * turn, goes to the write hook and waits for the answer. The stopping_ flag is shared by streams,
 * waiting writes and the ticker, and Stop sets it before it wakes or joins anything.
 */
#include "gateway/web/web_console.h"

#include <httplib.h>

#include <QtCore/QDateTime>
#include <QtNetwork/QHostAddress>

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string_view>

#include "common/json_writer.h"
#include "common/options.h"
#include "common/printable.h"
#include "gateway/http/http_start.h"
#include "gateway/metrics/metrics_text.h"
#include "gateway/mqtt/mqtt_payload.h"
#include "gateway/mqtt/tag_publisher.h"
#include "gateway/web/console_model.h"
#include "gateway/web/console_server.h"
#include "gateway/web/listen_scope.h"
#include "gateway/web/web_files.h"

namespace vantrel::gateway {

namespace {

constexpr const char *kJson = "application/json";
// A stream's longest wait for a change before it looks at the line and at stop again.
constexpr std::chrono::milliseconds kStreamLook{250};
constexpr std::chrono::seconds kKeepAlive{15};
// A write waits this long for the controller at most (its tries and their timeouts included).
constexpr std::chrono::seconds kWriteWait{60};
// Several browsers, each with an event stream that holds a thread, and their requests.
constexpr int kThreads = 64;
// Event streams beyond this many are refused, so that threads are left for pages and scripts: a
// stream holds its thread for as long as it is open.
constexpr int kMaxStreams = kThreads - 16;

std::string Result(const QString &text) {
  QByteArray out;
  common::JsonWriter(out).Begin().Key("result").String(text).End();
  return out.toStdString();
}

// Wall-clock time, used for the model's ages; it can jump when the system's clock is set. Holds,
// stream timing and write waits use steady_clock instead.
std::int64_t NowMs() {
  return QDateTime::currentMSecsSinceEpoch();
}

// The host part of a Host header: "[::1]" of "[::1]:8080", "localhost" of "localhost:8080".
QString HostPart(const std::string &header) {
  // Lowered here so that "LocalHost:8080" compares equal to "localhost" in the list of names. An
  // IPv6 literal is cut at its bracket, since its own colons would otherwise be taken for the
  // port's.
  const QString host = QString::fromStdString(header).trimmed().toLower();
  if (host.startsWith(QLatin1Char('['))) {
    const qsizetype end = host.indexOf(QLatin1Char(']'));
    return end < 0 ? host : host.left(end + 1);
  }
  const qsizetype colon = host.indexOf(QLatin1Char(':'));
  return colon < 0 ? host : host.left(colon);
}

}  // namespace

WebConsole::WebConsole(WebSettings settings, ConsoleModel &model,
                       const std::vector<PublishedTag> &tags, ConsoleHooks hooks,
                       host::Output &output)
    : settings_(std::move(settings)),
      model_(model),
      tags_(tags),
      hooks_(std::move(hooks)),
      output_(output) {}

// The threads must be joined before the members they use are destroyed, and a std::thread
// destroyed while joinable ends the program.
WebConsole::~WebConsole() {
  Stop();
}

// An empty configured token authorises nobody; that test also keeps the modulus below from
// dividing by zero.
bool WebConsole::Authorised(const std::string &header) const {
  // The scheme's name is matched without regard to case, as HTTP has it ("bearer" too).
  static const std::string kBearer = "Bearer ";
  if (settings_.token.isEmpty() ||
      ::strncasecmp(header.c_str(), kBearer.c_str(), kBearer.size()) != 0) {
    return false;
  }
  const std::string given = header.substr(kBearer.size());
  const QByteArray &token = settings_.token;
  // Every byte is looked at, whatever the first difference: the time says nothing of the token.
  unsigned char differ = given.size() == static_cast<std::size_t>(token.size()) ? 0 : 1;
  // The index wraps so that a longer text stays within the token. For the token "abc", "abcabc"
  // matches at each byte but is refused all the same, because the unequal lengths started differ
  // at 1.
  for (std::size_t i = 0; i < given.size(); ++i) {
    const char expected = token.at(static_cast<int>(i % static_cast<std::size_t>(token.size())));
    differ |= static_cast<unsigned char>(given[i] ^ expected);
  }
  return differ == 0;
}

void WebConsole::Routes() {
  httplib::Server &server = *server_;
  server.Get(R"(/(|index\.html|app\.js|style\.css|uplot\.min\.js|uplot\.min\.css))",
             [](const httplib::Request &request, httplib::Response &response) {
               // The root is served as index.html; the leading slash is dropped below, as the
               // embedded files are looked up by bare name.
               std::string path = request.path == "/" ? "/index.html" : request.path;
               const EmbeddedFile *file = FindWebFile(std::string_view(path).substr(1));
               if (file == nullptr) {
                 response.status = 404;
                 return;
               }
               response.set_header("Cache-Control", "no-cache");
               response.set_content(reinterpret_cast<const char *>(file->data), file->size,
                                    file->contentType);
             });
  server.Get("/api/tags", [this](const httplib::Request &, httplib::Response &response) {
    const QByteArray json = model_.TagsJson();
    response.set_content(json.constData(), static_cast<std::size_t>(json.size()), kJson);
  });
  // The group takes as much as it can, so a tag's name may itself hold slashes.
  server.Get(R"(/api/tags/(.+)/history)", [this](const httplib::Request &request,
                                                 httplib::Response &response) {
    const QString name = QString::fromStdString(request.matches[1]);
    const std::optional<QByteArray> json = model_.HistoryJson(name);
    if (!json) {
      response.status = 404;
      response.set_content(Result(QStringLiteral("failed: no such tag")), kJson);
      return;
    }
    response.set_content(json->constData(), static_cast<std::size_t>(json->size()), kJson);
  });
  server.Get("/api/line", [this](const httplib::Request &, httplib::Response &response) {
    // The hook is told whether writes are really taken: switched on, and not refused for plain
    // HTTP. The event stream passes it the same value.
    const QByteArray json = hooks_.status(settings_.writes && !plainRefused_);
    response.set_content(json.constData(), static_cast<std::size_t>(json.size()), kJson);
  });
  if (hooks_.metrics) {
    server.Get("/metrics", [this](const httplib::Request &, httplib::Response &response) {
      response.set_content(hooks_.metrics(), kMetricsContentType);
    });
  }
  server.Get("/api/events", [this](const httplib::Request &request, httplib::Response &response) {
    response.set_header("Cache-Control", "no-cache");
    // The place is taken first and judged after, so two clients arriving together cannot both get
    // the last one. With 64 threads the limit is 48: the 49th stream sees 48 already counted,
    // gives its place back and gets 503.
    if (streams_.fetch_add(1) >= kMaxStreams) {
      streams_.fetch_sub(1);
      response.status = 503;
      response.set_header("Retry-After", "10");
      response.set_content(Result(QStringLiteral("failed: too many event streams open")), kJson);
      output_.Complain(QStringLiteral("web: event stream from %1 refused: %2 are open")
                           .arg(QString::fromStdString(request.remote_addr))
                           .arg(kMaxStreams));
      return;
    }
    // Each stream: every tag first, then each scan's event, made once for all the streams; the
    // line each second. It counts as open until the last copy of its provider has gone.
    struct Stream {
      // Does not count itself: the fetch_add above already did. The destructor gives that place
      // back, so one Stream must be made for each place taken.
      explicit Stream(std::atomic<int> &streams) : open(streams) {}
      ~Stream() { open.fetch_sub(1); }
      // A copy would give the same place back twice.
      Stream(const Stream &) = delete;
      Stream &operator=(const Stream &) = delete;
      std::atomic<int> &open;
      std::uint64_t generation = 0;  // the model's last sent
      std::chrono::steady_clock::time_point lineAt{};
      std::chrono::steady_clock::time_point wroteAt = std::chrono::steady_clock::now();
    };
    // Shared, because the provider is kept as a copyable function object after this handler has
    // returned; its copies must see one generation and one set of times.
    auto stream = std::make_shared<Stream>(streams_);
    response.set_chunked_content_provider(
        "text/event-stream", [this, stream](std::size_t, httplib::DataSink &sink) {
          if (stopping_.load()) return false;
          const ConsoleModel::Event event = model_.NextEvent(stream->generation, kStreamLook);
          // Looked at again because the wait may have ended through Stop's WakeAll. Returning
          // false ends the stream and frees its thread.
          if (stopping_.load()) return false;
          stream->generation = event.generation;
          const auto now = std::chrono::steady_clock::now();
          std::string out;
          if (event.tags) {
            // One write of the whole: each write is a chunk and a send of its own, which on
            // loopback costs more than the copy.
            out.reserve(static_cast<std::size_t>(event.tags->size()) + 32);
            out = "event: tags\ndata: ";
            out.append(event.tags->constData(), static_cast<std::size_t>(event.tags->size()));
            out += "\n\n";
          }
          // lineAt starts at the clock's zero, so in practice the first pass sends the line at
          // once and later ones a second or more apart.
          if (now - stream->lineAt >= std::chrono::seconds(1)) {
            stream->lineAt = now;
            out += "event: line\ndata: ";
            out += hooks_.status(settings_.writes && !plainRefused_).constData();
            out += "\n\n";
          }
          if (out.empty() && now - stream->wroteAt >= kKeepAlive) out = ": keepalive\n\n";
          if (!out.empty()) {
            stream->wroteAt = now;
            // A failed write means the client has gone; ending here releases the stream's place.
            if (!sink.write(out.data(), out.size())) return false;
          }
          return sink.is_writable();
        });
  });
  // The order of the checks matters: whether writes are on, then the hold, then the token, and
  // only then the tag and the value. A caller without the token gets the same answer whether or
  // not the tag exists.
  server.Post(R"(/api/tags/(.+))", [this](const httplib::Request &request,
                                          httplib::Response &response) {
    const QString name = QString::fromStdString(request.matches[1]);
    // Answers and logs a refusal in one step. The name comes from the client, so it goes through
    // Printable before it reaches the log.
    const auto refuse = [&](int status, const QString &why) {
      response.status = status;
      response.set_content(Result(QStringLiteral("failed: ") + why), kJson);
      output_.Complain(QStringLiteral("web: set %1 from %2: refused: %3")
                           .arg(common::Printable(name),
                                QString::fromStdString(request.remote_addr),
                                common::Printable(why)));
    };
    if (!settings_.writes) return refuse(403, QStringLiteral("writes are off"));
    if (plainRefused_) {
      return refuse(403, QStringLiteral("writes over plain HTTP are refused on an address other "
                                        "hosts reach: the token would cross the network in the "
                                        "clear (serve the console over HTTPS)"));
    }
    // The guard counts by this address, so clients that arrive from the same one share a count and
    // a hold.
    const std::string &from = request.remote_addr;
    const auto now = std::chrono::steady_clock::now();
    if (const auto left = guard_.Held(from, now)) {
      // Held after wrong tokens: refused unheard, and unsaid (the hold was said as it began).
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(*left).count();
      response.status = 429;
      // Rounded up: with 0.2 s left the client is told 1, not 0, and is past the hold once it has
      // waited that long.
      response.set_header("Retry-After", std::to_string(seconds));
      response.set_content(
          Result(QStringLiteral("failed: too many wrong tokens: try again in %1 s").arg(seconds)),
          kJson);
      return;
    }
    if (!Authorised(request.get_header_value("Authorization"))) {
      response.set_header("WWW-Authenticate", "Bearer");
      response.status = 401;
      response.set_content(Result(QStringLiteral("failed: not authorised")), kJson);
      // The client gets its 401 each time; the log gets a line only when the guard returns one, so
      // the second wrong token in a row goes unsaid.
      if (const QString said = guard_.Wrong(from, now); !said.isEmpty()) {
        output_.Complain(QStringLiteral("web: set %1 from %2: refused: %3")
                             .arg(common::Printable(name), QString::fromStdString(from), said));
      }
      return;
    }
    // Comes before the tag is looked up: a right token ends the run of wrong ones even if this
    // write is then refused.
    guard_.Right(from);
    // Holds its own copy of the tag, which the reference below relies on until the handler ends.
    // The hook is asked when there is one; otherwise the model's index is used on tags_, so the
    // two must keep the same order.
    std::optional<PublishedTag> found;
    if (hooks_.tag) {
      found = hooks_.tag(name);
    } else if (const int index = model_.Find(name); index >= 0) {
      found = tags_.at(static_cast<std::size_t>(index));
    }
    if (!found) return refuse(404, QStringLiteral("no such tag"));
    const PublishedTag &tag = *found;
    if (!tag.writable) return refuse(403, QStringLiteral("not writable"));
    QString why;
    const QByteArray payload = QByteArray::fromStdString(request.body);
    const std::optional<std::vector<quint16>> words = ParseSet(payload, tag.value, why);
    if (!words) return refuse(400, why);
    // Shared with the callback, because the handler may give up first: a late answer then still
    // has a promise to set. The callback touches neither request nor response, and it must run at
    // most once, as a second set_value throws.
    auto outcome = std::make_shared<std::promise<QString>>();
    std::future<QString> answer = outcome->get_future();
    hooks_.write(tag.value, std::vector<std::uint16_t>(words->begin(), words->end()),
                 [outcome](std::uint8_t failure, const QString &reason, bool unconfirmed) {
                   outcome->set_value(
                       failure == 0 ? QString() : WriteOutcomeText(failure, reason, unconfirmed));
                 });
    const auto until = std::chrono::steady_clock::now() + kWriteWait;
    // Waits in steps of 250 ms so that Stop is noticed soon. Giving up does not take the write
    // back: after a 504 the controller may still have carried it out.
    while (answer.wait_for(kStreamLook) != std::future_status::ready) {
      if (stopping_.load() || std::chrono::steady_clock::now() >= until) {
        return refuse(504, QStringLiteral("no answer in time"));
      }
    }
    const QString failed = answer.get();  // "failed: ...", "not confirmed: ..."; empty: done
    // For the log only, cut to 200 bytes so that a long body cannot flood it; the write itself
    // used the whole payload.
    const QString text = common::Printable(QString::fromUtf8(payload.left(200)));
    if (!failed.isEmpty()) {
      response.status = 502;
      response.set_content(Result(failed), kJson);
      output_.Complain(QStringLiteral("web: set %1 to %2 from %3: %4")
                           .arg(name, text, QString::fromStdString(request.remote_addr), failed));
      return;
    }
    response.set_content(Result(QStringLiteral("done")), kJson);
    output_.Complain(QStringLiteral("web: set %1 to %2 from %3: done")
                         .arg(name, text, QString::fromStdString(request.remote_addr)));
  });
}

bool WebConsole::Start(QString &error) {
  if (settings_.writes && settings_.token.isEmpty()) {
    error = QStringLiteral("the web console takes writes only with a token");
    return false;
  }
  const bool wildcard =
      settings_.address == QLatin1String("0.0.0.0") || settings_.address == QLatin1String("::");
  if (wildcard && !settings_.allowWildcard) {
    error = QStringLiteral("%1 is every interface of the host: not listened on unless asked for")
                .arg(settings_.address);
    return false;
  }
  // Loaded before the server is made, which is handed the context. Load's reason gets a prefix, as
  // in "the web console's HTTPS: the key: not the key of the certificate".
  if (https() && !tls_.Load(settings_.certificate, settings_.key, error)) {
    error = QStringLiteral("the web console's HTTPS: ") + error;
    return false;
  }
  const bool reachable = ReachesOtherHosts(settings_.address);
  plainRefused_ = settings_.writes && !https() && reachable && !settings_.plainWrites;
  if (plainRefused_) {
    output_.Complain(QStringLiteral("web: %1 is reached from other hosts over plain HTTP: the "
                                    "console's writes are refused, their token would cross the "
                                    "network in the clear (--http-cert and --http-key serve "
                                    "HTTPS; --http-plain-writes takes them all the same)")
                         .arg(settings_.address));
  } else if (settings_.writes && !https() && reachable) {
    output_.Complain(QStringLiteral("web: writes over plain HTTP on %1: their token crosses the "
                                    "network in the clear")
                         .arg(settings_.address));
  }
  server_ = std::make_unique<ConsoleServer>(settings_.limits, https() ? tls_.get() : nullptr,
                                            kThreads, output_);
  NeverShared(*server_);
  // Before any route: a body sent in chunks is read whole, past the length limit, before a
  // handler could refuse it; and a console on loopback answers only to loopback's names, so
  // that a page whose own name was made to point at 127.0.0.1 (DNS rebinding) reads nothing.
  QStringList names;
  // For an address that is not loopback the list stays empty, which turns the Host check below
  // off.
  if (QHostAddress(settings_.address).isLoopback()) {
    names << QStringLiteral("localhost") << QStringLiteral("127.0.0.1") << QStringLiteral("[::1]");
    names << common::HostBeforePort(settings_.address.toLower());
  }
  // The list is captured by value, as the handler runs long after Start has returned.
  server_->set_pre_routing_handler(
      [names](const httplib::Request &request, httplib::Response &response) {
        if (request.has_header("Transfer-Encoding")) {
          response.status = 411;
          response.set_content(Result(QStringLiteral("failed: a body needs its length")), kJson);
          return httplib::Server::HandlerResponse::Handled;
        }
        // Two lengths, or one header of several: a proxy in front may have taken another one
        // than this server would, and read the rest as a request of its own (request
        // smuggling). Refused before any body is read, and the connection is closed.
        if (request.get_header_value_count("Content-Length") > 1 ||
            request.get_header_value("Content-Length").find(',') != std::string::npos) {
          response.status = 400;
          response.set_header("Connection", "close");
          response.set_content(
              Result(QStringLiteral("failed: a request has one length, given once")), kJson);
          return httplib::Server::HandlerResponse::Handled;
        }
        const std::string host = request.get_header_value("Host");
        // "localhost:8080" is cut to "localhost" and passes, while a foreign name gets 403. A
        // request that sends no Host is let through here.
        if (!names.isEmpty() && !host.empty() && !names.contains(HostPart(host))) {
          response.status = 403;
          response.set_content(
              Result(QStringLiteral("failed: served as localhost or its address only")), kJson);
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });
  // Needs server_ to exist, and comes before StartHttp so that no request can arrive before its
  // route is there.
  Routes();
  port_ = StartHttp(*server_, settings_.address, settings_.port,
                    {"the web console", "the web console"}, thread_, error);
  if (port_ <= 0) return false;
  // Started only once the server listens, so a failed Start leaves no ticker to join.
  ticker_ = std::thread([this] {
    while (!stopping_.load()) {
      model_.Age(NowMs());
      std::this_thread::sleep_for(kStreamLook);
    }
  });
  return true;
}

void WebConsole::Stop() {
  // The first caller does the work; a later one returns at once, perhaps before the first has
  // finished. Nothing in these methods sets the flag back, so a stopped console is not started
  // again.
  if (stopping_.exchange(true)) return;
  // Must follow the flag: a stream woken before it was set would find nothing to stop for and wait
  // again.
  model_.WakeAll();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  if (server_) server_->Shut();
  // Joined last; the ticker sees the flag after its current sleep, within about 250 ms.
  if (ticker_.joinable()) ticker_.join();
}

}  // namespace vantrel::gateway
