// vantrel-poll: polls the controller through the driver, loaded at run time as an HMI runtime
// loads it, over a serial line, TCP or the built-in simulated controller. Parses the command
// line and wires the pieces together; the work is done by the Poller.
#include <signal.h>
#include <unistd.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibrary>

#include <atomic>
#include <cstdio>
#include <optional>

#include "poll/driver_api.h"
#include "poll/poller.h"
#include "poll/scan_printer.h"
#include "poll/sim_transport.h"
#include "poll/tags.h"
#include "poll/transport.h"
#include "poll/variable.h"
#include "poll/write_request.h"

namespace {

using namespace vantrel::host;

constexpr int kExitUsage = 2;
constexpr int kExitOpen = 3;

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

std::atomic<bool> *stopFlag = nullptr;

void OnSignal(int) {
  if (stopFlag != nullptr) stopFlag->store(true);
}

void InstallSignals(std::atomic<bool> &flag) {
  stopFlag = &flag;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int Usage(const QString &message) {
  std::fprintf(stderr, "vantrel-poll: %s\nTry 'vantrel-poll --help' for the options.\n",
               message.toLocal8Bit().constData());
  return kExitUsage;
}

int Fail(int status, const QString &message) {
  std::fprintf(stderr, "vantrel-poll: %s\n", message.toLocal8Bit().constData());
  return status;
}

// A whole number from low to high, written with digits only.
bool ParseInt(const QString &text, int low, int high, int &value) {
  if (text.isEmpty() || text.size() > 10) return false;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  bool ok = false;
  const qlonglong parsed = text.toLongLong(&ok);
  if (!ok || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

// "HOST:PORT", HOST a name or address ("[::1]" for IPv6).
bool ParseHostPort(const QString &text, QString &host, int &port) {
  const int colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return false;
  host = text.left(colon);
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
    host = host.mid(1, host.size() - 2);
  }
  return !host.isEmpty() && ParseInt(text.mid(colon + 1), 1, 65535, port);
}

bool SupportedBaud(int baud) {
  for (const int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400}) {
    if (baud == rate) return true;
  }
  return false;
}

QString DefaultDriver() {
#ifdef VANTREL_DEFAULT_DRIVER
  const QString built = QString::fromLocal8Bit(VANTREL_DEFAULT_DRIVER);
  if (QFileInfo::exists(built)) return built;
#endif
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libvantrel.so"));
}

}  // namespace

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vantrel-poll"));
  QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const auto option = [](const char *name, const char *description, const char *value = nullptr) {
    return value == nullptr ? QCommandLineOption(QLatin1String(name), QLatin1String(description))
                            : QCommandLineOption(QLatin1String(name), QLatin1String(description),
                                                 QLatin1String(value));
  };
  const QCommandLineOption serial =
      option("serial", "Poll over the serial device (or pseudo-terminal) DEVICE.", "DEVICE");
  const QCommandLineOption baud =
      option("baud", "With --serial: the line rate (default 9600).", "N");
  const QCommandLineOption parity =
      option("parity", "With --serial: none (default), even or odd.", "none|even|odd");
  const QCommandLineOption dataBits =
      option("data-bits", "With --serial: 7 or 8 (default).", "7|8");
  const QCommandLineOption stopBits =
      option("stop-bits", "With --serial: 1 (default) or 2.", "1|2");
  const QCommandLineOption tcp =
      option("tcp", "Poll over TCP, as to a serial device server.", "HOST:PORT");
  const QCommandLineOption driver = option("driver",
                                           "The driver library (default: the one built with this "
                                           "program, else libvantrel.so beside it).",
                                           "PATH");
  const QCommandLineOption tags =
      option("tags", "Named variables from a JSON or CSV tag file.", "FILE");
  const QCommandLineOption write =
      option("write",
             "Write values before the first scan, as D100=1234, M12A=1 or D200=1,2,3 (repeatable).",
             "NAME=V[,V...]");
  const QCommandLineOption interval =
      option("interval", "From one scan to the next (default 1000).", "MS");
  const QCommandLineOption count =
      option("count", "Stop after N scans (default: run until stopped).", "N");
  const QCommandLineOption once = option("once", "One scan (--count 1).");
  const QCommandLineOption timeout = option("timeout",
                                            "Reply timeout (default: twice the longest reply's "
                                            "time on the line plus 200 ms, at least 1000).",
                                            "MS");
  const QCommandLineOption retries = option(
      "retries", "Failed exchanges tolerated before a request is abandoned (default 2).", "N");
  const QCommandLineOption blockSize =
      option("block-size", "Words per request block (default 32).", "N");
  const QCommandLineOption station =
      option("station", "The controller's station number (default 0).", "N");
  const QCommandLineOption interFrame =
      option("inter-frame-delay", "Pause between exchanges (default 0).", "MS");
  const QCommandLineOption format =
      option("format", "Output: table (default on a terminal), csv (default otherwise) or json.",
             "table|csv|json");
  const QCommandLineOption type = option(
      "type", "Words shown as int16, uint16 (default), hex or bits.", "int16|uint16|hex|bits");
  const QCommandLineOption interactive =
      option("interactive", "Read get, set and quit commands from standard input while polling.");
  const QCommandLineOption trace =
      option("trace", "Every frame sent and received on standard error.");
  const QCommandLineOption stats = option("stats", "The counters on standard error at the end.");
  parser.addOptions({serial,  baud,        parity,    dataBits, stopBits,   tcp,
                     driver,  tags,        write,     interval, count,      once,
                     timeout, retries,     blockSize, station,  interFrame, format,
                     type,    interactive, trace,     stats});
  parser.addPositionalArgument(QStringLiteral("VARIABLE"),
                               QStringLiteral("Elements to poll: D100, D100:10, M12A:16, TV3."),
                               QStringLiteral("[VARIABLE...]"));

