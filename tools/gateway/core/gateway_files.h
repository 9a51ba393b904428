// The files a gateway serves from, read at start and again on SIGHUP: the map file (or the
// default map) with the --poll elements given beside it, and the tag file. What they say becomes
// the map with its whole poll list (the map's entries, --poll's, the tags' elements) and the
// tags published on MQTT and the console.
//
//   ServedConfig config;
//   if (!ReadGatewayFiles(api, options.files, config, error)) refuse with error;
#ifndef VANTREL_GATEWAY_GATEWAY_FILES_H
#define VANTREL_GATEWAY_GATEWAY_FILES_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

#include "gateway/elements/published_tag.h"
#include "gateway/modbus/modbus_map.h"
#include "host/driver_api.h"
#include "host/tags.h"

namespace vantrel::gateway {

struct GatewayFiles {
  QString mapFile;  // --map as given, for messages; empty: the default map
  QString mapPath;  // where it is read: made absolute at start, so a reload reads the same file
  QString tagFile;  // --tags as given; empty: none
  QString tagPath;
  QStringList pollTexts;  // --poll's entries, polled after the map's
  bool mqtt = false;      // the tags' names must be topics
  bool shown = false;     // the tags go to MQTT or the console (else none is published)
};

struct ServedConfig {
  ModbusMap map;  // its poll list the whole of it
  std::vector<PublishedTag> tags;
};

// The map, the poll list and the tags as the files say now; false with the message as at start
// ("map.json: entry 2 of coils, line 5: ...", "--poll: ...", "tags.csv: line 3: ...").
bool ReadGatewayFiles(const host::DriverApi &api, const GatewayFiles &files, ServedConfig &out,
                      QString &error);

// The tags of the tag file checked with the driver and their elements added to map's poll list;
// published: the poll list's own elements, each under its name ("D100"), then the tags (nothing
// unless files.shown). False with the message for the user in error.
bool PublishTags(const host::DriverApi &api, const GatewayFiles &files,
                 const QList<host::Tag> &tags, ModbusMap &map, std::vector<PublishedTag> &published,
                 QString &error);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_GATEWAY_FILES_H
