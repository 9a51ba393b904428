// A value the gateway shows beyond Modbus: on MQTT and in the web console. A tag of the tag
// file, or an element of the poll list under its own name.
#ifndef VANTREL_GATEWAY_PUBLISHED_TAG_H
#define VANTREL_GATEWAY_PUBLISHED_TAG_H

#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "host/variable.h"

namespace vantrel::gateway {

struct PublishedTag {
  QString name;           // PREFIX/<name>, and the console's name
  host::Variable value;   // what is read, and how it is shown (type, word order, scale)
  bool writable = false;  // PREFIX/<name>/set and the console write it
  // No longer served (a reload took it out): its place is kept, so that every other tag keeps
  // its index, by which the publisher, the broker's bridge and the console keep their state.
  bool removed = false;
};

// How a write from MQTT or the console ended: failure 0 when the controller took it, else the
// Modbus exception it would have been answered with, and why in words; unconfirmed: it went out
// and was given up (no reply, replies refused), so the controller may have taken it all the same.
using WriteDone = std::function<void(std::uint8_t failure, const QString &why, bool unconfirmed)>;
// Where such writes go: to the controller, through the driver's write queue.
using WriteTag = std::function<void(const host::Variable &target, std::vector<std::uint16_t> values,
                                    WriteDone done)>;

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_PUBLISHED_TAG_H