  if (!parser.parse(QCoreApplication::arguments())) return Usage(parser.errorText());
  if (parser.isSet(help)) parser.showHelp(0);
  if (parser.isSet(version)) parser.showVersion();

  // Settings.
  PollSettings settings;
  const auto number = [&](const QCommandLineOption &o, int low, int high, int &value) {
    if (!parser.isSet(o)) return true;
    return ParseInt(parser.value(o), low, high, value);
  };
  const auto bad = [&](const QCommandLineOption &o, const char *what) {
    return Usage(QStringLiteral("--%1 takes %2, not %3")
                     .arg(o.names().first(), QLatin1String(what), parser.value(o)));
  };
  int intervalMs = 1000;
  int timeoutMs = 0;
  int interFrameMs = 0;
  if (!number(interval, 0, 86400000, intervalMs)) return bad(interval, "milliseconds");
  if (!number(count, 1, 2147483647, settings.scans)) return bad(count, "a positive number");
  if (parser.isSet(once)) {
    if (parser.isSet(count) && settings.scans != 1)
      return Usage(QStringLiteral("--once and --count disagree"));
    settings.scans = 1;
  }
  if (!number(timeout, 1, 3600000, timeoutMs))
    return bad(timeout, "milliseconds from 1 to 3600000");
  if (!number(retries, 0, 100, settings.retries)) return bad(retries, "a number from 0 to 100");
  if (!number(blockSize, 1, 4096, settings.blockSize))
    return bad(blockSize, "a number from 1 to 4096");
  if (!number(station, 0, 255, settings.station)) return bad(station, "a number from 0 to 255");
  if (!number(interFrame, 0, 60000, interFrameMs))
    return bad(interFrame, "milliseconds from 0 to 60000");
  settings.interval = std::chrono::milliseconds(intervalMs);
  settings.interFrameDelay = std::chrono::milliseconds(interFrameMs);
  if (parser.isSet(format)) {
    const auto parsed = ParseFormat(parser.value(format));
    if (!parsed) return bad(format, "table, csv or json");
    settings.format = *parsed;
  } else {
    settings.format = ::isatty(STDOUT_FILENO) ? OutputFormat::Table : OutputFormat::Csv;
  }
  if (parser.isSet(type)) {
    const auto parsed = ParseValueType(parser.value(type));
    if (!parsed) return bad(type, "int16, uint16, hex or bits");
    settings.type = *parsed;
  }
  settings.redraw = ::isatty(STDOUT_FILENO) != 0;
  settings.interactive = parser.isSet(interactive);
  settings.trace = parser.isSet(trace);
  settings.stats = parser.isSet(stats);

