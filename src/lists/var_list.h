// The driver's lists of VarInfo records: the write and one-shot read queues, and the cyclic
// read list. Each owns copies of its records. Callers hold the driver's list lock.
#ifndef VANTREL_LISTS_VAR_LIST_H
#define VANTREL_LISTS_VAR_LIST_H

#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "vantrel.h"

namespace vantrel {

using VarList = std::deque<VarInfo>;

// Whether the head of a queue is the last pending entry of its host request: no later entry of
// the same queue has the same kind and varId. An empty queue has no head and ends nothing.
bool HeadEndsItsRequest(const VarList &queue);

// What the host is told when a request leaves its queue.
struct Notification {
  int kind;
  int varId;
  int status;  // kStatusDone or kStatusAbandoned
  bool operator==(const Notification &) const = default;
};

// A queue of writes or one-shot reads. A host request may be split into several entries with
// the same kind and varId; it is reported once, when its last entry leaves, and as abandoned
// if any of its entries was.
class VarQueue {
 public:
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const VarInfo &front() const { return entries_.front(); }
  const VarList &entries() const { return entries_; }
  void push_back(const VarInfo &entry) { entries_.push_back(entry); }

  // Removes the head entry, which ended well (failed false) or was abandoned or refused
  // (failed true); returns the notification due, if its request has no entry left.
  std::optional<Notification> TakeHead(bool failed);

 private:
  VarList entries_;
  // Requests (kind, varId) with entries still queued of which an earlier one failed.
  std::set<std::pair<int, int>> failedRequests_;
};

// The cyclic read list: blocks polled in a circle. Turning it moves the head block to the end
// without moving any record, so a polling step costs no allocation.
class CyclicList {
 public:
  bool empty() const { return blocks_.empty(); }
  std::size_t size() const { return blocks_.size(); }
  const VarInfo &front() const { return blocks_[head_]; }

  void Replace(std::vector<VarInfo> blocks);
  void Append(const VarInfo &block);  // becomes the last block, just before the head
  void Rotate();                      // the head block goes to the end
  void RemoveFront();

 private:
  std::vector<VarInfo> blocks_;
  std::size_t head_ = 0;
};

}  // namespace vantrel

#endif  // VANTREL_LISTS_VAR_LIST_H
