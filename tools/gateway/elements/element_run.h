// Runs of the controller's elements as the gateway handles them: what a request reads or writes,
// and what the poll list reads cyclically. Elements are counted as area.h counts them: bits,
// contacts or words.
#ifndef VANTREL_GATEWAY_ELEMENT_RUN_H
#define VANTREL_GATEWAY_ELEMENT_RUN_H

#include <QtCore/QString>

#include "protocol/area.h"

namespace vantrel::gateway {

// An element run to read or write: count elements of area from first.
struct Run {
  Area area = Area::D;
  int first = 0;
  int count = 0;
  friend bool operator==(const Run &, const Run &) = default;
};

// An element run to read cyclically, with the text it was given as ("D100:10").
struct PollItem {
  QString text;
  Area area = Area::D;
  int first = 0;
  int count = 1;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_ELEMENT_RUN_H
