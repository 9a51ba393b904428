// The driver's record kinds as the host programs use them, in one place. A record's kind comes
// back in the driver's callback and is added to an abandoned request's ResultCode, so every user
// of the driver in a program takes a kind of its own from here: two users with one kind would take
// each other's reports. The driver's own cyclic blocks are kind 0 with varId -1.
#ifndef VANTREL_HOST_REQUEST_KINDS_H
#define VANTREL_HOST_REQUEST_KINDS_H

#include "vantrel.h"

namespace vantrel::host {

enum RequestKind : int {
  kCyclicKind = 0,       // the poll list, read by the driver cyclically
  kOptionWriteKind = 1,  // vantrel-poll: a --write of the command line
  kSetWriteKind = 2,     // vantrel-poll: an interactive set
  kGetReadKind = 3,      // vantrel-poll: an interactive get
  kClientReadKind = 4,   // vantrel-gateway: a client's read that the image cannot answer
  kClientWriteKind = 5,  // vantrel-gateway: a client's write, or a set from MQTT or the console
  kProbeKind = 6,        // vantrel-gateway without a poll list: a read that asks a silent line
};
static_assert(kProbeKind <= vantrel::kMaxKindInResult, "kinds stay readable in a result");

// The varId of the driver's cyclic blocks.
inline constexpr int kCyclicVarId = -1;

// A record of the driver's cyclic list (a block of the poll list).
inline bool IsCyclic(const VarInfo &record) {
  return record.varId == kCyclicVarId && record.kind == kCyclicKind;
}

// DataCom's result for a request given up: after its retries, or never sendable.
constexpr bool IsAbandoned(int result) {
  return result > vantrel::kResultGood;
}

}  // namespace vantrel::host

#endif  // VANTREL_HOST_REQUEST_KINDS_H
