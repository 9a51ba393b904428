// vantrel-poll's command line: the options and the positional VARIABLEs, read into the run's
// settings, or refused with the message the user sees. Variables and writes are kept as given:
// only the driver can check them (see targets.h).
#ifndef VANTREL_HOST_OPTIONS_H
#define VANTREL_HOST_OPTIONS_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "poll/poller.h"
#include "poll/tags.h"
#include "poll/transport.h"
#include "poll/variable.h"

namespace vantrel::host {

enum class LineKind {
  Simulated,  // neither --serial nor --tcp: the built-in simulated controller
  Serial,
  Tcp,
};

struct Options {
  PollSettings poll;
  LineKind line = LineKind::Simulated;
  QString device;         // --serial
  SerialSettings serial;  // its character format and rate (9600 8N1 unless given)
  QString host;           // --tcp, without the brackets of an IPv6 address
  int port = 0;
  QString driver;  // --driver; empty: the default
  QString tagFile;
  QList<Tag> tags;
  QStringList variables;  // as given: "D100:10", "D100:4@int32"
  QStringList writes;     // as given: "D100=1,2"
  TypeDefaults types;     // --type and --word-order, for the variables and tags that do not say
};

struct ParsedOptions {
  enum class Outcome {
    Run,
    Help,     // text: the help, for the output stream
    Version,  // text: the version, for the output stream
    Usage,    // text: what is wrong; said with a hint to use --help
    Refused,  // text: what is wrong with a file given ("FILE: REASON")
  };
  Outcome outcome = Outcome::Run;
  QString text;
  Options options;
};

// The reply timeout the line needs: twice the transmission time of the longest reply (a read of
// blockSize words) plus 200 ms, and at least a second.
std::chrono::milliseconds DefaultTimeout(int baud, int bitsPerCharacter, int blockSize);

// arguments as QCoreApplication::arguments() gives them, the program's name first. terminal:
// the output stream is a terminal (table by default, drawn over itself). Help needs the
// application object; nothing else does. Serial settings without --serial are a usage error; a
// --serial path that exists and is no serial device is Refused (CheckSerialDevice), and so is a
// tag file that does not load.
ParsedOptions ParseOptions(const QStringList &arguments, bool terminal);

// For --driver: the message when a path (a name with a '/') names no file, or a directory,
// which the loader would report under names it tried instead of the one given: "cannot load the
// driver /opt/libx.so: no such file". Nothing otherwise, and for a bare name, which the loader
// looks for on its own path.
std::optional<QString> CheckDriverFile(const QString &path);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_OPTIONS_H
