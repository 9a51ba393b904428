#include "poll/options.h"

#include <QtCore/QCommandLineParser>

#include <algorithm>

#include "common/line_settings.h"
#include "common/options.h"

namespace vantrel::host {

namespace {

using Outcome = ParsedOptions::Outcome;

const char kDescription[] =
    "Polls the controller through the driver (libvantrel.so, loaded at run time) and prints the\n"
    "values of each scan; writes values. A VARIABLE is an element in the editor's form with an\n"
    "optional count: D100, D100:10, M12A:16, T5:8, TV3.\n"
    "\n"
    "The line: --serial DEVICE or --tcp HOST:PORT; with neither, the built-in simulated\n"
    "controller with moving demo values (D0, M bits 0 to 15, TV0, contact T0).\n"
    "\n"
    "Interactive commands (--interactive), a line each on standard input:\n"
    "  get NAME [COUNT]    the values in the register image\n"
    "  set NAME V[,V...]   write values to the controller\n"
    "  quit                end the run (as does the end of input)\n"
    "\n"
    "Exit status: 0 every request ended well and every write was done; 1 a request was\n"
    "abandoned or a write failed; 2 a bad option, variable, value or tag file; 3 the driver or\n"
    "the line could not be opened.";

QCommandLineOption Option(const char *name, const char *description, const char *value = nullptr) {
  return value == nullptr ? QCommandLineOption(QLatin1String(name), QLatin1String(description))
                          : QCommandLineOption(QLatin1String(name), QLatin1String(description),
                                               QLatin1String(value));
}

}  // namespace

std::chrono::milliseconds DefaultTimeout(int baud, int bitsPerCharacter, int blockSize) {
  const qint64 longestReply = 4 * static_cast<qint64>(std::clamp(blockSize, 1, 1 << 20)) + 5;
  const qint64 rate = std::max(1, baud);
  const qint64 ms = 2 * longestReply * std::clamp(bitsPerCharacter, 1, 16) * 1000 / rate + 200;
  return std::chrono::milliseconds(std::clamp<qint64>(ms, 1000, 24LL * 3600 * 1000));
}

ParsedOptions ParseOptions(const QStringList &arguments, bool terminal) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption serial =
      Option("serial", "Poll over the serial device (or pseudo-terminal) DEVICE.", "DEVICE");
  const QCommandLineOption baud =
      Option("baud", "With --serial: the line rate (default 9600).", "N");
  const QCommandLineOption parity =
      Option("parity", "With --serial: none (default), even or odd.", "none|even|odd");
  const QCommandLineOption dataBits =
      Option("data-bits", "With --serial: 7 or 8 (default).", "7|8");
  const QCommandLineOption stopBits =
      Option("stop-bits", "With --serial: 1 (default) or 2.", "1|2");
  const QCommandLineOption tcp =
      Option("tcp", "Poll over TCP, as to a serial device server.", "HOST:PORT");
  const QCommandLineOption driver = Option("driver",
                                           "The driver library (default: the one built with this "
                                           "program, else libvantrel.so beside it).",
                                           "PATH");
  const QCommandLineOption tags =
      Option("tags", "Named variables from a JSON or CSV tag file.", "FILE");
  const QCommandLineOption write =
      Option("write",
             "Write values before the first scan, as D100=1234, M12A=1 or D200=1,2,3 (repeatable).",
             "NAME=V[,V...]");
  const QCommandLineOption interval =
      Option("interval", "From one scan to the next (default 1000).", "MS");
  const QCommandLineOption count =
      Option("count", "Stop after N scans (default: run until stopped).", "N");
  const QCommandLineOption once = Option("once", "One scan (--count 1).");
  const QCommandLineOption timeout = Option("timeout",
                                            "Reply timeout (default: twice the longest reply's "
                                            "time on the line plus 200 ms, at least 1000).",
                                            "MS");
  const QCommandLineOption retries = Option(
      "retries", "Failed exchanges tolerated before a request is abandoned (default 2).", "N");
  const QCommandLineOption blockSize =
      Option("block-size", "Words per request block (default 32).", "N");
  const QCommandLineOption station =
      Option("station", "The controller's station number (default 0).", "N");
  const QCommandLineOption interFrame =
      Option("inter-frame-delay", "Pause between exchanges (default 0).", "MS");
  const QCommandLineOption format =
      Option("format", "Output: table (default on a terminal), csv (default otherwise) or json.",
             "table|csv|json");
  const QCommandLineOption type = Option(
      "type", "Words shown as int16, uint16 (default), hex or bits.", "int16|uint16|hex|bits");
  const QCommandLineOption interactive =
      Option("interactive", "Read get, set and quit commands from standard input while polling.");
  const QCommandLineOption trace =
      Option("trace", "Every frame sent and received on standard error.");
  const QCommandLineOption stats = Option("stats", "The counters on standard error at the end.");
  parser.addOptions({serial,  baud,        parity,    dataBits, stopBits,   tcp,
                     driver,  tags,        write,     interval, count,      once,
                     timeout, retries,     blockSize, station,  interFrame, format,
                     type,    interactive, trace,     stats});
  parser.addPositionalArgument(QStringLiteral("VARIABLE"),
                               QStringLiteral("Elements to poll: D100, D100:10, M12A:16, TV3."),
                               QStringLiteral("[VARIABLE...]"));

