#include "poll/options.h"

#include <QtCore/QCommandLineParser>

#include <algorithm>

#include <QtCore/QFileInfo>

#include "common/line_settings.h"
#include "common/options.h"
#include "poll/serial_device.h"

namespace vantrel::host {

namespace {

using Outcome = ParsedOptions::Outcome;

const char kDescription[] =
    "Polls the controller through the driver (libvantrel.so, loaded at run time) and prints the\n"
    "values of each scan; writes values. A VARIABLE is an element in the editor's form with an\n"
    "optional count: D100, D100:10, M12A:16, T5:8, TV3. A word area's VARIABLE may end in a type\n"
    "for itself, @int16, @uint16, @hex, @bits, @int32, @uint32 or @float32, and its count then\n"
    "counts values of that type: D100@float32 is D100 and D101, D100:4@int32 eight words.\n"
    "\n"
    "The line: --serial DEVICE or --tcp HOST:PORT; with neither, the built-in simulated\n"
    "controller with moving demo values (D0, M bits 0 to 15, TV0, contact T0).\n"
    "\n"
    "Tag files: JSON, [{\"name\": \"speed\", \"address\": \"D100\", \"count\": 2, "
    "\"type\": \"float32\"}],\n"
    "or CSV lines name,address[,count[,type[,scale]]]; a first line naming the columns, as\n"
    "address,name,scale, may reorder them, and a field may be quoted (\"a,b\"). A scale shows\n"
    "value x scale. Lines starting with # are comments; names must be unique.\n"
    "\n"
    "Interactive commands (--interactive), a line each on standard input:\n"
    "  get NAME [COUNT]    read the values from the controller\n"
    "  set NAME V[,V...]   write values to the controller (also NAME=V[,V...])\n"
    "  quit                end the run once the queued sets are done (as does the end of\n"
    "                      input); a second quit ends it at once\n"
    "\n"
    "Exit status: 0 every request ended well and every write was done; 1 a request was\n"
    "abandoned or a write failed or was not sent; 2 a bad option, variable, value or tag file;\n"
    "3 the driver or the line could not be opened; 130 or 143 stopped by SIGINT or SIGTERM.";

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

std::optional<QString> CheckDriverFile(const QString &path) {
  // A bare name is looked for where the dynamic loader looks.
  if (!path.contains(QLatin1Char('/'))) return std::nullopt;
  const QFileInfo file(path);
  if (!file.exists()) return QStringLiteral("cannot load the driver %1: no such file").arg(path);
  if (file.isDir()) return QStringLiteral("cannot load the driver %1: a directory").arg(path);
  return std::nullopt;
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
  const QCommandLineOption timeout =
      Option("timeout",
             "Reply timeout for every request (default: each request its own, twice the time "
             "it and its reply take on the line plus 200 ms, at least 1000).",
             "MS");
  const QCommandLineOption retries = Option(
      "retries", "Failed exchanges tolerated before a request is abandoned (default 2).", "N");
  const QCommandLineOption blockSize = Option(
      "block-size",
      "Request size (the driver's blockSize, default 32, 1 to 4096): reads of TV, CV and the "
      "bit areas P, M, K, L, F (16 bits a word) take at most N words, reads of the contacts T "
      "and C at most N bytes (8 contacts a byte); a D variable is read in runs of up to 8 x N "
      "words, and separate D variables share a read while together they span at most N words. "
      "A word write goes in blocks of N words, a bit write a bit at a time; a get reads blocks "
      "of N words (bytes for T and C).",
      "N");
  const QCommandLineOption station = Option(
      "station",
      "The station number handed to the driver (ComInfo defaultStation, default 0, 0 to 255). "
      "It has no effect on the line: frames carry no station. In the driver it would pick a "
      "station's register image, but vantrel-poll runs the driver with a single image "
      "(multiStation 0), which serves every station number.",
      "N");
  const QCommandLineOption charTimeout =
      Option("char-timeout",
             "Once a reply has started, it ends when the line has been quiet this long (1 to "
             "10000; default 1.5 character times, at least 20 on a serial line, 50 over TCP).",
             "MS");
  const QCommandLineOption echo =
      Option("echo",
             "The line echoes every request before its reply (a two-wire RS-485 adapter): the "
             "echo is skipped, after noise too. Without it an echo is skipped only when it "
             "starts what came back.");
  const QCommandLineOption interFrame =
      Option("inter-frame-delay", "Pause between exchanges (default 0).", "MS");
  const QCommandLineOption format =
      Option("format", "Output: table (default on a terminal), csv (default otherwise) or json.",
             "table|csv|json");
  const QCommandLineOption type =
      Option("type",
             "Words shown as int16, uint16 (default), hex or bits, or two words a value as "
             "int32, uint32 or float32 (then a VARIABLE's count counts values). A VARIABLE's own "
             "@TYPE and a tag's type come first; bits and contacts are always 0 or 1.",
             "TYPE");
  const QCommandLineOption wordOrder =
      Option("word-order",
             "Of the two words of a 32-bit value: low-first (default; the low half at the lower "
             "address, D100 below D101, as the driver's arrays keep the low byte first) or "
             "high-first.",
             "ORDER");
  const QCommandLineOption interactive =
      Option("interactive", "Read get, set and quit commands from standard input while polling.");
  const QCommandLineOption trace =
      Option("trace", "Every frame sent and received on standard error.");
  const QCommandLineOption stats = Option("stats", "The counters on standard error at the end.");
  parser.addOptions({serial,    baud,    parity,      dataBits, stopBits, tcp,       driver,
                     tags,      write,   interval,    count,    once,     timeout,   retries,
                     blockSize, station, interFrame,  format,   type,     wordOrder, interactive,
                     trace,     stats,   charTimeout, echo});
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
    return refuse(Outcome::Version,
                  QStringLiteral("vantrel-poll %1\n").arg(QLatin1String(common::kVersion)));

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
  // A serial line's settings mean nothing to TCP or to the built-in controller: a run that
  // silently ignored them would not be the run asked for.
  if (!parser.isSet(serial)) {
    for (const QCommandLineOption *o : {&baud, &parity, &dataBits, &stopBits}) {
      if (parser.isSet(*o)) {
        return usage(QStringLiteral("--%1 is for a serial line: give --serial DEVICE")
                         .arg(o->names().first()));
      }
    }
  }
  int intervalMs = 1000;
  int timeoutMs = 0;
  int interFrameMs = 0;
  if (!number(interval, 0, 86400000, intervalMs)) {
    return bad(interval, "milliseconds from 0 to 86400000");
  }
  if (!number(count, 1, 2147483647, settings.scans)) {
    return bad(count, "a number from 1 to 2147483647");
  }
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
  int charTimeoutMs = 0;
  if (!number(charTimeout, 1, 10000, charTimeoutMs)) {
    return bad(charTimeout, "milliseconds from 1 to 10000");
  }
  settings.charTimeout = std::chrono::milliseconds(charTimeoutMs);
  settings.echo = parser.isSet(echo);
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
    const std::optional<DataType> given = ParseDataType(parser.value(type));
    if (!given) return bad(type, DataTypeNames());
    options.types.type = *given;
    // The printer's own type is for 16-bit words; a 32-bit type travels with each variable.
    if (const auto word = ParseValueType(parser.value(type))) settings.type = *word;
  }
  if (parser.isSet(wordOrder)) {
    const std::optional<WordOrder> given = ParseWordOrder(parser.value(wordOrder));
    if (!given) return bad(wordOrder, "low-first or high-first");
    options.types.order = *given;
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
  // Without --timeout each request is given its own, from its frame and the line's speed.
  settings.timeoutGiven = timeoutMs > 0;
  settings.timeout = timeoutMs > 0
                         ? std::chrono::milliseconds(timeoutMs)
                         : DefaultTimeout(line.baud, line.BitsPerCharacter(), settings.blockSize);
  settings.baud = line.baud;
  settings.bitsPerCharacter = line.BitsPerCharacter();
  if (parser.isSet(serial)) {
    options.line = LineKind::Serial;
    options.device = parser.value(serial);
    settings.lineName = options.device;
    if (const std::optional<QString> why = CheckSerialDevice(options.device)) {
      return refuse(Outcome::Refused, *why);
    }
  } else if (parser.isSet(tcp)) {
    options.line = LineKind::Tcp;
    settings.network = true;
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
  options.writes = parser.values(write);
  // Writes alone are a run of their own: it writes, reports and ends. Interactive, commands
  // may be all there is.
  if (options.variables.isEmpty() && options.tags.isEmpty() && options.writes.isEmpty() &&
      !options.poll.interactive) {
    return usage(QStringLiteral(
        "nothing to poll: give VARIABLEs, --tags FILE, --write NAME=V or --interactive"));
  }
  options.driver = parser.value(driver);
  return parsed;
}

}  // namespace vantrel::host
