#include "gateway/core/tag_slots.h"

#include <algorithm>

namespace vantrel::gateway {

bool SameTag(const PublishedTag &a, const PublishedTag &b) {
  const host::Variable &x = a.value;
  const host::Variable &y = b.value;
  return a.name == b.name && a.writable == b.writable && x.label == y.label && x.area == y.area &&
         x.kind == y.kind && x.addr == y.addr && x.count == y.count && x.type == y.type &&
         x.order == y.order && x.scale == y.scale;
}

TagChanges MergeTagSlots(std::vector<PublishedTag> &served, const std::vector<PublishedTag> &next) {
  TagChanges changes;
  std::vector<bool> taken(served.size(), false);
  std::vector<const PublishedTag *> fresh;
  for (const PublishedTag &tag : next) {
    bool placed = false;
    // The same tag served now, else its place from before.
    for (const bool wasRemoved : {false, true}) {
      for (std::size_t i = 0; i < served.size() && !placed; ++i) {
        if (taken[i] || served[i].removed != wasRemoved || !SameTag(served[i], tag)) continue;
        taken[i] = true;
        placed = true;
        if (wasRemoved) {
          served[i].removed = false;
          ++changes.added;
        } else {
          ++changes.kept;
        }
      }
    }
    if (!placed) fresh.push_back(&tag);
  }
  for (std::size_t i = 0; i < served.size(); ++i) {
    if (taken[i] || served[i].removed) continue;
    served[i].removed = true;
    ++changes.removed;
  }
  for (const PublishedTag *tag : fresh) {
    served.push_back(*tag);
    served.back().removed = false;
    ++changes.added;
  }
  return changes;
}

std::size_t LiveTags(const std::vector<PublishedTag> &served) {
  return static_cast<std::size_t>(std::count_if(
      served.begin(), served.end(), [](const PublishedTag &tag) { return !tag.removed; }));
}

}  // namespace vantrel::gateway