  ParsedOptions parsed;
  const auto refuse = [&](Outcome outcome, const QString &text) {
    parsed.outcome = outcome;
    parsed.text = text;
    return parsed;
  };
  const auto usage = [&](const QString &text) { return refuse(Outcome::Usage, text); };
  if (!parser.parse(arguments)) return usage(parser.errorText());
  if (parser.isSet(help)) return refuse(Outcome::Help, parser.helpText());
  if (parser.isSet(version))
    return refuse(Outcome::Version, QStringLiteral("vantrel-poll 0.1.0\n"));

  Options &options = parsed.options;
  PollSettings &settings = options.poll;
  const auto number = [&](const QCommandLineOption &o, int low, int high, int &value) {
    if (!parser.isSet(o)) return true;
    const std::optional<int> given = common::ParseInt(parser.value(o), low, high);
    if (given) value = *given;
    return given.has_value();
  };
  const auto bad = [&](const QCommandLineOption &o, const char *what) {
    return usage(QStringLiteral("--%1 takes %2, not %3")
                     .arg(o.names().first(), QLatin1String(what), parser.value(o)));
  };
  int intervalMs = 1000;
  int timeoutMs = 0;
  int interFrameMs = 0;
  if (!number(interval, 0, 86400000, intervalMs)) return bad(interval, "milliseconds");
  if (!number(count, 1, 2147483647, settings.scans)) return bad(count, "a positive number");
  if (parser.isSet(once)) {
    if (parser.isSet(count) && settings.scans != 1) {
      return usage(QStringLiteral("--once and --count disagree"));
    }
    settings.scans = 1;
  }
  if (!number(timeout, 1, 3600000, timeoutMs)) {
    return bad(timeout, "milliseconds from 1 to 3600000");
  }
  if (!number(retries, 0, 100, settings.retries)) return bad(retries, "a number from 0 to 100");
  if (!number(blockSize, 1, 4096, settings.blockSize)) {
    return bad(blockSize, "a number from 1 to 4096");
  }
  if (!number(station, 0, 255, settings.station)) return bad(station, "a number from 0 to 255");
  if (!number(interFrame, 0, 60000, interFrameMs)) {
    return bad(interFrame, "milliseconds from 0 to 60000");
  }
  settings.interval = std::chrono::milliseconds(intervalMs);
  settings.interFrameDelay = std::chrono::milliseconds(interFrameMs);
  if (parser.isSet(format)) {
    const auto given = ParseFormat(parser.value(format));
    if (!given) return bad(format, "table, csv or json");
    settings.format = *given;
  } else {
    settings.format = terminal ? OutputFormat::Table : OutputFormat::Csv;
  }
  if (parser.isSet(type)) {
    const auto given = ParseValueType(parser.value(type));
    if (!given) return bad(type, "int16, uint16, hex or bits");
    settings.type = *given;
  }
  settings.redraw = terminal;
  settings.interactive = parser.isSet(interactive);
  settings.trace = parser.isSet(trace);
  settings.stats = parser.isSet(stats);

  // The line.
  if (parser.isSet(serial) && parser.isSet(tcp)) {
    return usage(QStringLiteral("give --serial or --tcp, not both"));
  }
  SerialSettings &line = options.serial;
  if (!number(baud, 1, 230400, line.baud) || !common::IsStandardBaud(line.baud)) {
    return bad(baud, "1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or 230400");
  }
  if (parser.isSet(parity)) {
    const std::optional<common::Parity> given = common::ParseParity(parser.value(parity));
    if (!given) return bad(parity, "none, even or odd");
    line.parity = *given;
  }
  if (!number(dataBits, 7, 8, line.dataBits)) return bad(dataBits, "7 or 8");
  if (!number(stopBits, 1, 2, line.stopBits)) return bad(stopBits, "1 or 2");
  if (parser.isSet(tcp)) {
    const std::optional<common::ConnectAddress> address =
        common::ParseConnectAddress(parser.value(tcp));
    if (!address) return bad(tcp, "HOST:PORT");
    options.host = address->host;
    options.port = address->port;
  }
  settings.timeout = timeoutMs > 0
                         ? std::chrono::milliseconds(timeoutMs)
                         : DefaultTimeout(line.baud, line.BitsPerCharacter(), settings.blockSize);
  if (parser.isSet(serial)) {
    options.line = LineKind::Serial;
    options.device = parser.value(serial);
    settings.lineName = options.device;
  } else if (parser.isSet(tcp)) {
    options.line = LineKind::Tcp;
    settings.lineName = QStringLiteral("%1:%2").arg(options.host).arg(options.port);
  } else {
    settings.lineName = QStringLiteral("the built-in simulated controller");
  }

  // What to poll.
  if (parser.isSet(tags)) {
    options.tagFile = parser.value(tags);
    QString why;
    if (!LoadTags(options.tagFile, options.tags, why)) {
      return refuse(Outcome::Refused, options.tagFile + QStringLiteral(": ") + why);
    }
  }
  options.variables = parser.positionalArguments();
  if (options.variables.isEmpty() && options.tags.isEmpty()) {
    return usage(QStringLiteral("nothing to poll: give VARIABLEs or --tags FILE"));
  }
  options.writes = parser.values(write);
  options.driver = parser.value(driver);
  return parsed;
}

}  // namespace vantrel::host
