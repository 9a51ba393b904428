// vantrel-sim: the controller simulator program. Parses the command line and wires the memory,
// the fault plan and the server together; the work is done by the server.
#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtNetwork/QHostAddress>

#include <cstdio>
#include <optional>

#include "sim/faults.h"
#include "sim/memory.h"
#include "sim/server.h"

namespace {

using vantrel::sim::FaultPlan;
using vantrel::sim::Memory;
using vantrel::sim::Parity;
using vantrel::sim::Server;
using vantrel::sim::ServerOptions;

constexpr int kExitUsage = 2;  // a bad option, or a preset or fault file that does not load
constexpr int kExitLine = 3;   // the pty, TCP port or serial port cannot be opened

const char kDescription[] =
    "Simulates the controller on a line: answers the frame protocol's read, write and bit\n"
    "requests from a 64 KiB memory, injects faults, and paces replies at the line's rate.\n"
    "Serve with exactly one of --pty, --tcp or --serial. Once serving, prints one line,\n"
    "\"listening on pty PATH\", \"listening on tcp HOST:PORT\" or \"listening on serial DEVICE\".\n"
    "\n"
    "Commands on standard input, a line each (answers on standard output):\n"
    "  drop P, corrupt P, truncate P   fault probabilities from 0 to 1\n"
    "  delay MS[:JITTER]               wait before every reply, plus up to JITTER ms\n"
    "  pull, plug                      the cable: no replies at all / replies again\n"
    "  clear                           no faults\n"
    "  stats                           the counters\n"
    "  save                            write the --save file now\n"
    "  help                            the list of commands\n"
    "End of standard input only ends the commands.\n"
    "\n"
    "Fault file (--faults): a line per request, \"N drop|corrupt|badbcc|damage|truncate\" or\n"
    "\"N delay MS\", N counting requests from 1; '#' starts a comment.\n"
    "\n"
    "Demo values (--demo), every 100 ms: D0 counts up by 1 (wrapping at 65536); a running light\n"
    "in M bits 0 to 15 (one bit on, moving one place a tick); TV0 counts 0 to 999 and wraps;\n"
    "contact T0 toggles every 10 ticks (once a second).\n"
    "\n"
    "SIGINT or SIGTERM ends the run: the --save file is written, the --link removed, and the\n"
    "counters printed on standard error. Exit status: 0 done, 1 the --save file could not be\n"
    "written, 2 a bad option or file, 3 the line could not be opened.";

int Usage(const QString &message) {
  std::fprintf(stderr, "vantrel-sim: %s\nTry 'vantrel-sim --help' for the options.\n",
               message.toLocal8Bit().constData());
  return kExitUsage;
}

int Fail(int status, const QString &message) {
  std::fprintf(stderr, "vantrel-sim: %s\n", message.toLocal8Bit().constData());
  return status;
}

std::optional<QByteArray> ReadWholeFile(const QString &path, QString &error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = file.errorString();
    return std::nullopt;
  }
  return file.readAll();
}

