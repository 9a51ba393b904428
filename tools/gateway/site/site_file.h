// The site file: the controller lines one site gateway serves, each by a worker process of its
// own under the supervisor that holds what they share (the Modbus TCP server, the MQTT
// connection, the console, the metrics). Site-wide settings stay on the supervisor's command
// line; the file holds the lines only, as a JSON object so that it can grow:
//
//   {"lines": [
//     {"name": "press1", "unit": 1, "tcp": "192.168.0.21:4001", "map": "press1.json"},
//     {"name": "oven", "unit": 3, "serial": "/dev/ttyUSB0", "baud": 19200, "parity": "even",
//      "poll": ["D0:100"], "tags": "oven-tags.csv", "mqtt_topic": "plant/oven"}]}
//
// A line's keys are its worker's vantrel-gateway options with '_' for '-': name and unit, then
// tcp or serial (one of them: a site serves real lines, never the built-in simulated
// controller), baud, parity, data_bits, stop_bits, timeout, retries, block_size, station,
// char_timeout, echo (true or false), inter_frame_delay, map, poll (a list, as a map file's),
// interval, tags, mqtt_topic, mqtt_interval. Paths (serial, map, tags) are taken from the site
// file's directory. Names ([A-Za-z0-9_-], 1 to 32), unit ids (1 to 247), devices, TCP addresses
// and topic prefixes are each one line's; no prefix lies inside another's, where their set
// topics would meet. Unknown keys are refused, so that a typo is never a default silently kept.
//
//   Site site;
//   if (!LoadSiteFile(path, site, error)) refuse with error;  // "site.json: line 7, ..."
//   for (const SiteLine &line : site.lines) start a worker with line.arguments
#ifndef VANTREL_GATEWAY_SITE_SITE_FILE_H
#define VANTREL_GATEWAY_SITE_SITE_FILE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <vector>

namespace vantrel::gateway {

// Workers a site runs at most: each is a process with its line, driver and image.
inline constexpr int kMaxSiteLines = 32;

// The unit ids a Modbus request may pick a line by (0 is a broadcast, 248 and up are reserved).
inline constexpr int kMinSiteUnit = 1;
inline constexpr int kMaxSiteUnit = 247;

// The longest line name: it goes into topics, metrics' labels and the protocol's Hello.
inline constexpr int kMaxLineNameLength = 32;

struct SiteLine {
  QString name;  // [A-Za-z0-9_-]{1,32}
  int unit = 0;  // the Modbus unit id that picks the line
  // What its samples are published under: "mqtt_topic", else vantrel/NAME (the gateway's
  // default prefix for the line's name).
  QString topicPrefix;
  // "mqtt_interval": a tag's changes go out at most this often (0: on every scan that changed
  // it). The worker's publisher needs it; the supervisor passes it when the site has a broker.
  std::chrono::milliseconds mqttInterval{0};
  // The worker's vantrel-gateway options for its line, without the program's name: the line
  // (--tcp or --serial, its settings), --map, --poll, --interval and --tags, in that order,
  // paths absolute. ParseGatewayOptions has taken them.
  QStringList arguments;
  int fileLine = 0;  // where the line's entry starts in the site file
};

struct Site {
  std::vector<SiteLine> lines;  // as the file lists them
};

// Parses a site file's contents; path is the file as given, for the messages and the directory
// relative paths are taken from. False with what is wrong and where in error, the path first
// ("site.json: line 7, lines[1] (\"press2\"): unit 300 is not from 1 to 247"); a line's options
// refused by the gateway's parser are said in its words after the key's place ("...: timeout:
// --timeout takes milliseconds from 1 to 3600000, not 0"). site is left as it was on failure.
// The map and tag files are read to be checked; the tags' elements are checked by each worker
// with its driver.
bool ParseSiteFile(const QByteArray &contents, const QString &path, Site &site, QString &error);

// Reads and parses a site file; false with the reason, the path first, in error.
bool LoadSiteFile(const QString &path, Site &site, QString &error);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_SITE_FILE_H
