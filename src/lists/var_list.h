// The driver's lists of VarInfo records and the rules that look across a list.
#ifndef VANTREL_LISTS_VAR_LIST_H
#define VANTREL_LISTS_VAR_LIST_H

#include <deque>

#include "vantrel.h"

namespace vantrel {

// Each list owns copies of its records.
using VarList = std::deque<VarInfo>;

// Whether the head of a queue is the last pending entry of its host request: no later entry of
// the same queue has the same kind and varId. Only then is the request reported when the head
// leaves the queue. An empty queue has no head and ends nothing.
bool HeadEndsItsRequest(const VarList &queue);

}  // namespace vantrel

#endif  // VANTREL_LISTS_VAR_LIST_H
