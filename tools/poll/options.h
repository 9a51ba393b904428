// vantrel-poll's command line: the options and the positional VARIABLEs, read into the run's
// settings, or refused with the message the user sees. Variables and writes are kept as given:
// only the driver can check them (see targets.h).
#ifndef VANTREL_POLL_OPTIONS_H
#define VANTREL_POLL_OPTIONS_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "host/line_options.h"
#include "host/parsed_command_line.h"
#include "host/targets.h"
#include "poll/poller.h"

namespace vantrel::poll {

// Where the line is (line, device, serial, host, port, driver), what to poll and write, and the
// run's settings.
struct Options : host::LineConfig, host::TargetTexts {
  PollSettings poll;
};

using ParsedOptions = host::ParsedCommandLine<Options>;

// arguments as QCoreApplication::arguments() gives them, the program's name first. terminal:
// the output stream is a terminal (table by default, drawn over itself). Help needs the
// application object; nothing else does. Serial settings without --serial are a usage error; a
// --serial path that exists and is no serial device is Refused (CheckSerialDevice), and so is a
// tag file that does not load.
ParsedOptions ParseOptions(const QStringList &arguments, bool terminal);

}  // namespace vantrel::poll

#endif  // VANTREL_POLL_OPTIONS_H
