// A host's write, to be sent to the controller, as write records for the write queue.
#ifndef VANTREL_LISTS_HOST_WRITE_H
#define VANTREL_LISTS_HOST_WRITE_H

#include <QtCore/QByteArray>

#include <cstdint>
#include <vector>

#include "protocol/area.h"
#include "vantrel.h"

namespace vantrel {

// The records for count values from address (a value array: a byte per bit, two per word, low
// byte first), each a copy of recordTemplate with its addr, count, data and addrText (the
// editor's text of its start address): one record per bit for the bit and contact areas, one
// per block of blockSize words (1 when below 1) for the word areas. Values the array lacks are
// sent as 0. Only the part of the write inside the area is sent: the rest would land in another
// area's memory in the controller.
std::vector<VarInfo> SplitHostWrite(const VarInfo &recordTemplate, Area area, std::int64_t address,
                                    const QByteArray &values, std::int64_t count, int blockSize);

}  // namespace vantrel

#endif  // VANTREL_LISTS_HOST_WRITE_H
