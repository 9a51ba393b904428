// vantrel-gateway's command line: the controller's line as vantrel-poll takes it, where to
// listen for Modbus TCP clients, the map and what to poll, read into the run's settings or
// refused with the message the user sees.
#ifndef VANTREL_GATEWAY_GATEWAY_OPTIONS_H
#define VANTREL_GATEWAY_GATEWAY_OPTIONS_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include "gateway/gateway.h"
#include "gateway/modbus_server.h"
#include "poll/line_options.h"

namespace vantrel::gateway {

struct GatewayOptions : host::LineConfig {
  GatewaySettings gateway;  // the line's settings, and the map with the whole poll list
  ServerOptions listen;     // 127.0.0.1:502 unless given
  QString mapFile;          // --map; empty: the default map
};

struct ParsedGatewayOptions {
  enum class Outcome {
    Run,
    Help,     // text: the help, for the output stream
    Version,  // text: the version, for the output stream
    Usage,    // text: what is wrong; said with a hint to use --help
    Refused,  // text: what is wrong with a file given ("FILE: REASON")
  };
  Outcome outcome = Outcome::Run;
  QString text;
  GatewayOptions options;
};

// arguments as QCoreApplication::arguments() gives them, the program's name first. The map file
// is read here, and the poll list is the map's "poll" entries followed by --poll's.
ParsedGatewayOptions ParseGatewayOptions(const QStringList &arguments);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_GATEWAY_OPTIONS_H
