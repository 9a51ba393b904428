// vantrel-poll's command line: the options and the positional VARIABLEs, read into the run's
// settings, or refused with the message the user sees. Variables and writes are kept as given:
// only the driver can check them (see targets.h).
#ifndef VANTREL_HOST_OPTIONS_H
#define VANTREL_HOST_OPTIONS_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "poll/line_options.h"
#include "poll/parsed_command_line.h"
#include "poll/poller.h"
#include "poll/tags.h"
#include "poll/transport.h"
#include "poll/variable.h"

namespace vantrel::host {

// The line's options (line, device, serial, host, port, driver) and the run's.
struct Options : LineConfig {
  PollSettings poll;
  QString tagFile;
  QList<Tag> tags;
  QStringList variables;  // as given: "D100:10", "D100:4@int32"
  QStringList writes;     // as given: "D100=1,2"
  TypeDefaults types;     // --type and --word-order, for the variables and tags that do not say
};

using ParsedOptions = ParsedCommandLine<Options>;

// arguments as QCoreApplication::arguments() gives them, the program's name first. terminal:
// the output stream is a terminal (table by default, drawn over itself). Help needs the
// application object; nothing else does. Serial settings without --serial are a usage error; a
// --serial path that exists and is no serial device is Refused (CheckSerialDevice), and so is a
// tag file that does not load.
ParsedOptions ParseOptions(const QStringList &arguments, bool terminal);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_OPTIONS_H
