// Which of the output's elements a record of the driver holds: a cyclic block as the driver
// reads it, or a write as the host gave it. The elements are kept by area and kind, sorted by
// address, so that a record finds its own by binary search: an exchange costs its own elements,
// not every element polled.
#ifndef VANTREL_POLL_BLOCK_ELEMENTS_H
#define VANTREL_POLL_BLOCK_ELEMENTS_H

#include <QtCore/QString>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "host/variable.h"
#include "vantrel.h"

namespace vantrel::poll {

class BlockElements {
 public:
  // An element of the output, in the host's units (word x 16 + bit for a bit area).
  struct Element {
    QString area;
    host::ElementKind kind = host::ElementKind::Word;
    qint64 addr = 0;
  };

  // The elements in the output's order: an element's index is its place there.
  explicit BlockElements(const std::vector<Element> &elements);

  std::size_t size() const { return size_; }

  // Calls f(index) for each element a cyclic read block holds. The block is in the driver's read
  // units: words (16 bits each for P to F), contact bytes for T and C.
  template <typename F>
  void ForEachRead(const VarInfo &block, F f) const {
    const qint64 first = block.addr;
    const qint64 count = std::max(block.count, 0);
    for (const Group &group : groups_) {
      if (group.area != block.area) continue;
      switch (group.kind) {
        case host::ElementKind::Bit:
          Visit<WordOf>(group, first, first + count, f);
          break;
        case host::ElementKind::Contact:
          Visit<Itself>(group, first, first + 8 * count, f);
          break;
        case host::ElementKind::Word:
          Visit<Itself>(group, first, first + count, f);
          break;
      }
    }
  }

  // Calls f(index) for each element a write holds, in the host's units: count words from a
  // word, else the one bit or contact it starts at.
  template <typename F>
  void ForEachWritten(const VarInfo &write, F f) const {
    const qint64 first = write.addr;
    for (const Group &group : groups_) {
      if (group.area != write.area) continue;
      const bool words = group.kind == host::ElementKind::Word;
      Visit<Itself>(group, first, first + (words ? std::max(write.count, 1) : 1), f);
    }
  }

 private:
  // The elements of one area and kind, by address (the output's order among equal ones).
  struct Group {
    QString area;
    host::ElementKind kind = host::ElementKind::Word;
    std::vector<qint64> addrs;
    std::vector<std::size_t> indexes;
  };

  static qint64 Itself(qint64 addr) { return addr; }
  static qint64 WordOf(qint64 bit) { return bit / 16; }

  // The elements whose Unit(addr) lies in [first, end). Unit never decreases as addr grows, so
  // they are a run of the group.
  template <qint64 (*Unit)(qint64), typename F>
  static void Visit(const Group &group, qint64 first, qint64 end, F &f) {
    if (first >= end) return;
    auto at = std::partition_point(group.addrs.begin(), group.addrs.end(),
                                   [first](qint64 addr) { return Unit(addr) < first; });
    for (; at != group.addrs.end() && Unit(*at) < end; ++at) {
      f(group.indexes[static_cast<std::size_t>(at - group.addrs.begin())]);
    }
  }

  std::vector<Group> groups_;
  std::size_t size_ = 0;
};

}  // namespace vantrel::poll

#endif  // VANTREL_POLL_BLOCK_ELEMENTS_H