  // The line.
  if (parser.isSet(serial) && parser.isSet(tcp))
    return Usage(QStringLiteral("give --serial or --tcp, not both"));
  SerialSettings line;
  if (!number(baud, 1, 230400, line.baud) || !SupportedBaud(line.baud)) {
    return bad(baud, "1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or 230400");
  }
  if (parser.isSet(parity)) {
    const QString value = parser.value(parity);
    if (value == QLatin1String("none")) {
      line.parity = 'N';
    } else if (value == QLatin1String("even")) {
      line.parity = 'E';
    } else if (value == QLatin1String("odd")) {
      line.parity = 'O';
    } else {
      return bad(parity, "none, even or odd");
    }
  }
  if (!number(dataBits, 7, 8, line.dataBits)) return bad(dataBits, "7 or 8");
  if (!number(stopBits, 1, 2, line.stopBits)) return bad(stopBits, "1 or 2");
  QString host;
  int port = 0;
  if (parser.isSet(tcp) && !ParseHostPort(parser.value(tcp), host, port)) {
    return bad(tcp, "HOST:PORT");
  }
  const int bitsPerCharacter = 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
  settings.timeout = timeoutMs > 0
                         ? std::chrono::milliseconds(timeoutMs)
                         : DefaultTimeout(line.baud, bitsPerCharacter, settings.blockSize);

  // What to poll.
  QList<Tag> tagList;
  if (parser.isSet(tags)) {
    if (const auto why = LoadTags(parser.value(tags), tagList)) {
      return Fail(kExitUsage, parser.value(tags) + QStringLiteral(": ") + *why);
    }
  }
  const QStringList givenVariables = parser.positionalArguments();
  if (givenVariables.isEmpty() && tagList.isEmpty()) {
    return Usage(QStringLiteral("nothing to poll: give VARIABLEs or --tags FILE"));
  }

  // The driver.
  QLibrary library(parser.isSet(driver) ? parser.value(driver) : DefaultDriver());
  DriverApi api;
  QString error;
  if (!LoadDriver(library, api, error)) return Fail(kExitOpen, error);

  QList<Variable> variables;
  for (const QString &given : givenVariables) {
    Variable variable;
    if (const auto why = ParseVariable(api, given, variable)) return Fail(kExitUsage, *why);
    variables.append(variable);
  }
  for (const Tag &tag : tagList) {
    Variable variable;
    variable.label = tag.name;
    if (const auto why = CheckElement(api, tag.address, tag.count, variable)) {
      return Fail(
          kExitUsage,
          QStringLiteral("%1: %2: %3: %4").arg(parser.value(tags), tag.where, tag.address, *why));
    }
    variables.append(variable);
  }
  QList<WriteRequest> writes;
  for (const QString &text : parser.values(write)) {
    WriteRequest request;
    if (const auto why = ParseWrite(api, text, request)) {
      return Fail(kExitUsage, QStringLiteral("--write %1: %2").arg(text, *why));
    }
    writes.append(request);
  }

  Poller::LineOpener opener;
  if (parser.isSet(serial)) {
    const QString device = parser.value(serial);
    settings.lineName = device;
    opener = [device, line](QString &why) { return OpenDevice(device, line, why); };
  } else if (parser.isSet(tcp)) {
    settings.lineName = QStringLiteral("%1:%2").arg(host).arg(port);
    opener = [host, port](QString &why) { return OpenTcp(host, port, why); };
  } else {
    settings.lineName = QStringLiteral("the built-in simulated controller");
    std::fprintf(stderr,
                 "vantrel-poll: no line given: polling the built-in simulated controller\n");
    opener = [](QString &) -> std::unique_ptr<Transport> {
      return std::make_unique<SimTransport>();
    };
  }

  ::signal(SIGPIPE, SIG_IGN);
  Poller poller(api, settings, opener, variables, writes);
  InstallSignals(poller.stopFlag());
  if (!poller.Open(error)) return Fail(kExitOpen, error);
  const int status = poller.Run();
  stopFlag = nullptr;
  return status;
}
