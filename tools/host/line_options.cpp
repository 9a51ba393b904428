/*
 * Turns a program's command line into the controller line it will use, and finds and loads the
 * driver library that goes with it. AddLineOptions registers the options before the parser runs;
 * ReadLineOptions then checks what was given and fills a LineConfig (where the line is, which
 * driver) and a LineSettings (timing and request size), stopping at the first refusal. The config
 * then feeds two later steps: its driver path goes to OpenDriver, and its line kind and address go
 * to MakeOpener, which opens nothing itself but returns a function that does. No state is kept
 * between the calls.
 */
#include "host/line_options.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>

#include "common/options.h"
#include "common/serial_format.h"
#include "host/serial_device.h"

namespace vantrel::host {

namespace {

// Without a value name the option is a plain switch, as --echo is; with one it takes an argument,
// shown under that name in the help.
QCommandLineOption Option(const QString &name, const QString &description,
                          const char *value = nullptr) {
  return value == nullptr ? QCommandLineOption(name, description)
                          : QCommandLineOption(name, description, QLatin1String(value));
}

}  // namespace

LineOptions AddLineOptions(QCommandLineParser &parser, const char *verb) {
  const QString doing = QLatin1String(verb);
  // The initializers fill LineOptions by position, so their order must be that of its members. All
  // are of one type: two swapped entries would still compile, and one option would be read as the
  // other.
  LineOptions o{
      Option(QStringLiteral("serial"),
             doing + QStringLiteral(" over the serial device (or pseudo-terminal) DEVICE."),
             "DEVICE"),
      Option(QStringLiteral("baud"), QStringLiteral("With --serial: the line rate (default 9600)."),
             "N"),
      Option(QStringLiteral("parity"),
             QStringLiteral("With --serial: none (default), even or odd."), "none|even|odd"),
      Option(QStringLiteral("data-bits"), QStringLiteral("With --serial: 7 or 8 (default)."),
             "7|8"),
      Option(QStringLiteral("stop-bits"), QStringLiteral("With --serial: 1 (default) or 2."),
             "1|2"),
      Option(QStringLiteral("tcp"),
             doing + QStringLiteral(" over TCP, as to a serial device server."), "HOST:PORT"),
      Option(QStringLiteral("driver"),
             QStringLiteral("The driver library (default: the one installed with this program, "
                            "in ../lib; run in its build tree, the one built with it; else "
                            "libvantrel.so beside it, else libvantrel.so.0 where the loader "
                            "looks)."),
             "PATH"),
      Option(QStringLiteral("timeout"),
             QStringLiteral("Reply timeout for every request (default: each request its own, "
                            "twice the time it and its reply take on the line plus 200 ms, at "
                            "least 1000)."),
             "MS"),
      Option(
          QStringLiteral("retries"),
          QStringLiteral("Failed exchanges tolerated before a request is abandoned (default 2)."),
          "N"),
      Option(QStringLiteral("block-size"),
             QStringLiteral(
                 "Request size (the driver's blockSize, default 32, 1 to 4096): reads of TV, CV "
                 "and the bit areas P, M, K, L, F (16 bits a word) take at most N words, reads of "
                 "the contacts T and C at most N bytes (8 contacts a byte); a D variable is read "
                 "in runs of up to 8 x N words, and separate D variables share a read while "
                 "together they span at most N words. A word write goes in blocks of N words, a "
                 "bit write a bit at a time; a get reads blocks of N words (bytes for T and C)."),
             "N"),
      Option(QStringLiteral("station"),
             QStringLiteral(
                 "The station number handed to the driver (ComInfo defaultStation, default 0, 0 "
                 "to 255). It has no effect on the line: frames carry no station. In the driver "
                 "it would pick a station's register image, but the driver runs here with a "
                 "single image (multiStation 0), which serves every station number."),
             "N"),
      Option(QStringLiteral("char-timeout"),
             QStringLiteral("Once a reply has started, it ends when the line has been quiet this "
                            "long (1 to 10000; default 1.5 character times, at least 20 on a "
                            "serial line, 50 over TCP)."),
             "MS"),
      Option(QStringLiteral("echo"),
             QStringLiteral("The line echoes every request before its reply (a two-wire RS-485 "
                            "adapter): the echo is skipped, after noise too. Without it an echo "
                            "is skipped only when it starts what came back.")),
      Option(QStringLiteral("inter-frame-delay"),
             QStringLiteral("Pause between exchanges (default 0)."), "MS"),
  };
  // No default is registered with the parser; the defaults in the descriptions are text only. An
  // absent option therefore stays distinguishable through isSet, and its value comes from
  // LineConfig, LineSettings or the code that reads it.
  parser.addOptions({o.serial, o.baud, o.parity, o.dataBits, o.stopBits, o.tcp, o.driver, o.timeout,
                     o.retries, o.blockSize, o.station, o.charTimeout, o.echo, o.interFrame});
  return o;
}

// Nothing returned means the options were accepted. Fields are written as the checks go along, so
// after a refusal config and settings may be half filled and are not to be used.
std::optional<LineRefusal> ReadLineOptions(const QCommandLineParser &parser, const LineOptions &o,
                                           LineConfig &config, LineSettings &settings) {
  const auto usage = [](const QString &text) { return LineRefusal{text, false}; };
  // An absent option counts as success and leaves value as it was, which is how defaults survive.
  // Text that is no number or lies outside low to high gives false, also without touching value.
  const auto number = [&](const QCommandLineOption &option, int low, int high, int &value) {
    if (!parser.isSet(option)) return true;
    const std::optional<int> given = common::ParseInt(parser.value(option), low, high);
    if (given) value = *given;
    return given.has_value();
  };
  // Builds messages such as "--data-bits takes 7 or 8, not 9". The three texts go in through one
  // arg call, so a "%1" typed by the user is shown as typed and not replaced in turn.
  const auto bad = [&](const QCommandLineOption &option, const char *what) {
    return usage(QStringLiteral("--%1 takes %2, not %3")
                     .arg(option.names().first(), QLatin1String(what), parser.value(option)));
  };
  // A serial line's settings mean nothing to TCP or to the built-in controller: a run that
  // silently ignored them would not be the run asked for.
  if (!parser.isSet(o.serial)) {
    for (const QCommandLineOption *option : {&o.baud, &o.parity, &o.dataBits, &o.stopBits}) {
      if (parser.isSet(*option)) {
        return usage(QStringLiteral("--%1 is for a serial line: give --serial DEVICE")
                         .arg(option->names().first()));
      }
    }
  }
  // Zero can stand for "not given" here because the accepted range starts at 1.
  int timeoutMs = 0;
  if (!number(o.timeout, 1, 3600000, timeoutMs)) {
    return bad(o.timeout, "milliseconds from 1 to 3600000");
  }
  if (!number(o.retries, 0, 100, settings.retries)) return bad(o.retries, "a number from 0 to 100");
  if (!number(o.blockSize, 1, 4096, settings.blockSize)) {
    return bad(o.blockSize, "a number from 1 to 4096");
  }
  if (!number(o.station, 0, 255, settings.station)) return bad(o.station, "a number from 0 to 255");
  int interFrameMs = 0;
  if (!number(o.interFrame, 0, 60000, interFrameMs)) {
    return bad(o.interFrame, "milliseconds from 0 to 60000");
  }
  int charTimeoutMs = 0;
  if (!number(o.charTimeout, 1, 10000, charTimeoutMs)) {
    return bad(o.charTimeout, "milliseconds from 1 to 10000");
  }
  // Left at zero when --char-timeout is absent: LineRunner then works out the quiet time from the
  // line's settings.
  settings.charTimeout = std::chrono::milliseconds(charTimeoutMs);
  settings.echo = parser.isSet(o.echo);
  settings.interFrameDelay = std::chrono::milliseconds(interFrameMs);

  if (parser.isSet(o.serial) && parser.isSet(o.tcp)) {
    return usage(QStringLiteral("give --serial or --tcp, not both"));
  }
  common::SerialFormat &line = config.serial;
  // The range alone would let 10000 through, so the rate must also be a standard one. The second
  // test runs on the default too when --baud is absent.
  if (!number(o.baud, 1, 230400, line.baud) || !common::IsStandardBaud(line.baud)) {
    return bad(o.baud, "1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or 230400");
  }
  if (parser.isSet(o.parity)) {
    const std::optional<common::Parity> given = common::ParseParity(parser.value(o.parity));
    if (!given) return bad(o.parity, "none, even or odd");
    line.parity = *given;
  }
  if (!number(o.dataBits, 7, 8, line.dataBits)) return bad(o.dataBits, "7 or 8");
  if (!number(o.stopBits, 1, 2, line.stopBits)) return bad(o.stopBits, "1 or 2");
  if (parser.isSet(o.tcp)) {
    const std::optional<common::ConnectAddress> address =
        common::ParseConnectAddress(parser.value(o.tcp));
    if (!address) return bad(o.tcp, "HOST:PORT");
    config.host = address->host;
    config.port = address->port;
  }
  // Without --timeout each request is given its own, from its frame and the line's speed.
  settings.timeoutGiven = timeoutMs > 0;
  // Needs the rate, character format and block size, so it comes after they are read. Even when
  // each request gets its own timeout this value is used: LineRunner passes it on when it reopens
  // a broken line. Over TCP the rate and format are the config's defaults, since the serial
  // options were refused above.
  settings.timeout = timeoutMs > 0
                         ? std::chrono::milliseconds(timeoutMs)
                         : DefaultTimeout(line.baud, line.BitsPerCharacter(), settings.blockSize);
  // Copied because LineRunner is given the settings and not the config.
  settings.baud = line.baud;
  settings.bitsPerCharacter = line.BitsPerCharacter();
  if (parser.isSet(o.serial)) {
    config.line = LineKind::Serial;
    config.device = parser.value(o.serial);
    settings.lineName = config.device;
    // Looked at last, so a mistake in the options is reported before anything about the device.
    // This is the one refusal marked refused, as the command line itself was well formed.
    if (const std::optional<QString> why = CheckSerialDevice(config.device)) {
      return LineRefusal{*why, true};
    }
  } else if (parser.isSet(o.tcp)) {
    config.line = LineKind::Tcp;
    settings.network = true;
    settings.lineName = QStringLiteral("%1:%2").arg(config.host).arg(config.port);
  } else {
    // config.line is not written on this path: it keeps the caller's value, Simulated in a fresh
    // LineConfig.
    settings.lineName = QStringLiteral("the built-in simulated controller");
  }
  config.driver = parser.value(o.driver);
  return std::nullopt;
}

// With 32 words at 9600 baud and 10 bits a character, the longest reply is 4 x 32 + 5 = 133
// characters; twice that takes 277 ms, plus 200 is 477, raised to 1000. With 4096 words it is
// 16389 characters and 34343 ms. The clamps keep a zero rate from dividing and cap the result at a
// day.
std::chrono::milliseconds DefaultTimeout(int baud, int bitsPerCharacter, int blockSize) {
  const qint64 longestReply = 4 * static_cast<qint64>(std::clamp(blockSize, 1, 1 << 20)) + 5;
  const qint64 rate = std::max(1, baud);
  // Multiplies before dividing, so that only the final fraction of a millisecond is dropped. The
  // product can pass 32 bits at large block sizes, hence qint64.
  const qint64 ms = 2 * longestReply * std::clamp(bitsPerCharacter, 1, 16) * 1000 / rate + 200;
  return std::chrono::milliseconds(std::clamp<qint64>(ms, 1000, 24LL * 3600 * 1000));
}

std::optional<QString> CheckDriverFile(const QString &path) {
  // A bare name is looked for where the dynamic loader looks.
  if (!path.contains(QLatin1Char('/'))) return std::nullopt;
  // Only existence and kind are checked; a file that is no library passes here and is left to
  // LoadDriver.
  const QFileInfo file(path);
  if (!file.exists()) return QStringLiteral("cannot load the driver %1: no such file").arg(path);
  if (file.isDir()) return QStringLiteral("cannot load the driver %1: a directory").arg(path);
  return std::nullopt;
}

namespace {

// Whether the program runs from inside the build tree it was built in (a test, or a developer's
// run): only then is that tree's driver the right one. A binary copied elsewhere never loads it,
// however long the tree stays.
bool RunsInBuildTree([[maybe_unused]] const QString &here) {
#ifdef VANTREL_BUILD_TREE
  const QString tree = QFileInfo(QString::fromUtf8(VANTREL_BUILD_TREE)).canonicalFilePath();
  const QString dir = QFileInfo(here).canonicalFilePath();
  // canonicalFilePath gives an empty string for a path that does not exist; without the first
  // test, an absent tree would make the prefix "/" and match every directory. The added slash
  // keeps /work/build2 from counting as inside /work/build.
  return !tree.isEmpty() && (dir == tree || dir.startsWith(tree + QLatin1Char('/')));
#else
  return false;
#endif
}

}  // namespace

// The first candidate that exists wins. The last is a bare name returned unchecked, so a missing
// driver shows only when it is loaded.
QString DefaultDriver() {
  const QString dir = QCoreApplication::applicationDirPath();
  const QDir here(dir);
#ifdef VANTREL_INSTALLED_DRIVER
  // Installed: the driver of the same installation.
  const QString installed = here.filePath(QStringLiteral(VANTREL_INSTALLED_DRIVER));
  if (QFileInfo::exists(installed)) return installed;
#endif
#ifdef VANTREL_DEFAULT_DRIVER
  if (RunsInBuildTree(dir)) {
    const QString built = QString::fromUtf8(VANTREL_DEFAULT_DRIVER);
    if (QFileInfo::exists(built)) return built;
  }
#endif
  const QString beside = here.filePath(QStringLiteral("libvantrel.so"));
  if (QFileInfo::exists(beside)) return beside;
  // Elsewhere: by its soname, where the dynamic loader looks (LD_LIBRARY_PATH, the system's).
  return QStringLiteral("libvantrel.so.0");
}

// An empty path passes the check, having no slash, and is then replaced by the default. The entry
// points in api are usable only while the library stays loaded.
bool OpenDriver(const QString &path, QLibrary &library, DriverApi &api, QString &error) {
  if (const std::optional<QString> why = CheckDriverFile(path)) {
    error = *why;
    return false;
  }
  library.setFileName(path.isEmpty() ? DefaultDriver() : path);
  return LoadDriver(library, api, error);
}

// The returned function holds copies of the address and format, so config may go away before it is
// called. stop is kept as a bare pointer and must outlive it.
ReconnectingLine::Opener MakeOpener(const LineConfig &config,
                                    std::chrono::milliseconds replyTimeout,
                                    const std::atomic<bool> *stop) {
  constexpr std::chrono::milliseconds kConnectTimeout{3000};
  switch (config.line) {
    case LineKind::Serial:
      return [device = config.device, serial = config.serial, stop](QString &why) {
        return OpenDevice(device, serial, why, stop);
      };
    case LineKind::Tcp:
      // The wait is fixed when the opener is made: a reply timeout of 1000 ms gives 3000, one of
      // 34343 stays 34343.
      return [host = config.host, port = config.port,
              timeout = std::max(replyTimeout, kConnectTimeout),
              stop](QString &why) { return OpenTcp(host, port, why, timeout, stop); };
    case LineKind::Simulated:
      break;
  }
  return nullptr;
}

}  // namespace vantrel::host
