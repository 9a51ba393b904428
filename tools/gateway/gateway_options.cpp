/*
 * Turns the program's arguments into one filled settings object, or into an outcome and a text for
 * the caller to show. The arguments go through stages in a fixed order: syntax, help and version,
 * stray words, the simple numbers, the controller's line, the listening address, and last the map
 * and the poll list. The first stage that refuses ends the run through them, so a user hears of
 * one mistake at a time. The map comes before the poll list because its own entries head that
 * list.
 */
#include "gateway/gateway_options.h"

#include <QtCore/QCommandLineParser>

#include "common/options.h"

namespace vantrel::gateway {

namespace {

using Outcome = ParsedGatewayOptions::Outcome;

// Only the map table is generated. The limits, exception codes and exit statuses are typed text,
// so a change to any of them in the code has to be repeated here.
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
             "The default map (--map FILE replaces it):\n") +
         DefaultMapTable() +
         QStringLiteral(
             "\n"
             "Exit status: 0 stopped; 1 the server could not be started; 2 a bad option, value or\n"
             "map file; 3 the driver, the line or the listening address could not be opened; 130\n"
             "or 143 stopped by SIGINT or SIGTERM.");
}

// A null value name makes a plain switch; otherwise the option takes an argument, shown under that
// name in the help. The texts are read as Latin-1, so keep them to ASCII.
QCommandLineOption Option(const char *name, const char *description, const char *value = nullptr) {
  return value == nullptr ? QCommandLineOption(QLatin1String(name), QLatin1String(description))
                          : QCommandLineOption(QLatin1String(name), QLatin1String(description),
                                               QLatin1String(value));
}

bool IsWildcard(const QHostAddress &address) {
  return address == QHostAddress(QHostAddress::AnyIPv4) ||
         address == QHostAddress(QHostAddress::AnyIPv6);
}

}  // namespace

ParsedGatewayOptions ParseGatewayOptions(const QStringList &arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(Description());
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  // These options have to be registered before the parse, which rejects any it does not know.
  const host::LineOptions lineOptions = host::AddLineOptions(parser, "Reach the controller");
  const QCommandLineOption listen =
      Option("listen",
             "Where Modbus TCP clients connect: HOST:PORT, :PORT or PORT (default "
             "127.0.0.1:502; port 502 needs root, so 1502 is usual; port 0 picks a free one).",
             "HOST:PORT");
  const QCommandLineOption map =
      Option("map", "A JSON map file in place of the default map.", "FILE");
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
  const QCommandLineOption maxClients =
      Option("max-clients", "Modbus TCP connections served at once (default 32, 1 to 1000).", "N");
  const QCommandLineOption trace =
      Option("trace", "Every Modbus request with its client, and every frame, on standard error.");
  const QCommandLineOption stats = Option("stats", "The counters on standard error at the end.");
  parser.addOptions({listen, map, poll, interval, maxClients, trace, stats});

  ParsedGatewayOptions parsed;
  // Returns a copy of parsed as filled so far, so options may be half set whenever the outcome is
  // not Run.
  const auto refuse = [&](Outcome outcome, const QString &text) {
    parsed.outcome = outcome;
    parsed.text = text;
    return parsed;
  };
  const auto usage = [&](const QString &text) { return refuse(Outcome::Usage, text); };
  // parse only reports, where process would print and exit by itself; that is why help and version
  // are handled by hand. A syntax error wins over them: --help with an unknown option ends in
  // Usage.
  if (!parser.parse(arguments)) return usage(parser.errorText());
  if (parser.isSet(help)) return refuse(Outcome::Help, parser.helpText());
  if (parser.isSet(version)) {
    return refuse(Outcome::Version,
                  QStringLiteral("vantrel-gateway %1\n").arg(QLatin1String(common::kVersion)));
  }
  // Catches a list separated by spaces: in "--poll D100:10 M0:16" the option takes only D100:10,
  // and M0:16 would otherwise be dropped silently.
  if (!parser.positionalArguments().isEmpty()) {
    return usage(QStringLiteral("%1: elements to poll go with --poll")
                     .arg(parser.positionalArguments().first()));
  }

  GatewayOptions &options = parsed.options;
  host::PollSettings &settings = options.gateway.line;
  // All three texts go into one arg call, so a %1 typed by the user is shown as it is and not
  // substituted. For "--interval abc" the text ends in "not abc".
  const auto bad = [&](const QCommandLineOption &o, const char *what) {
    return usage(QStringLiteral("--%1 takes %2, not %3")
                     .arg(o.names().first(), QLatin1String(what), parser.value(o)));
  };
  int intervalMs = 1000;
  if (parser.isSet(interval)) {
    // The upper limit is 24 hours in milliseconds. The message below repeats the range by hand, so
    // change both together.
    const std::optional<int> given = common::ParseInt(parser.value(interval), 0, 86400000);
    if (!given) return bad(interval, "milliseconds from 0 to 86400000");
    intervalMs = *given;
  }
  settings.interval = std::chrono::milliseconds(intervalMs);
  if (parser.isSet(maxClients)) {
    const std::optional<int> given =
        common::ParseInt(parser.value(maxClients), 1, kMaxClientsLimit);
    if (!given) return bad(maxClients, "a number from 1 to 1000");
    options.listen.maxClients = *given;
  }
  settings.trace = parser.isSet(trace);
  settings.stats = parser.isSet(stats);

  // A result here means a refusal, and none means carry on. Its refused flag picks the outcome,
  // because Usage adds a hint to use --help and Refused does not.
  if (const std::optional<host::LineRefusal> no =
          host::ReadLineOptions(parser, lineOptions, options, settings)) {
    return refuse(no->refused ? Outcome::Refused : Outcome::Usage, no->text);
  }

  options.listen.address = QStringLiteral("127.0.0.1");
  options.listen.port = 502;
  if (parser.isSet(listen)) {
    const std::optional<common::ListenAddress> address =
        common::ParseListenAddress(parser.value(listen));
    if (!address) return bad(listen, "HOST:PORT, :PORT or PORT with an IP address");
    // toString gives an IPv6 address without brackets; the port is kept apart from it.
    options.listen.address = address->host.toString();
    options.listen.port = address->port;
    // Every interface only as given: a default never opens the controller to the network.
    options.listen.allowWildcard = IsWildcard(address->host);
  }

  options.gateway.map = DefaultMap();
  if (parser.isSet(map)) {
    options.mapFile = parser.value(map);
    QString why;
    if (!LoadMap(options.mapFile, options.gateway.map, why)) {
      return refuse(Outcome::Refused, options.mapFile + QStringLiteral(": ") + why);
    }
  }
  // The map's entries go back to text so that a single parse judges the whole list. A map entry
  // D0:10 with --poll "D100:10, M0:16" gives three texts, the blank after the comma trimmed. A
  // trailing comma leaves an empty text, which is passed on too. Since these are copies, the parse
  // can write its result into the vector they came from.
  QStringList pollTexts;
  for (const PollItem &item : options.gateway.map.poll) pollTexts << item.text;
  for (const QString &given : parser.values(poll)) {
    for (const QString &text : given.split(QLatin1Char(','))) pollTexts << text.trimmed();
  }
  QString why;
  if (!ParsePollList(pollTexts, options.gateway.map.poll, why)) {
    return usage(QStringLiteral("--poll: ") + why);
  }
  return parsed;
}

}  // namespace vantrel::gateway
