// Encoding of read and write requests: one VarInfo block in, one ComFrame out.
#ifndef VANTREL_PROTOCOL_REQUEST_H
#define VANTREL_PROTOCOL_REQUEST_H

#include <optional>

#include "vantrel.h"

namespace vantrel {

// Each encoder has two forms: Encode* writes the request into frame (reusing its storage) and
// returns false, leaving frame unspecified, for a record that can never be sent; Build* returns
// a new frame, or none.

// An "r" request for a read block (units of the read lists: T and C a contact number and a
// count of contact bytes, every other area a word number and a count of words). None for a
// block that can never be sent: an area outside the ten, a negative address or count, or more
// bytes than a request can ask for.
bool EncodeReadRequest(const VarInfo &block, ComFrame &frame);
std::optional<ComFrame> BuildReadRequest(const VarInfo &block);

// A "w" request for D, TV and CV (count words from word addr), or an "o"/"n" request for one bit
// of P, M, K, L, F, T and C (bit number addr; data[0] == 1 sets it). None for a record that can
// never be sent: an area outside the ten, a negative address or count, an element past the
// area's end, a word write with fewer data bytes than its words need or more bytes than a
// request can carry, or a bit write without data. A bit record is one bit on the wire whatever
// its count.
bool EncodeWriteRequest(const VarInfo &record, ComFrame &frame);
std::optional<ComFrame> BuildWriteRequest(const VarInfo &record);

// What the request for a sendable write record changes in the controller, as a write record
// for the image: a word record as it is; a bit record as the one bit addr, set or cleared by
// its first data byte, whatever its count says. The image then never disagrees with the
// controller about a write reported done.
VarInfo WrittenByRequest(const VarInfo &record);

}  // namespace vantrel

#endif  // VANTREL_PROTOCOL_REQUEST_H
