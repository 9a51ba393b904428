#include "poll/block_elements.h"

namespace vantrel::poll {

BlockElements::BlockElements(const std::vector<Element> &elements) : size_(elements.size()) {
  // A handful of groups: an area's elements are all of its one kind.
  std::vector<std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element &element = elements[i];
    std::size_t g = 0;
    while (g < groups_.size() &&
           (groups_[g].area != element.area || groups_[g].kind != element.kind)) {
      ++g;
    }
    if (g == groups_.size()) {
      groups_.push_back({element.area, element.kind, {}, {}});
      members.emplace_back();
    }
    members[g].push_back(i);
  }
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    std::vector<std::size_t> &order = members[g];
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return elements[a].addr < elements[b].addr;
    });
    Group &group = groups_[g];
    group.addrs.reserve(order.size());
    for (const std::size_t i : order) group.addrs.push_back(elements[i].addr);
    group.indexes = std::move(order);
  }
}

}  // namespace vantrel::poll
