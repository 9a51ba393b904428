/*
 * Keeps the host's request queues and the polling circle. VarQueue removes entries from the front
 * and remembers a failure until the request's last entry leaves, when one notification reports it.
 * CyclicList turns by moving an index, which its insertions and removals must keep on the right
 * block.
 */
#include "lists/var_list.h"

#include <algorithm>
#include <iterator>

namespace vantrel {

bool HeadEndsItsRequest(const VarList &queue) {
  if (queue.empty()) return false;
  const VarInfo &head = queue.front();
  return std::none_of(std::next(queue.begin()), queue.end(), [&head](const VarInfo &entry) {
    return entry.kind == head.kind && entry.varId == head.varId;
  });
}

std::optional<Notification> VarQueue::TakeHead(bool failed) {
  if (entries_.empty()) return std::nullopt;
  const std::pair<int, int> request{entries_.front().kind, entries_.front().varId};
  const bool last = HeadEndsItsRequest(entries_);
  entries_.pop_front();
  if (!last) {
    if (failed) failedRequests_.insert(request);
    return std::nullopt;
  }
  // The erase comes first so that it runs even when this entry failed; a mark left behind would
  // spoil a later request with the same pair.
  const bool anyFailed = failedRequests_.erase(request) > 0 || failed;
  return Notification{request.first, request.second, anyFailed ? kStatusAbandoned : kStatusDone};
}

void CyclicList::Replace(std::vector<VarInfo> blocks) {
  blocks_ = std::move(blocks);
  head_ = 0;
}

void CyclicList::Append(const VarInfo &block) {
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(head_), block);
  // The old head moved up one place, so head_ follows it: inserting X into A B C with head_ 1
  // gives A X B C with head_ 2.
  if (blocks_.size() > 1) ++head_;
}

void CyclicList::Rotate() {
  if (!blocks_.empty()) head_ = (head_ + 1) % blocks_.size();
}

void CyclicList::RemoveFront() {
  if (blocks_.empty()) return;
  blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(head_));
  if (head_ == blocks_.size()) head_ = 0;
}

}  // namespace vantrel
