#include "lists/var_list.h"

#include <algorithm>

namespace vantrel {

bool HeadEndsItsRequest(const VarList &queue) {
  if (queue.empty()) return false;
  const VarInfo &head = queue.front();
  return std::none_of(std::next(queue.begin()), queue.end(), [&head](const VarInfo &entry) {
    return entry.kind == head.kind && entry.varId == head.varId;
  });
}

}  // namespace vantrel
