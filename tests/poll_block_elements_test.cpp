// Which polled elements a driver's record holds: a cyclic read block in the driver's units
// (words, 16 bits each for P to F; contact bytes for T and C), or a write in the host's.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "poll/block_elements.h"

namespace vantrel::poll {
namespace {

using host::ElementKind;
using Element = BlockElements::Element;
using Indexes = std::set<std::size_t>;

Element Bit(const char *area, qint64 word, int bit) {
  return {QString::fromLatin1(area), ElementKind::Bit, word * 16 + bit};
}
Element Contact(const char *area, qint64 n) {
  return {QString::fromLatin1(area), ElementKind::Contact, n};
}
Element Word(const char *area, qint64 n) {
  return {QString::fromLatin1(area), ElementKind::Word, n};
}

// The output's elements, out of address order as variables may give them; an index each.
const std::vector<Element> kElements = {
    Word("D", 101),     // 0
    Word("D", 100),     // 1
    Word("D", 102),     // 2
    Word("D", 0),       // 3: D polled in a second run
    Bit("M", 0, 15),    // 4: M0F, the last bit of word 0
    Bit("M", 1, 0),     // 5: M10
    Bit("M", 1, 1),     // 6: M11
    Bit("M", 1, 15),    // 7: M1F
    Bit("M", 2, 0),     // 8: M20
    Contact("T", 7),    // 9: the last contact of byte 0
    Contact("T", 8),    // 10
    Contact("T", 15),   // 11
    Contact("T", 16),   // 12
    Word("TV", 100),    // 13: another area at D100's address
    Word("TV", 8),      // 14: another area at T8's address
    Bit("L", 255, 15),  // 15: the last bit of its area
};

VarInfo Record(const char *area, qint32 addr, qint32 count) {
  VarInfo record;
  record.area = QString::fromLatin1(area);
  record.addr = addr;
  record.count = count;
  return record;
}

struct RecordCase {
  const char *name;
  const char *area;
  qint32 addr;
  qint32 count;
  Indexes held;
};

TEST(PollBlockElements, AReadBlockHoldsTheElementsOfItsUnits) {
  const BlockElements elements(kElements);
  ASSERT_EQ(elements.size(), kElements.size());
  for (const RecordCase &c : std::vector<RecordCase>{
           {"words of a run, in any order", "D", 100, 2, {0, 1}},
           {"the area's other run is not the block's", "D", 0, 1, {3}},
           {"a block holding both runs", "D", 0, 256, {0, 1, 2, 3}},
           {"words between the polled ones", "D", 50, 50, {}},
           {"the same address in another area", "TV", 100, 1, {13}},
           {"one word of bits, not its neighbours' edges", "M", 1, 1, {5, 6, 7}},
           {"two words of bits", "M", 0, 2, {4, 5, 6, 7}},
           {"the word after", "M", 2, 4, {8}},
           {"the area's last word", "L", 255, 1, {15}},
           {"a contact byte, not its neighbours' edges", "T", 8, 1, {10, 11}},
           {"two contact bytes", "T", 0, 2, {9, 10, 11}},
           {"T is not TV", "TV", 8, 1, {14}},
           {"count 0 holds nothing", "M", 1, 0, {}},
           {"a negative count holds nothing", "T", 8, -1, {}},
           {"an area not polled", "K", 0, 256, {}},
       }) {
    Indexes held;
    elements.ForEachRead(Record(c.area, c.addr, c.count), [&](std::size_t i) {
      EXPECT_TRUE(held.insert(i).second) << c.name << ": " << i << " twice";
    });
    EXPECT_EQ(held, c.held) << c.name;
  }
}

TEST(PollBlockElements, AWriteHoldsItsWordsOrTheBitItStartsAt) {
  const BlockElements elements(kElements);
  for (const RecordCase &c : std::vector<RecordCase>{
           {"words from the first", "D", 100, 2, {0, 1}},
           {"count 0 is one word", "D", 102, 0, {2}},
           {"a word not polled", "D", 103, 1, {}},
           {"a bit write, host units, holds one bit", "M", 16, 3, {5}},
           {"a bit not polled", "M", 18, 1, {}},
           {"a contact", "T", 8, 4, {10}},
           {"a word of TV, not T", "TV", 8, 1, {14}},
       }) {
    Indexes held;
    elements.ForEachWritten(Record(c.area, c.addr, c.count),
                            [&](std::size_t i) { held.insert(i); });
    EXPECT_EQ(held, c.held) << c.name;
  }
}

// Against a walk of every element, as the poller once made for each exchange: random lists with
// repeated addresses, every kind in one area too, and blocks at and past their edges.
TEST(PollBlockElements, AgreesWithAWalkOfEveryElement) {
  std::mt19937 random(7);
  const char *areas[] = {"D", "M", "T"};
  const ElementKind kinds[] = {ElementKind::Word, ElementKind::Bit, ElementKind::Contact};
  for (int round = 0; round < 50; ++round) {
    std::vector<Element> list;
    const int size = std::uniform_int_distribution<int>(0, 60)(random);
    for (int i = 0; i < size; ++i) {
      list.push_back({QString::fromLatin1(areas[random() % 3]), kinds[random() % 3],
                      std::uniform_int_distribution<qint64>(0, 80)(random)});
    }
    const BlockElements elements(list);
    for (int b = 0; b < 40; ++b) {
      const VarInfo block =
          Record(areas[random() % 3], std::uniform_int_distribution<int>(0, 80)(random),
                 std::uniform_int_distribution<int>(-1, 6)(random));
      Indexes read, written, walkRead, walkWritten;
      elements.ForEachRead(block, [&](std::size_t i) { read.insert(i); });
      elements.ForEachWritten(block, [&](std::size_t i) { written.insert(i); });
      for (std::size_t i = 0; i < list.size(); ++i) {
        const Element &e = list[i];
        if (e.area != block.area) continue;
        const qint64 at = e.kind == ElementKind::Bit ? e.addr / 16 : e.addr;
        const qint64 units = std::max(block.count, 0) * (e.kind == ElementKind::Contact ? 8 : 1);
        if (at >= block.addr && at < block.addr + units) walkRead.insert(i);
        const qint64 end =
            block.addr + (e.kind == ElementKind::Word ? std::max(block.count, 1) : 1);
        if (e.addr >= block.addr && e.addr < end) walkWritten.insert(i);
      }
      EXPECT_EQ(read, walkRead) << "round " << round << ", block " << b;
      EXPECT_EQ(written, walkWritten) << "round " << round << ", block " << b;
    }
  }
}

}  // namespace
}  // namespace vantrel::poll
