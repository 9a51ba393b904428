// vantrel-gateway's command line: the controller's line as vantrel-poll takes it, where to
// listen for Modbus TCP clients, the map and what to poll, read into the run's settings or
// refused with the message the user sees.
#ifndef VANTREL_GATEWAY_GATEWAY_OPTIONS_H
#define VANTREL_GATEWAY_GATEWAY_OPTIONS_H

#include <optional>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include "gateway/core/gateway.h"
#include "gateway/core/gateway_files.h"
#include "gateway/modbus/modbus_server.h"
#include "host/driver_api.h"
#include "host/line_options.h"
#include "host/parsed_command_line.h"
#include "host/tags.h"

namespace vantrel::gateway {

struct GatewayOptions : host::LineConfig {
  GatewaySettings gateway;  // the line's settings, and the map with the whole poll list
  ServerOptions listen;     // 127.0.0.1:502 unless given
  bool serveModbus = true;  // false: --mqtt without --listen
  QString mapFile;          // --map; empty: the default map
  QString tagFile;          // --tags
  QList<host::Tag> tags;    // as the file gives them; resolved with the driver
  GatewayFiles files;       // the files again, as a reload reads them
  std::optional<SiteWorkerSettings> siteWorker;  // a site's line worker: no Modbus server
  QString siteFile;  // --site: the lines, each served by a worker of its own
};

using ParsedGatewayOptions = host::ParsedCommandLine<GatewayOptions>;

// arguments as QCoreApplication::arguments() gives them, the program's name first. The map file
// is read here, and the poll list is the map's "poll" entries followed by --poll's.
ParsedGatewayOptions ParseGatewayOptions(const QStringList &arguments);

// With the driver loaded: the tags checked and added to the poll list, and what is published on
// MQTT (the tags, and every element of the rest of the poll list under its own name, "D100");
// false with the message for the user in error.
bool ResolveGatewayTags(const host::DriverApi &api, GatewayOptions &options, QString &error);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_GATEWAY_OPTIONS_H
