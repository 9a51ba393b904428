// The tags a reload brings against those served: a tag that stays the same (name, elements,
// type, word order, scale, writable) keeps its index, so that what the publisher, the broker's
// bridge and the console keep of it by index stays; one gone or changed leaves its index
// removed; a new one takes the index it once had (removed, the same tag) or a new one at the end.
#ifndef VANTREL_GATEWAY_TAG_SLOTS_H
#define VANTREL_GATEWAY_TAG_SLOTS_H

#include <cstddef>
#include <vector>

#include "gateway/elements/published_tag.h"

namespace vantrel::gateway {

struct TagChanges {
  std::size_t kept = 0;
  std::size_t added = 0;
  std::size_t removed = 0;
};

bool SameTag(const PublishedTag &a, const PublishedTag &b);

// served become next's tags, each at its index as above.
TagChanges MergeTagSlots(std::vector<PublishedTag> &served, const std::vector<PublishedTag> &next);

// The tags served (not removed).
std::size_t LiveTags(const std::vector<PublishedTag> &served);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_TAG_SLOTS_H
