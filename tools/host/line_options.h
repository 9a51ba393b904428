// The controller's line on a host program's command line, as vantrel-poll and vantrel-gateway
// both take it: --serial DEVICE with its rate and character format, or --tcp HOST:PORT; the
// driver to load; and how requests go out and replies are collected (reply timeout, retries,
// block size, station, pauses, the inter-character time, an echoing line).
//
//   const LineOptions line = AddLineOptions(parser);
//   ... parser.parse(arguments) ...
//   if (const std::optional<LineRefusal> no = ReadLineOptions(parser, line, config, settings))
//     refuse with no->text
#ifndef VANTREL_HOST_LINE_OPTIONS_H
#define VANTREL_HOST_LINE_OPTIONS_H

#include <QtCore/QCommandLineOption>
#include <QtCore/QCommandLineParser>
#include <QtCore/QLibrary>
#include <QtCore/QString>

#include <chrono>
#include <optional>

#include "host/driver_api.h"
#include "host/line_settings.h"
#include "host/reconnecting_line.h"
#include "host/transport.h"

namespace vantrel::host {

enum class LineKind {
  Simulated,  // neither --serial nor --tcp: the built-in simulated controller
  Serial,
  Tcp,
};

// Where the controller is and which driver speaks to it.
struct LineConfig {
  LineKind line = LineKind::Simulated;
  QString device;               // --serial
  common::SerialFormat serial;  // its character format and rate (9600 8N1 unless given)
  QString host;                 // --tcp, without the brackets of an IPv6 address
  int port = 0;
  QString driver;  // --driver; empty: the default
};

struct LineOptions {
  QCommandLineOption serial, baud, parity, dataBits, stopBits, tcp, driver, timeout, retries,
      blockSize, station, charTimeout, echo, interFrame;
};

// Adds the options to the parser. verb says what the program does over the line ("Poll",
// "Reach the controller").
LineOptions AddLineOptions(QCommandLineParser &parser, const char *verb);

// Why the line's options were refused: a usage error, or (refused) a --serial path that exists
// and is no serial device.
struct LineRefusal {
  QString text;
  bool refused = false;
};

// Reads the line's options after parsing into config and into settings' line fields (timeout,
// timeoutGiven, retries, blockSize, station, interFrameDelay, charTimeout, echo, baud,
// bitsPerCharacter, network, lineName). Serial settings without --serial are a usage error.
std::optional<LineRefusal> ReadLineOptions(const QCommandLineParser &parser,
                                           const LineOptions &options, LineConfig &config,
                                           LineSettings &settings);

// The reply timeout the line needs: twice the transmission time of the longest reply (a read of
// blockSize words) plus 200 ms, and at least a second.
std::chrono::milliseconds DefaultTimeout(int baud, int bitsPerCharacter, int blockSize);

// For --driver: the message when a path (a name with a '/') names no file, or a directory,
// which the loader would report under names it tried instead of the one given: "cannot load the
// driver /opt/libx.so: no such file". Nothing otherwise, and for a bare name, which the loader
// looks for on its own path.
std::optional<QString> CheckDriverFile(const QString &path);

// The driver a program loads without --driver: the installed one beside it (bin/../lib); else,
// run from inside the build tree, the one built with it; else a libvantrel.so beside it; else
// libvantrel.so.0 where the dynamic loader looks. A copy run elsewhere never loads the build
// tree's. Needs the application object.
QString DefaultDriver();

// Loads the driver --driver names (DefaultDriver() when none) into library and resolves its
// entry points into api; false with the message (CheckDriverFile's or the loader's) otherwise.
bool OpenDriver(const QString &path, QLibrary &library, DriverApi &api, QString &error);

// Opens the configured serial or TCP line; each wait gives up once stop is set. A device server
// that does not answer is given 3 s to accept, or the reply timeout if that is longer. Null for
// the built-in simulated controller, which is the program's own.
ReconnectingLine::Opener MakeOpener(const LineConfig &config,
                                    std::chrono::milliseconds replyTimeout,
                                    const std::atomic<bool> *stop);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_LINE_OPTIONS_H