// A whole number from low to high.
bool ParseInt(const QString &text, int low, int high, int &value) {
  bool ok = false;
  const int parsed = text.toInt(&ok);
  if (!ok || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

// "HOST:PORT", ":PORT" or "PORT"; HOST an IP address or localhost, 127.0.0.1 when left out.
bool ParseHostPort(const QString &text, QHostAddress &host, quint16 &port) {
  const int colon = text.lastIndexOf(QLatin1Char(':'));
  QString hostText = colon < 0 ? QString() : text.left(colon);
  const QString portText = colon < 0 ? text : text.mid(colon + 1);
  if (hostText.startsWith(QLatin1Char('[')) && hostText.endsWith(QLatin1Char(']'))) {
    hostText = hostText.mid(1, hostText.size() - 2);
  }
  int number = 0;
  if (!ParseInt(portText, 0, 65535, number)) return false;
  port = static_cast<quint16>(number);
  if (hostText.isEmpty() || hostText == QLatin1String("localhost")) {
    host = QHostAddress(QHostAddress::LocalHost);
    return true;
  }
  return host.setAddress(hostText);
}

}  // namespace

int main(int argc, char *argv[]) {
  vantrel::sim::OpenMissingStandardDescriptors();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vantrel-sim"));
  QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption pty(QStringLiteral("pty"), QStringLiteral("Serve a pseudo-terminal."));
  const QCommandLineOption link(
      QStringLiteral("link"),
      QStringLiteral("With --pty: make PATH a symbolic link to the pseudo-terminal (an existing "
                     "link is replaced; removed at exit)."),
      QStringLiteral("PATH"));
  const QCommandLineOption tcp(
      QStringLiteral("tcp"),
      QStringLiteral("Serve TCP on HOST:PORT (HOST defaults to 127.0.0.1; PORT 0 picks a free "
                     "port). One client at a time: another connection while one is served is "
                     "closed at once."),
      QStringLiteral("HOST:PORT"));
  const QCommandLineOption serial(QStringLiteral("serial"),
                                  QStringLiteral("Serve the serial port DEVICE."),
                                  QStringLiteral("DEVICE"));
  const QCommandLineOption baud(
      QStringLiteral("baud"),
      QStringLiteral("Line rate (default 9600 for --serial). Given, replies are paced at it "
                     "with any transport: each goes out after its transmission time."),
      QStringLiteral("N"));
  const QCommandLineOption parity(QStringLiteral("parity"),
                                  QStringLiteral("Parity: none (default), even or odd."),
                                  QStringLiteral("none|even|odd"));
  const QCommandLineOption dataBits(QStringLiteral("data-bits"),
                                    QStringLiteral("Data bits: 7 or 8 (default)."),
                                    QStringLiteral("7|8"));
  const QCommandLineOption stopBits(QStringLiteral("stop-bits"),
                                    QStringLiteral("Stop bits: 1 (default) or 2."),
                                    QStringLiteral("1|2"));
  const QCommandLineOption turnaround(
      QStringLiteral("turnaround"),
      QStringLiteral("The controller's own delay before each reply (default 0)."),
      QStringLiteral("MS"));
  const QCommandLineOption drop(QStringLiteral("drop"),
                                QStringLiteral("Probability (0 to 1) of no reply at all."),
                                QStringLiteral("P"));
  const QCommandLineOption corrupt(
      QStringLiteral("corrupt"),
      QStringLiteral("Probability of a corrupt reply: a wrong block check or a changed "
                     "character."),
      QStringLiteral("P"));
  const QCommandLineOption truncate(QStringLiteral("truncate"),
                                    QStringLiteral("Probability of a reply cut short."),
                                    QStringLiteral("P"));
  const QCommandLineOption delay(
      QStringLiteral("delay"),
      QStringLiteral("Wait MS before every reply, plus up to JITTER ms at random."),
      QStringLiteral("MS[:JITTER]"));
  const QCommandLineOption seed(QStringLiteral("seed"),
                                QStringLiteral("Seed of the random faults (default 1)."),
                                QStringLiteral("N"));
  const QCommandLineOption faults(QStringLiteral("faults"),
                                  QStringLiteral("Fault schedule by request number."),
                                  QStringLiteral("FILE"));
  const QCommandLineOption memory(QStringLiteral("memory"),
                                  QStringLiteral("Preset memory from a JSON object of values by "
                                                 "element, {\"D100\": 1234, \"M12A\": 1}."),
                                  QStringLiteral("FILE"));
  const QCommandLineOption save(
      QStringLiteral("save"),
      QStringLiteral("Write the memory as presets to FILE at exit (and on \"save\")."),
      QStringLiteral("FILE"));
  const QCommandLineOption demo(QStringLiteral("demo"),
                                QStringLiteral("Keep the demo values moving (see above)."));
  const QCommandLineOption trace(
      QStringLiteral("trace"),
      QStringLiteral("A line per request and reply on standard error: time, direction, bytes "
                     "in hex, meaning."));
  parser.addOptions({pty, link, tcp, serial, baud, parity, dataBits, stopBits, turnaround, drop,
                     corrupt, truncate, delay, seed, faults, memory, save, demo, trace});

  if (!parser.parse(QCoreApplication::arguments())) return Usage(parser.errorText());
  if (parser.isSet(help)) parser.showHelp(0);
  if (parser.isSet(version)) parser.showVersion();
  if (!parser.positionalArguments().isEmpty()) {
    return Usage(QStringLiteral("unexpected argument: ") + parser.positionalArguments().first());
  }

  const int transports =
      (parser.isSet(pty) ? 1 : 0) + (parser.isSet(tcp) ? 1 : 0) + (parser.isSet(serial) ? 1 : 0);
  if (transports != 1) return Usage(QStringLiteral("give exactly one of --pty, --tcp, --serial"));
  if (parser.isSet(link) && !parser.isSet(pty)) {
    return Usage(QStringLiteral("--link goes with --pty"));
  }
  QHostAddress host;
  quint16 port = 0;
  if (parser.isSet(tcp) && !ParseHostPort(parser.value(tcp), host, port)) {
    return Usage(QStringLiteral("--tcp takes HOST:PORT, not ") + parser.value(tcp));
  }

  ServerOptions options;
  options.trace = parser.isSet(trace);
  options.saveFile = parser.value(save);
  int serialBaud = 9600;
  if (parser.isSet(baud)) {
    if (!ParseInt(parser.value(baud), 1, 100000000, serialBaud)) {
      return Usage(QStringLiteral("--baud takes a positive rate, not ") + parser.value(baud));
    }
    options.line.baud = serialBaud;
  }
  if (parser.isSet(parity)) {
    const QString value = parser.value(parity);
    if (value == QLatin1String("none")) {
      options.line.parity = Parity::None;
    } else if (value == QLatin1String("even")) {
      options.line.parity = Parity::Even;
    } else if (value == QLatin1String("odd")) {
      options.line.parity = Parity::Odd;
    } else {
      return Usage(QStringLiteral("--parity takes none, even or odd, not ") + value);
    }
  }
  if (parser.isSet(dataBits) && !ParseInt(parser.value(dataBits), 7, 8, options.line.dataBits)) {
    return Usage(QStringLiteral("--data-bits takes 7 or 8, not ") + parser.value(dataBits));
  }
  if (parser.isSet(stopBits) && !ParseInt(parser.value(stopBits), 1, 2, options.line.stopBits)) {
    return Usage(QStringLiteral("--stop-bits takes 1 or 2, not ") + parser.value(stopBits));
  }
  if (parser.isSet(turnaround) &&
      !ParseInt(parser.value(turnaround), 0, 3600000, options.line.turnaroundMs)) {
    return Usage(QStringLiteral("--turnaround takes milliseconds from 0 to 3600000, not ") +
                 parser.value(turnaround));
  }

  std::uint64_t seedValue = 1;
  if (parser.isSet(seed)) {
    bool ok = false;
    seedValue = parser.value(seed).toULongLong(&ok);
    if (!ok) return Usage(QStringLiteral("--seed takes a whole number, not ") + parser.value(seed));
  }
  FaultPlan plan(seedValue);
  for (const auto &[option, p] :
       {std::pair{&drop, &plan.settings().drop}, std::pair{&corrupt, &plan.settings().corrupt},
        std::pair{&truncate, &plan.settings().truncate}}) {
    if (parser.isSet(*option) && !vantrel::sim::ParseProbability(parser.value(*option), *p)) {
      return Usage(QStringLiteral("--%1 takes a probability from 0 to 1, not %2")
                       .arg(option->names().first(), parser.value(*option)));
    }
  }
  if (parser.isSet(delay) && !vantrel::sim::ParseDelay(parser.value(delay), plan.settings().delayMs,
                                                       plan.settings().jitterMs)) {
    return Usage(QStringLiteral("--delay takes MS or MS:JITTER, not ") + parser.value(delay));
  }
  if (parser.isSet(faults)) {
    const QString path = parser.value(faults);
    QString error;
    const std::optional<QByteArray> text = ReadWholeFile(path, error);
    if (!text) return Fail(kExitUsage, path + QStringLiteral(": ") + error);
    if (const auto bad = plan.LoadSchedule(*text)) return Fail(kExitUsage, path + ": " + *bad);
  }

  Memory memoryImage;
  if (parser.isSet(memory)) {
    const QString path = parser.value(memory);
    QString error;
    const std::optional<QByteArray> json = ReadWholeFile(path, error);
    if (!json) return Fail(kExitUsage, path + QStringLiteral(": ") + error);
    if (const auto bad = vantrel::sim::LoadPresets(*json, memoryImage)) {
      return Fail(kExitUsage, path + QStringLiteral(": ") + *bad);
    }
  }

  if (const auto bad = vantrel::sim::StopOnSignals([] { QCoreApplication::quit(); })) {
    return Fail(kExitLine, *bad);
  }

  Server server(memoryImage, plan, options);
  std::optional<QString> error;
  if (parser.isSet(pty)) {
    error = server.ServePty(parser.value(link));
  } else if (parser.isSet(tcp)) {
    error = server.ServeTcp(host, port);
  } else {
    error = server.ServeSerial(parser.value(serial), serialBaud);
  }
  if (error) return Fail(kExitLine, *error);

  if (parser.isSet(demo)) server.StartDemo();
  server.ReadCommands(0);

  std::printf("listening on %s\n", server.Where().toLocal8Bit().constData());
  std::fflush(stdout);
  app.exec();
  return server.Finish();
}
