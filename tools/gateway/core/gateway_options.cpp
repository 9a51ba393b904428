/*
 * Turns the command line into checked settings, or into an outcome with the text to show.
 * ParseGatewayOptions declares the options, parses them and then checks them group by group,
 * stopping at the first fault: mostly Usage for a command line that is wrong in itself, Refused
 * for a file that cannot be used. Later groups read what earlier ones stored, such as the trace
 * flag, so the order of the blocks counts. ResolveGatewayTags comes afterwards, once there is a
 * driver to check the tags with, and relies on the file settings filled in at the end of parsing.
 */
#include "gateway/core/gateway_options.h"

#include <QtCore/QCommandLineParser>

#include <QtCore/QFileInfo>

#include "common/element.h"
#include "common/options.h"
#include "gateway/mqtt/client_certificate.h"
#include "gateway/mqtt/mqtt_payload.h"
#include "gateway/web/tls_context.h"
#include "host/spin_wait.h"

namespace vantrel::gateway {

namespace {

using Outcome = ParsedGatewayOptions::Outcome;

// Adjacent literals are joined, so the \n marks alone decide where the help text breaks. The map's
// table comes from DefaultMapTable and is set between the two halves.
QString Description() {
  return QStringLiteral(
             "Serves the controller to Modbus TCP clients: one process owns the controller's line\n"
             "through the driver (libvantrel.so, loaded at run time), and any number of clients\n"
             "read and write it. Elements polled (--poll, or the map's \"poll\" entries) are read\n"
             "cyclically and answered from the driver's image while their last read went well,\n"
             "with exception 0x0B (gateway target device failed to respond) after it failed; "
             "other\n"
             "elements are read from the controller for the request, one round trip each. A write\n"
             "is answered once the controller has acknowledged it: 0x0B when it did not respond,\n"
             "0x04 when it answered wrongly. Outside the map: 0x02; a count beyond the Modbus\n"
             "limits: 0x03.\n"
             "\n"
             "The line: --serial DEVICE or --tcp HOST:PORT; with neither, the built-in simulated\n"
             "controller. --listen takes loopback unless an address is given; every interface\n"
             "(0.0.0.0, ::) only when given.\n"
             "\n"
             "With --mqtt the polled values also go to an MQTT broker: each tag (--tags) and each\n"
             "other polled element (\"D100\") to PREFIX/<name>, retained, at QoS 1, as "
             "{\"value\":\n"
             "..., \"time\": ..., \"quality\": \"good\"} when it changes, or {\"quality\": "
             "\"bad\",\n"
             "\"reason\": ...} once when its read fails; PREFIX/status says online, line down or\n"
             "(the broker, for a gateway gone) offline. A message on PREFIX/<name>/set (a number,\n"
             "an array, or {\"value\": ...}) writes a writable tag, and PREFIX/<name>/set/result\n"
             "says done or failed: REASON, once. What the broker has not taken waits in a spool\n"
             "(--mqtt-spool DIR keeps it on disk across restarts), in order.\n"
             "\n"
             "The default map (--map FILE replaces it):\n") +
         DefaultMapTable() +
         QStringLiteral(
             "\n"
             "Exit status: 0 stopped; 1 the server could not be started; 2 a bad option, value or\n"
             "map file; 3 the driver, the line or the listening address could not be opened; 130\n"
             "or 143 stopped by SIGINT or SIGTERM. SIGHUP reads the map and tag files again and\n"
             "serves them from the next scan, clients kept; a refused file leaves the old.");
}

// Without value the option is a plain flag; with it the option takes an argument, and value is the
// placeholder the help shows. The texts are read as Latin-1, so they should stay ASCII.
QCommandLineOption Option(const char *name, const char *description, const char *value = nullptr) {
  return value == nullptr ? QCommandLineOption(QLatin1String(name), QLatin1String(description))
                          : QCommandLineOption(QLatin1String(name), QLatin1String(description),
                                               QLatin1String(value));
}

bool IsWildcard(const QHostAddress &address) {
  return address == QHostAddress(QHostAddress::AnyIPv4) ||
         address == QHostAddress(QHostAddress::AnyIPv6);
}

// A secret kept in a file (a password, a token): its first line, without the line's end (\n or
// \r\n), as editors and `echo` leave it. Nothing with "PATH: reason" when it cannot be read.
std::optional<QByteArray> ReadSecret(const QString &path, QString &error) {
  QString why;
  std::optional<QByteArray> contents = common::ReadWholeFile(path, why);
  if (!contents) {
    error = path + QStringLiteral(": ") + why;
    return std::nullopt;
  }
  // For "abc\r\nxyz" the \n is at index 4, truncate leaves "abc\r" and chop leaves "abc". Without
  // a \n the whole file is the secret. Spaces are kept, and an empty file gives an empty secret
  // rather than an error.
  const qsizetype end = contents->indexOf('\n');
  if (end >= 0) contents->truncate(end);
  if (contents->endsWith('\r')) contents->chop(1);
  return contents;
}

}  // namespace

// Nothing is printed and the process is not ended here: help, version and faults alike go back to
// the caller as an outcome and a text. The map, tag, password, token and certificate files named
// by the options are opened on the way, but the line is not.
ParsedGatewayOptions ParseGatewayOptions(const QStringList &arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(Description());
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  // The handles are kept because they are needed twice: ReadLineOptions takes its values through
  // them, and the --site check refuses the options they stand for.
  const host::LineOptions lineOptions = host::AddLineOptions(parser, "Reach the controller");
  const QCommandLineOption listen =
      Option("listen",
             "Where Modbus TCP clients connect: HOST:PORT, :PORT or PORT (default "
             "127.0.0.1:502; port 502 needs root, so 1502 is usual; port 0 picks a free one).",
             "HOST:PORT");
  const QCommandLineOption map =
      Option("map", "A JSON map file in place of the default map.", "FILE");
  // Read with values() rather than value() further down, since it may be given several times.
  const QCommandLineOption poll = Option(
      "poll",
      "Elements to read cyclically and answer from the image, as D100:10 or M0:16 (repeatable, "
      "or several separated by commas).",
      "VARIABLE");
  const QCommandLineOption interval =
      Option("interval",
             "From the start of one scan of the polled elements to the next "
             "(default 1000; 0: one after the other).",
             "MS");
  // The ranges in these help texts are repeated in the checks below and in their messages; a
  // changed limit has to be changed in all of them.
  const QCommandLineOption maxClients =
      Option("max-clients",
             "Modbus TCP connections served at once (default 32, 1 to 1000); when all are taken, "
             "a new one closes the one idle longest.",
             "N");
  const QCommandLineOption clientIdle =
      Option("client-idle",
             "Close a Modbus TCP connection that has sent no request for this long (default 60, "
             "0 to 86400; 0: never).",
             "SECONDS");
  const QCommandLineOption spin = Option(
      "spin",
      "While requests and replies come quickly, a thread waiting for the next looks for it this "
      "long before it sleeps (default 100, none on one processor; 0 to 10000; 0: never).",
      "MICROSECONDS");
  const QCommandLineOption trace =
      Option("trace", "Every Modbus request with its client, and every frame, on standard error.");
  const QCommandLineOption stats = Option("stats", "The counters on standard error at the end.");
  const QCommandLineOption tags = Option(
      "tags",
      "Named variables from a JSON or CSV tag file, as vantrel-poll takes it, with \"writable\" "
      "for the tags MQTT may write: polled, and published under their names.",
      "FILE");
  const QCommandLineOption mqtt =
      Option("mqtt",
             "Publish the polled values to the MQTT broker at HOST:PORT and take writes from it "
             "(without --listen, no Modbus server).",
             "HOST:PORT");
  const QCommandLineOption mqttUser = Option("mqtt-user", "The broker's user name.", "NAME");
  const QCommandLineOption mqttPassword = Option(
      "mqtt-password-file", "The broker's password: the first line of FILE (never shown).", "FILE");
  const QCommandLineOption mqttCa = Option(
      "mqtt-tls-ca", "Speak TLS to the broker, trusting the CA certificates in FILE.", "FILE");
  const QCommandLineOption mqttCert =
      Option("mqtt-cert",
             "With --mqtt-key, the gateway's own certificate (PEM) for a broker that asks "
             "clients for one; needs --mqtt-tls-ca.",
             "FILE");
  const QCommandLineOption mqttKey =
      Option("mqtt-key",
             "The private key (PEM, without a passphrase) of --mqtt-cert's certificate.", "FILE");
  const QCommandLineOption mqttClientId =
      Option("mqtt-client-id", "The client identifier (default: vantrel-gateway-PREFIX).", "ID");
  const QCommandLineOption mqttTopic = Option(
      "mqtt-topic",
      "Topics are PREFIX/<tag>, PREFIX/<tag>/set, PREFIX/status (default: vantrel/<the line's "
      "name>).",
      "PREFIX");
  const QCommandLineOption mqttInterval = Option(
      "mqtt-interval",
      "A tag's changes are published at most this often (default 0: on every scan that changed "
      "it).",
      "MS");
  const QCommandLineOption mqttSpool = Option(
      "mqtt-spool",
      "Keep what is not yet delivered in DIR, so that neither a broker away nor a restart of "
      "the gateway loses a sample (default: in memory).",
      "DIR");
  const QCommandLineOption mqttSpoolMax =
      Option("mqtt-spool-max",
             "Samples the spool keeps; the oldest are dropped first (default 100000).", "N");
  const QCommandLineOption mqttInflight =
      Option("mqtt-inflight",
             "Samples sent to the broker before the first is acknowledged (default 20, 1 to "
             "1000); each leaves the spool once it and all before it are.",
             "N");
  const QCommandLineOption http =
      Option("http",
             "Serve the web console (live values, quality, trends) and its JSON API at HOST:PORT "
             "(loopback unless an address is given; every interface only as given).",
             "HOST:PORT");
  const QCommandLineOption httpHistory =
      Option("http-history-mb",
             "What the console's trends may take in memory together (default 64, 1 to 65536): each "
             "tag keeps its share of points, its oldest dropped first.",
             "MB");
  const QCommandLineOption httpWrites = Option(
      "http-writes", "Let the console write writable tags, with the token of --http-token-file.");
  const QCommandLineOption httpToken =
      Option("http-token-file",
             "The token a write must carry (Authorization: Bearer TOKEN): the first line of FILE "
             "(never shown).",
             "FILE");
  const QCommandLineOption httpCert =
      Option("http-cert",
             "Serve the console over HTTPS with the certificate in FILE (PEM: the server's, then "
             "any intermediates); with --http-key.",
             "FILE");
  const QCommandLineOption httpKey =
      Option("http-key", "The private key of --http-cert (PEM, without a passphrase).", "FILE");
  const QCommandLineOption httpPlainWrites =
      Option("http-plain-writes",
             "Take the console's writes over plain HTTP on an address other hosts reach, where "
             "they are refused otherwise: their token crosses the network in the clear.");
  const QCommandLineOption httpPerClient =
      Option("http-max-per-client",
             "Console connections one client address may hold at once (default 16, 1 to 1000); "
             "behind a reverse proxy every browser comes from the proxy's address.",
             "N");
  const QCommandLineOption metrics = Option(
      "metrics",
      "Serve the metrics for Prometheus (GET /metrics, no token) at HOST:PORT on a server of "
      "their own (loopback unless an address is given).",
      "HOST:PORT");
  const QCommandLineOption site =
      Option("site",
             "Serve the controller lines of the site file FILE on one Modbus server, the unit id "
             "picking the line, each line by a process of its own.",
             "FILE");
  parser.addOption(site);
  // A site's supervisor starts its line workers with these; hidden, they are no user's.
  QCommandLineOption siteWorker =
      Option("site-worker", "A site's line worker on channel FD.", "FD");
  QCommandLineOption siteUnit = Option("site-unit", "The worker's unit id.", "N");
  QCommandLineOption siteLine = Option("site-line", "The worker's line name.", "NAME");
  QCommandLineOption siteSamples =
      Option("site-mqtt-interval", "The worker's tags to the supervisor's broker.", "MS");
  // The flag has to be set before addOptions, because the parser keeps its own copy of each
  // option. That is also why these four are not const.
  for (QCommandLineOption *hidden : {&siteWorker, &siteUnit, &siteLine, &siteSamples}) {
    hidden->setFlags(QCommandLineOption::HiddenFromHelp);
  }
  parser.addOptions({siteWorker, siteUnit, siteLine, siteSamples});
  // An option declared above but left out of these lists would be rejected by parse as unknown,
  // and isSet would find it undefined.
  parser.addOptions({listen,       map,          poll,         interval,        maxClients,
                     clientIdle,   spin,         trace,        stats,           tags,
                     mqtt,         mqttUser,     mqttPassword, mqttCa,          mqttCert,
                     mqttKey,      mqttClientId, mqttTopic,    mqttInterval,    mqttSpool,
                     mqttSpoolMax, mqttInflight, http,         httpWrites,      httpToken,
                     httpHistory,  httpCert,     httpKey,      httpPlainWrites, httpPerClient,
                     metrics});

  ParsedGatewayOptions parsed;
  // Returns a copy of parsed as it stands, so after a refusal options may be half filled; the
  // caller has to look at outcome before using them.
  const auto refuse = [&](Outcome outcome, const QString &text) {
    parsed.outcome = outcome;
    parsed.text = text;
    return parsed;
  };
  const auto usage = [&](const QString &text) { return refuse(Outcome::Usage, text); };
  // parse, not process: process would print the error or the help itself and exit. An unknown
  // option is reported even when --help stands beside it, as this check comes first.
  if (!parser.parse(arguments)) return usage(parser.errorText());
  // Help and version are answered before the checks below, so they work beside options that would
  // otherwise be refused for their values.
  if (common::HelpAsked(parser, help)) return refuse(Outcome::Help, parser.helpText());
  if (parser.isSet(version)) {
    return refuse(Outcome::Version,
                  QStringLiteral("vantrel-gateway %1\n").arg(QLatin1String(common::kVersion)));
  }
  // Only --poll adds up; any other option given twice would silently keep its last value.
  if (const std::optional<QString> twice = common::RepeatedOption(parser, poll.names())) {
    return usage(*twice);
  }
  if (!parser.positionalArguments().isEmpty()) {
    return usage(QStringLiteral("%1: elements to poll go with --poll")
                     .arg(parser.positionalArguments().first()));
  }

  GatewayOptions &options = parsed.options;
  host::LineSettings &settings = options.gateway.line;
  // Names the option by its first name and quotes what was typed, as in "--interval takes
  // milliseconds from 0 to 86400000, not abc".
  const auto bad = [&](const QCommandLineOption &o, const char *what) {
    return usage(QStringLiteral("--%1 takes %2, not %3")
                     .arg(o.names().first(), QLatin1String(what), parser.value(o)));
  };
  int intervalMs = 1000;
  if (parser.isSet(interval)) {
    const std::optional<int> given = common::ParseInt(parser.value(interval), 0, 86400000);
    if (!given) return bad(interval, "milliseconds from 0 to 86400000");
    intervalMs = *given;
  }
  options.gateway.interval = std::chrono::milliseconds(intervalMs);
  if (parser.isSet(maxClients)) {
    const std::optional<int> given =
        common::ParseInt(parser.value(maxClients), 1, kMaxClientsLimit);
    if (!given) return bad(maxClients, "a number from 1 to 1000");
    options.listen.maxClients = *given;
  }
  if (parser.isSet(clientIdle)) {
    // The idle limit's count is divided by 1000 to compare it with the seconds given. The message
    // spells the bound out as 86400, so it has to follow the constant, as the 1000 for
    // --max-clients has to follow kMaxClientsLimit.
    const std::optional<int> given = common::ParseInt(
        parser.value(clientIdle), 0, static_cast<int>(kMaxClientTimeout.count() / 1000));
    if (!given) return bad(clientIdle, "seconds from 0 to 86400");
    options.listen.idleTimeout = std::chrono::seconds(*given);
  }
  // The default is set first and replaced only by a valid --spin, so 0 given by the user stays 0
  // and is not taken for "not given".
  settings.spin = host::DefaultSpinBudget();
  if (parser.isSet(spin)) {
    const std::optional<int> given = common::ParseInt(parser.value(spin), 0, 10000);
    if (!given) return bad(spin, "microseconds from 0 to 10000");
    settings.spin = std::chrono::microseconds(*given);
  }
  // One budget for both sides: the line's waits for replies and the Modbus server's waits for
  // requests. Copied after --spin is read, or the server would miss the user's value.
  options.listen.spin = settings.spin;
  settings.trace = parser.isSet(trace);
  settings.stats = parser.isSet(stats);

  // Comes before the MQTT block, which builds the default topic prefix from settings.lineName. The
  // refusal's own flag chooses between Refused and Usage.
  if (const std::optional<host::LineRefusal> no =
          host::ReadLineOptions(parser, lineOptions, options, settings)) {
    return refuse(no->refused ? Outcome::Refused : Outcome::Usage, no->text);
  }

  // These defaults are filled in even when no Modbus server will run; serveModbus decides that,
  // not the address.
  options.listen.address = QStringLiteral("127.0.0.1");
  options.listen.port = 502;
  if (parser.isSet(listen)) {
    const std::optional<common::ListenAddress> address =
        common::ParseListenAddress(parser.value(listen));
    if (!address) return bad(listen, "HOST:PORT, :PORT or PORT with an IP address");
    options.listen.address = address->host.toString();
    options.listen.port = address->port;
    // Every interface only as given: a default never opens the controller to the network.
    options.listen.allowWildcard = IsWildcard(address->host);
  }

  // A map file is loaded into the same object as the default map, so the code below reads its poll
  // entries from one place whichever map is in use.
  options.gateway.map = DefaultMap();
  if (parser.isSet(map)) {
    options.mapFile = parser.value(map);
    QString why;
    if (!LoadMap(options.mapFile, options.gateway.map, why)) {
      return refuse(Outcome::Refused, options.mapFile + QStringLiteral(": ") + why);
    }
  }
  // The tags are only loaded here. Checking their addresses takes the driver, which is not at hand
  // yet, so that waits for ResolveGatewayTags.
  if (parser.isSet(tags)) {
    options.tagFile = parser.value(tags);
    QString why;
    if (!host::LoadTags(options.tagFile, options.tags, why)) {
      return refuse(Outcome::Refused, options.tagFile + QStringLiteral(": ") + why);
    }
  }
  if (parser.isSet(mqtt)) {
    const std::optional<common::ConnectAddress> address =
        common::ParseConnectAddress(parser.value(mqtt));
    if (!address) return bad(mqtt, "HOST:PORT");
    // Filled as a local and stored in options.gateway.mqtt only after the last check; the optional
    // having a value is what later marks MQTT as in use.
    MqttSettings broker;
    broker.host = address->host;
    broker.port = address->port;
    broker.trace = settings.trace;
    broker.user = parser.value(mqttUser);
    if (parser.isSet(mqttPassword)) {
      // MQTT 3.1.1 allows no password without a user name, so the pair is checked before the file
      // is read.
      if (!parser.isSet(mqttUser)) {
        return usage(QStringLiteral("--mqtt-password-file needs --mqtt-user"));
      }
      QString why;
      const std::optional<QByteArray> password = ReadSecret(parser.value(mqttPassword), why);
      if (!password) return refuse(Outcome::Refused, why);
      // The password file is read as UTF-8, so a password with characters beyond ASCII has to be
      // saved in that encoding.
      broker.password = QString::fromUtf8(*password);
    }
    if (parser.isSet(mqttCa)) {
      broker.caFile = parser.value(mqttCa);
      // Checks that the path is a file and nothing about its contents; a directory gets the same
      // message as a missing file.
      if (!QFileInfo(broker.caFile).isFile()) {
        return refuse(Outcome::Refused, broker.caFile + QStringLiteral(": no such file"));
      }
    }
    // The two flags differ exactly when one option is given without the other. Past this check,
    // testing --mqtt-cert alone is enough to know that both are there.
    if (parser.isSet(mqttCert) != parser.isSet(mqttKey)) {
      return usage(QStringLiteral("--mqtt-cert and --mqtt-key go together"));
    }
    if (parser.isSet(mqttCert)) {
      if (!parser.isSet(mqttCa)) {
        return usage(QStringLiteral("--mqtt-cert needs --mqtt-tls-ca"));
      }
      broker.certFile = parser.value(mqttCert);
      broker.keyFile = parser.value(mqttKey);
      // The files are tried now, so a fault in the certificate or key ends the start with its
      // message rather than showing up as a failed connection to the broker.
      if (const std::optional<QString> fault =
              ClientCertificateFault(broker.certFile, broker.keyFile)) {
        return refuse(Outcome::Refused, *fault);
      }
    }
    broker.clientId = parser.value(mqttClientId);
    // A given prefix wins; a site takes its fixed one, since it has several lines and no single
    // line name to use; a lone gateway takes the one made from its line's name.
    broker.prefix = parser.isSet(mqttTopic) ? parser.value(mqttTopic)
                    : parser.isSet(site)    ? QString::fromLatin1(kSiteTopicPrefix)
                                            : TopicPrefix(settings.lineName);
    // Names are appended after a slash, so the prefix "plant/" would give "plant//status" with an
    // empty level in it.
    if (!ValidTopicName(broker.prefix) || broker.prefix.endsWith(QLatin1Char('/'))) {
      return usage(QStringLiteral("--mqtt-topic: %1 is no topic prefix (no +, #, empty levels "
                                  "or a / at the end)")
                       .arg(broker.prefix));
    }
    if (parser.isSet(mqttInterval)) {
      const std::optional<int> given = common::ParseInt(parser.value(mqttInterval), 0, 86400000);
      if (!given) return bad(mqttInterval, "milliseconds from 0 to 86400000");
      options.gateway.mqttInterval = std::chrono::milliseconds(*given);
    }
    // Empty when the option is not given, which stands for a spool in memory; the metrics look for
    // a spool file only when a directory is set.
    broker.spoolDir = parser.value(mqttSpool);
    if (parser.isSet(mqttSpoolMax)) {
      const std::optional<int> given = common::ParseInt(parser.value(mqttSpoolMax), 1, 10000000);
      if (!given) return bad(mqttSpoolMax, "a number from 1 to 10000000");
      broker.spoolMax = static_cast<std::size_t>(*given);
    }
    if (parser.isSet(mqttInflight)) {
      const std::optional<int> given =
          common::ParseInt(parser.value(mqttInflight), kMinInflight, kMaxInflight);
      if (!given) return bad(mqttInflight, "a number from 1 to 1000");
      broker.inflight = *given;
    }
    options.gateway.mqtt = broker;
    // With --mqtt the Modbus server runs only on request: --mqtt alone switches it off, and --mqtt
    // with --listen serves both.
    options.serveModbus = parser.isSet(listen);
  } else {
    // An MQTT option without --mqtt is refused rather than ignored, so that a forgotten --mqtt is
    // noticed. A new MQTT option has to be added to this list to be covered.
    for (const QCommandLineOption *o :
         {&mqttUser, &mqttPassword, &mqttCa, &mqttCert, &mqttKey, &mqttClientId, &mqttTopic,
          &mqttInterval, &mqttSpool, &mqttSpoolMax, &mqttInflight}) {
      if (parser.isSet(*o)) {
        return usage(
            QStringLiteral("--%1 is for MQTT: give --mqtt HOST:PORT").arg(o->names().first()));
      }
    }
  }

  if (parser.isSet(http)) {
    const std::optional<common::ListenAddress> address =
        common::ParseListenAddress(parser.value(http));
    if (!address) return bad(http, "HOST:PORT, :PORT or PORT with an IP address");
    // Like the broker's settings, kept local until every check has passed.
    WebSettings web;
    web.address = address->host.toString();
    web.port = address->port;
    web.allowWildcard = IsWildcard(address->host);
    web.writes = parser.isSet(httpWrites);
    if (parser.isSet(httpHistory)) {
      const std::optional<int> given = common::ParseInt(parser.value(httpHistory), 1, 65536);
      if (!given) return bad(httpHistory, "megabytes from 1 to 65536");
      // Megabytes to bytes: 64 becomes 67108864. The cast comes before the shift because 65536
      // megabytes are 68719476736 bytes, more than a 32-bit int holds.
      web.historyBytes = static_cast<std::size_t>(*given) << 20;
    }
    // Writes need a token, but a token without writes is accepted, and its file is still read and
    // checked below.
    if (web.writes && !parser.isSet(httpToken)) {
      return usage(QStringLiteral("--http-writes needs --http-token-file FILE"));
    }
    if (parser.isSet(httpToken)) {
      QString why;
      const std::optional<QByteArray> token = ReadSecret(parser.value(httpToken), why);
      if (!token) return refuse(Outcome::Refused, why);
      web.token = *token;
      // The line's end is already gone, so it does not count: a token of seven characters is
      // refused, one of eight passes.
      if (web.token.size() < 8) {
        return refuse(Outcome::Refused,
                      parser.value(httpToken) +
                          QStringLiteral(": the token must be at least 8 characters long"));
      }
    }
    // Sending the token in the clear has to be asked for on its own, and the request makes sense
    // only where there are writes to send.
    if (parser.isSet(httpPlainWrites) && !web.writes) {
      return usage(QStringLiteral("--http-plain-writes is for writes: give --http-writes"));
    }
    web.plainWrites = parser.isSet(httpPlainWrites);
    if (parser.isSet(httpPerClient)) {
      const std::optional<int> given = common::ParseInt(parser.value(httpPerClient), 1, 1000);
      if (!given) return bad(httpPerClient, "a number from 1 to 1000");
      web.limits.perAddress = *given;
    }
    if (parser.isSet(httpCert) != parser.isSet(httpKey)) {
      return usage(QStringLiteral("--http-cert and --http-key go together"));
    }
    if (parser.isSet(httpCert)) {
      // The two contradict each other: with a certificate the console speaks HTTPS, and no write
      // goes over plain HTTP.
      if (web.plainWrites) {
        return usage(
            QStringLiteral("--http-plain-writes is for a console over plain HTTP, not "
                           "with --http-cert"));
      }
      const QString certFile = parser.value(httpCert);
      const QString keyFile = parser.value(httpKey);
      QString why;
      // Read into memory and handed on as bytes, so the console gets the very contents that were
      // checked here, even if the files change afterwards.
      const std::optional<QByteArray> certificate = common::ReadWholeFile(certFile, why);
      if (!certificate) return refuse(Outcome::Refused, certFile + QStringLiteral(": ") + why);
      const std::optional<QByteArray> key = common::ReadWholeFile(keyFile, why);
      if (!key) return refuse(Outcome::Refused, keyFile + QStringLiteral(": ") + why);
      // Made once here to be checked: a bad file is refused before the line is opened.
      TlsContext tls;
      if (!tls.Load(*certificate, *key, why)) {
        // Load's messages say "the certificate: " or "the key: " where the user needs a file name.
        // mid(17) and mid(9) cut exactly those prefixes, so their lengths must match the texts.
        // The "not the key" case concerns both files and has to be tested before the general key
        // prefix, which would match it too. A message with neither prefix goes out unchanged.
        if (why.startsWith(QLatin1String("the certificate: "))) {
          why = certFile + QStringLiteral(": ") + why.mid(17);
        } else if (why.startsWith(QLatin1String("the key: not the key"))) {
          why = keyFile + QStringLiteral(": ") + why.mid(9) + QStringLiteral(" in ") + certFile;
        } else if (why.startsWith(QLatin1String("the key: "))) {
          why = keyFile + QStringLiteral(": ") + why.mid(9);
        }
        return refuse(Outcome::Refused, why);
      }
      web.certificate = *certificate;
      web.key = *key;
    }
    // With --mqtt given, serveModbus was settled in the block above, so the test that follows acts
    // only when the console stands without it.
    options.gateway.web = web;
    // The web console alone serves no Modbus client, as MQTT alone does not.
    if (!parser.isSet(listen) && !parser.isSet(mqtt)) options.serveModbus = false;
  } else {
    // The same rule as for the MQTT options: one that would have no effect without --http is
    // refused.
    for (const QCommandLineOption *o : {&httpWrites, &httpToken, &httpHistory, &httpCert, &httpKey,
                                        &httpPlainWrites, &httpPerClient}) {
      if (parser.isSet(*o)) {
        return usage(QStringLiteral("--%1 is for the web console: give --http HOST:PORT")
                         .arg(o->names().first()));
      }
    }
  }
  // Leaves serveModbus as it is, since metrics are served beside the gateway's other work and do
  // not replace the Modbus server.
  if (parser.isSet(metrics)) {
    const std::optional<common::ListenAddress> address =
        common::ParseListenAddress(parser.value(metrics));
    if (!address) return bad(metrics, "HOST:PORT, :PORT or PORT with an IP address");
    options.gateway.metrics = MetricsSettings{address->host.toString(), address->port};
  }
  // Has to follow the --listen block, so that it shows the address in use, given or default.
  options.gateway.listenAddress = common::HostBeforePort(options.listen.address);
  // The test is whether an option was typed, not whether its value differs from the default, so
  // even "--interval 1000" is refused with --site. A new line option has to be added to the list
  // to be covered.
  if (parser.isSet(site)) {
    // A line's own settings are the site file's; what the site does not serve yet is refused.
    for (const QCommandLineOption *o :
         {&lineOptions.serial, &lineOptions.baud, &lineOptions.parity, &lineOptions.dataBits,
          &lineOptions.stopBits, &lineOptions.tcp, &lineOptions.timeout, &lineOptions.retries,
          &lineOptions.blockSize, &lineOptions.station, &lineOptions.charTimeout, &lineOptions.echo,
          &lineOptions.interFrame, &map, &poll, &interval, &tags, &mqttInterval}) {
      if (parser.isSet(*o)) {
        return usage(QStringLiteral("--%1 is a line's: with --site, give it in the site file")
                         .arg(o->names().first()));
      }
    }
    // The list's type is written out because http is const and siteWorker is not: their pointers
    // differ in type, and a bare braced list would not compile.
    for (const QCommandLineOption *o :
         std::initializer_list<const QCommandLineOption *>{&http, &siteWorker}) {
      if (parser.isSet(*o)) {
        return usage(QStringLiteral("--%1 is not served with --site yet").arg(o->names().first()));
      }
    }
    // Only the name is recorded; the site file is not opened during parsing.
    options.siteFile = parser.value(site);
  }
  if (parser.isSet(siteWorker)) {
    // Descriptors start at 3 because 0, 1 and 2 are the standard streams. Unit ids end at 247, the
    // highest address Modbus gives a single device, with 0 kept for broadcast.
    const std::optional<int> fd = common::ParseInt(parser.value(siteWorker), 3, 65535);
    const std::optional<int> unit = common::ParseInt(parser.value(siteUnit), 1, 247);
    if (!fd) return bad(siteWorker, "a descriptor from 3 to 65535");
    if (!unit) return bad(siteUnit, "a unit id from 1 to 247");
    options.siteWorker = SiteWorkerSettings{*fd, *unit, parser.value(siteLine)};
    // A worker opens no Modbus server of its own, even if --listen is given: this comes after the
    // blocks that set the flag and overrides them.
    options.serveModbus = false;
    if (parser.isSet(siteSamples)) {
      const std::optional<int> ms = common::ParseInt(parser.value(siteSamples), 0, 86400000);
      if (!ms) return bad(siteSamples, "milliseconds from 0 to 86400000");
      // A flag of its own, because an interval of 0 is valid and could not also mean that no
      // samples are wanted.
      options.siteWorker->samples = true;
      options.siteWorker->mqttInterval = std::chrono::milliseconds(*ms);
    }
  }

  // Map entries first, then --poll's, in the order given. "D100:10, M0:16" is split at the comma
  // and trimmed to "D100:10" and "M0:16"; an empty piece between two commas is passed on for
  // ParsePollList to judge.
  QStringList pollTexts;
  for (const PollItem &item : options.gateway.map.poll) pollTexts << item.text;
  for (const QString &given : parser.values(poll)) {
    for (const QString &text : given.split(QLatin1Char(','))) pollTexts << text.trimmed();
  }
  QString why;
  if (!ParsePollList(pollTexts, options.gateway.map.poll, why)) {
    return usage(QStringLiteral("--poll: ") + why);
  }
  // What a reload reads again, from where the program was started.
  GatewayFiles &files = options.files;
  files.mapFile = options.mapFile;
  files.tagFile = options.tagFile;
  // Made absolute while the working directory is still the one the user typed the path in; a later
  // change of directory does not move the file a reload reads.
  if (!files.mapFile.isEmpty()) files.mapPath = QFileInfo(files.mapFile).absoluteFilePath();
  if (!files.tagFile.isEmpty()) files.tagPath = QFileInfo(files.tagFile).absoluteFilePath();
  // Only --poll's texts are kept here. The map's entries are left out because a reload takes them
  // from the map again and would otherwise list them twice.
  for (const QString &given : parser.values(poll)) {
    for (const QString &text : given.split(QLatin1Char(','))) files.pollTexts << text.trimmed();
  }
  // A site's worker publishes through its supervisor's broker, as a gateway through its own.
  const bool samplesToSite = options.siteWorker && options.siteWorker->samples;
  // mqtt turns on the check of tag names as topics, shown the publishing itself. With the web
  // console alone shown is true and mqtt false, so a tag may be called "status" there.
  files.mqtt = options.gateway.mqtt.has_value() || samplesToSite;
  files.shown = options.gateway.mqtt || options.gateway.web || samplesToSite;
  return parsed;
}

// Call once, after a successful parse: PublishTags appends the tags' elements to the map's poll
// list, so a second call would add them again. On failure the poll list and the gateway's tags
// stay as they were.
bool ResolveGatewayTags(const host::DriverApi &api, GatewayOptions &options, QString &error) {
  std::vector<PublishedTag> published;
  if (!PublishTags(api, options.files, options.tags, options.gateway.map, published, error)) {
    return false;
  }
  if (options.files.shown) options.gateway.tags = std::move(published);
  return true;
}

}  // namespace vantrel::gateway
