// The gateway's pieces in process: how polled elements stand after the driver's cyclic blocks
// (PollCoverage); what a Modbus request becomes in the driver, held against the built driver
// loaded by path (each one-shot read record one request block, the write records, the values out
// of the image); and the command line.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "gateway/core/gateway_options.h"
#include "gateway/core/tag_slots.h"
#include "gateway/elements/driver_records.h"
#include "gateway/elements/poll_coverage.h"
#include "gateway/modbus/modbus_map.h"
#include "gateway/web/console_model.h"
#include "support/loaded_driver.h"
#include "support/printers.h"

namespace vantrel::gateway {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type it prints. Inside the unnamed namespace below it would not be found, and a failed check
// would show raw bytes. The number printed is the element's own: bit M12A appears as M202.
void PrintTo(const Run &run, std::ostream *os) {
  *os << Info(run.area).name << run.first << " x" << run.count;
}

// The switch has no default label, so a compiler that warns of unhandled enumerators can point
// here when Coverage gains one. A value outside the three falls through to the last statement and
// is printed as its number.
void PrintTo(Coverage coverage, std::ostream *os) {
  switch (coverage) {
    case Coverage::Good:
      *os << "Good";
      return;
    case Coverage::Failed:
      *os << "Failed";
      return;
    case Coverage::NotPolled:
      *os << "NotPolled";
      return;
  }
  *os << "Coverage " << static_cast<int>(coverage);
}

namespace {

using testing_support::Driver;

// Turns the command line's notation into poll items. A text that does not parse fails the calling
// test but does not stop it, since EXPECT_TRUE is not fatal and the function returns a value; the
// checks after it then run on whatever items were filled in.
std::vector<PollItem> PollList(const QStringList &texts) {
  std::vector<PollItem> items;
  QString error;
  EXPECT_TRUE(ParsePollList(texts, items, error)) << error.toStdString();
  return items;
}

// Names each instance after its case instead of its index. GoogleTest accepts only letters, digits
// and underscores here and wants each name once within a suite, which is why the case names are
// written as identifiers.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case> &info) {
  return info.param.name;
}

// ---------------------------------------------------------------------------------------------
// PollCoverage

constexpr Coverage kGood = Coverage::Good;
constexpr Coverage kFailed = Coverage::Failed;
constexpr Coverage kUnpolled = Coverage::NotPolled;
constexpr bool kReadWell = true;
constexpr bool kReadBadly = false;

// A cyclic block as the driver reports it: words for D, TV, CV and the bit areas, a contact
// number (a multiple of 8) and contact bytes for T and C.
struct Block {
  Area area;
  int addr;
  int count;
  bool good;
};

// One row of the coverage tables: what is polled, what the driver then reports, and what a request
// gets to hear. The texts in poll use the notation with a word number and a hex bit digit, while
// blocks count in driver units and runs in single elements, so the same place may be written three
// ways: "M12A", word 12, bit 202.
struct CoverageCase {
  const char *name;
  QStringList poll;
  std::vector<Block> blocks;  // noted in this order
  std::vector<Run> runs;      // checked together, as one request's
  Coverage expected;
  // Without this friend GoogleTest would print the whole struct as bytes beside every case. The
  // name is enough to find the row.
  friend void PrintTo(const CoverageCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayPollCoverage : public testing::TestWithParam<CoverageCase> {};

// Builds the coverage anew for each case, feeds it the blocks and compares the answer. A coverage
// that got no blocks at all is a valid case and answers NotPolled, even for an element that is on
// the poll list.
TEST_P(GatewayPollCoverage, Checks) {
  const CoverageCase &c = GetParam();
  PollCoverage coverage(PollList(c.poll));
  // The order counts: a later block overrides an earlier one for the same elements.
  // FailedAfterReadWell and ReadWellAgainIsGood hold the same two blocks in opposite order and
  // expect opposite answers.
  for (const Block &b : c.blocks) coverage.Note(b.area, b.addr, b.count, b.good);
  EXPECT_EQ(coverage.Check(c.runs), c.expected);
  // Check has two overloads, one for a request's list of runs and one for a single run. A case
  // with one run goes through both, so that they cannot drift apart.
  if (c.runs.size() == 1) {
    EXPECT_EQ(coverage.Check(c.runs.front()), c.expected);
  }
}

// The item D100:10 holds D100 to D109, and most cases probe its edges. A run of D101 x10 ends at
// D110, one past it; D99 x2 starts one before it. The block D96 x8 reaches D103, so D100 x4 is
// good while D100 x5 needs the unread D104. D95 x6 has five elements that are not polled and the
// failed D100, and the failure is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Words, GatewayPollCoverage,
    testing::Values(CoverageCase{"AllReadWell",
                                 {"D100:10"},
                                 {{Area::D, 100, 10, kReadWell}},
                                 {{Area::D, 100, 10}},
                                 kGood},
                    CoverageCase{"PartOfAnItem",
                                 {"D100:10"},
                                 {{Area::D, 100, 10, kReadWell}},
                                 {{Area::D, 103, 4}},
                                 kGood},
                    CoverageCase{"NotReadYet", {"D100:10"}, {}, {{Area::D, 100, 10}}, kUnpolled},
                    CoverageCase{"OneElementPastTheItem",
                                 {"D100:10"},
                                 {{Area::D, 100, 10, kReadWell}},
                                 {{Area::D, 101, 10}},
                                 kUnpolled},
                    CoverageCase{"OneElementBeforeTheItem",
                                 {"D100:10"},
                                 {{Area::D, 100, 10, kReadWell}},
                                 {{Area::D, 99, 2}},
                                 kUnpolled},
                    // A block reaching outside the item marks the item's share of it only.
                    CoverageCase{"ABlockOverlappingTheItemsStart",
                                 {"D100:10"},
                                 {{Area::D, 96, 8, kReadWell}},
                                 {{Area::D, 100, 4}},
                                 kGood},
                    CoverageCase{"ABlockOverlappingTheItemsStartOnly",
                                 {"D100:10"},
                                 {{Area::D, 96, 8, kReadWell}},
                                 {{Area::D, 100, 5}},
                                 kUnpolled},
                    CoverageCase{"TheLastElementFailed",
                                 {"D100:10"},
                                 {{Area::D, 100, 9, kReadWell}, {Area::D, 109, 1, kReadBadly}},
                                 {{Area::D, 100, 10}},
                                 kFailed},
                    CoverageCase{"TheGoodPartOfAFailedItem",
                                 {"D100:10"},
                                 {{Area::D, 100, 9, kReadWell}, {Area::D, 109, 1, kReadBadly}},
                                 {{Area::D, 100, 9}},
                                 kGood},
                    CoverageCase{"FailedWinsOverUnpolled",
                                 {"D100:10"},
                                 {{Area::D, 100, 10, kReadBadly}},
                                 {{Area::D, 95, 6}},
                                 kFailed},
                    CoverageCase{"FailedWinsOverUnread",
                                 {"D100:10", "D110:10"},
                                 {{Area::D, 110, 10, kReadBadly}},
                                 {{Area::D, 105, 10}},
                                 kFailed},
                    CoverageCase{"ReadWellAgainIsGood",
                                 {"D100:10"},
                                 {{Area::D, 100, 10, kReadBadly}, {Area::D, 100, 10, kReadWell}},
                                 {{Area::D, 100, 10}},
                                 kGood},
                    CoverageCase{"FailedAfterReadWell",
                                 {"D100:10"},
                                 {{Area::D, 100, 10, kReadWell}, {Area::D, 100, 10, kReadBadly}},
                                 {{Area::D, 100, 10}},
                                 kFailed},
                    CoverageCase{"WordAreasKeptApart",
                                 {"D100:10", "TV100:10"},
                                 {{Area::TV, 100, 10, kReadWell}},
                                 {{Area::D, 100, 1}},
                                 kUnpolled},
                    CoverageCase{"AFailedAreaLeavesTheOtherGood",
                                 {"D100:10", "TV100:10"},
                                 {{Area::D, 100, 10, kReadBadly}, {Area::TV, 100, 10, kReadWell}},
                                 {{Area::TV, 100, 10}},
                                 kGood}),
    CaseName<CoverageCase>);

// The bit areas' blocks count words of 16 bits; the poll list and the runs count bits.
INSTANTIATE_TEST_SUITE_P(
    Bits, GatewayPollCoverage,
    testing::Values(
        CoverageCase{
            "AWordOfBits", {"M0:16"}, {{Area::M, 0, 1, kReadWell}}, {{Area::M, 0, 16}}, kGood},
        CoverageCase{"TheNextWordNotRead",
                     {"M8:16"},
                     {{Area::M, 0, 1, kReadWell}},
                     {{Area::M, 8, 16}},
                     kUnpolled},
        CoverageCase{
            "AcrossTwoWords", {"M8:16"}, {{Area::M, 0, 2, kReadWell}}, {{Area::M, 8, 16}}, kGood},
        CoverageCase{
            "TheBitInItsWord", {"M12A"}, {{Area::M, 12, 1, kReadWell}}, {{Area::M, 202, 1}}, kGood},
        // Word 202 holds bits 3232 to 3247, not bit 202.
        CoverageCase{"AWordNumberIsNoBitNumber",
                     {"M12A"},
                     {{Area::M, 202, 1, kReadWell}},
                     {{Area::M, 202, 1}},
                     kUnpolled},
        CoverageCase{"TheBitsWordFailed",
                     {"M12A"},
                     {{Area::M, 12, 1, kReadBadly}},
                     {{Area::M, 202, 1}},
                     kFailed},
        CoverageCase{"BitAreasKeptApart",
                     {"M0:16", "K0:16"},
                     {{Area::M, 0, 1, kReadWell}},
                     {{Area::K, 0, 16}},
                     kUnpolled},
        CoverageCase{"TheLastWordOfTheArea",
                     {"F2550:16"},
                     {{Area::F, 255, 1, kReadWell}},
                     {{Area::F, 4080, 16}},
                     kGood}),
    CaseName<CoverageCase>);

// The contacts' blocks start at a contact number, a multiple of 8, and count bytes of 8.
INSTANTIATE_TEST_SUITE_P(
    Contacts, GatewayPollCoverage,
    testing::Values(
        CoverageCase{
            "AByteOfContacts", {"T0:8"}, {{Area::T, 0, 1, kReadWell}}, {{Area::T, 0, 8}}, kGood},
        CoverageCase{"TheNextByteNotRead",
                     {"T5:8"},
                     {{Area::T, 0, 1, kReadWell}},
                     {{Area::T, 5, 8}},
                     kUnpolled},
        CoverageCase{
            "AcrossTwoBytes", {"T5:8"}, {{Area::T, 0, 2, kReadWell}}, {{Area::T, 5, 8}}, kGood},
        CoverageCase{"TwoBlocksByContactNumber",
                     {"T5:8"},
                     {{Area::T, 0, 1, kReadWell}, {Area::T, 8, 1, kReadWell}},
                     {{Area::T, 5, 8}},
                     kGood},
        CoverageCase{"TheSecondByteFailed",
                     {"C0:16"},
                     {{Area::C, 8, 1, kReadBadly}},
                     {{Area::C, 0, 16}},
                     kFailed},
        CoverageCase{"TheLastByteOfTheArea",
                     {"C248:8"},
                     {{Area::C, 248, 1, kReadWell}},
                     {{Area::C, 248, 8}},
                     kGood}),
    CaseName<CoverageCase>);

// A request's runs may span two poll items, and a request may have runs of several areas.
INSTANTIATE_TEST_SUITE_P(
    Spanning, GatewayPollCoverage,
    testing::Values(CoverageCase{"TwoItemsBothGood",
                                 {"D100:10", "D110:10"},
                                 {{Area::D, 100, 20, kReadWell}},
                                 {{Area::D, 105, 10}},
                                 kGood},
                    CoverageCase{"TwoItemsGivenInEitherOrder",
                                 {"D110:10", "D100:10"},
                                 {{Area::D, 100, 20, kReadWell}},
                                 {{Area::D, 105, 10}},
                                 kGood},
                    CoverageCase{"TwoItemsOneUnread",
                                 {"D100:10", "D110:10"},
                                 {{Area::D, 100, 10, kReadWell}},
                                 {{Area::D, 105, 10}},
                                 kUnpolled},
                    CoverageCase{"TwoItemsOneFailed",
                                 {"D100:10", "D110:10"},
                                 {{Area::D, 100, 10, kReadWell}, {Area::D, 110, 10, kReadBadly}},
                                 {{Area::D, 105, 10}},
                                 kFailed},
                    CoverageCase{"AGapBetweenTwoItems",
                                 {"D100:10", "D111:10"},
                                 {{Area::D, 100, 21, kReadWell}},
                                 {{Area::D, 105, 10}},
                                 kUnpolled},
                    CoverageCase{"TwoBitItems",
                                 {"M0:16", "M10:16"},
                                 {{Area::M, 0, 2, kReadWell}},
                                 {{Area::M, 8, 16}},
                                 kGood},
                    CoverageCase{"RunsOfTwoAreasGood",
                                 {"D9998:2", "TV0:2"},
                                 {{Area::D, 9998, 2, kReadWell}, {Area::TV, 0, 2, kReadWell}},
                                 {{Area::D, 9998, 2}, {Area::TV, 0, 2}},
                                 kGood},
                    CoverageCase{"TheSecondRunUnpolled",
                                 {"D9998:2"},
                                 {{Area::D, 9998, 2, kReadWell}},
                                 {{Area::D, 9998, 2}, {Area::TV, 0, 2}},
                                 kUnpolled},
                    // Failed before not polled, whichever run comes first.
                    CoverageCase{"AnUnpolledRunThenAFailedOne",
                                 {"TV0:2"},
                                 {{Area::TV, 0, 2, kReadBadly}},
                                 {{Area::D, 9998, 2}, {Area::TV, 0, 2}},
                                 kFailed},
                    CoverageCase{"AFailedRunThenAnUnpolledOne",
                                 {"D9998:2"},
                                 {{Area::D, 9998, 2, kReadBadly}},
                                 {{Area::D, 9998, 2}, {Area::TV, 0, 2}},
                                 kFailed}),
    CaseName<CoverageCase>);

// The three areas cover the three ways of counting (words, words of bits, bytes of contacts), and
// the marks before the reset are both good and bad, so a reset that skipped one kind of area or
// one state would show.
TEST(GatewayPollCoverageReset, PutsEveryElementBackToUnread) {
  PollCoverage coverage(PollList({"D100:10", "M0:16", "T0:8"}));
  coverage.Note(Area::D, 100, 10, kReadWell);
  coverage.Note(Area::M, 0, 1, kReadBadly);
  coverage.Note(Area::T, 0, 1, kReadWell);
  coverage.Reset();
  EXPECT_EQ(coverage.Check({Area::D, 100, 10}), kUnpolled);
  EXPECT_EQ(coverage.Check({Area::M, 0, 16}), kUnpolled);  // not still failed
  EXPECT_EQ(coverage.Check({Area::T, 0, 8}), kUnpolled);
  // Reset clears the states but keeps the poll list: the same item takes a new block and is good
  // again without being given anew.
  coverage.Note(Area::M, 0, 1, kReadWell);
  EXPECT_EQ(coverage.Check({Area::M, 0, 16}), kGood);
}

// A new poll list (a reload): what stays polled keeps its last read, what is polled only now is
// not read yet, and a write on its way holds what the new list polls of it until released.
TEST(GatewayPollCoverageReplace, KeepsWhatStaysAndStartsTheNewUnread) {
  // D100 to D109 are good and M0 to M15 failed before the list changes. The new D105:10 overlaps
  // the old item by half, so an implementation that carried states over by whole items instead of
  // by element would give the wrong answer for one of the halves.
  PollCoverage coverage(PollList({"D100:10", "M0:16"}));
  coverage.Note(Area::D, 100, 10, kReadWell);
  coverage.Note(Area::M, 0, 1, kReadBadly);
  // Written gateway::Run because inside a test body the plain name Run finds the member function
  // testing::Test::Run first.
  const std::vector<gateway::Run> write = {{Area::D, 200, 2}};
  // D200 is in no item yet, so there is no element to mark. The hold has to be remembered by the
  // coverage itself for Replace to apply it to the new item D200:2.
  coverage.Hold(write);  // not polled yet
  coverage.Replace(PollList({"D105:10", "M0:16", "D200:2"}));
  // The overlap of the old item D100 to D109 and the new D105 to D114 is D105 to D109, five
  // elements. One more takes in D110, which has had no read under either list.
  EXPECT_EQ(coverage.Check({Area::D, 105, 5}), kGood);
  EXPECT_EQ(coverage.Check({Area::D, 105, 6}), kUnpolled);  // D110 is new
  EXPECT_EQ(coverage.Check({Area::D, 100, 1}), kUnpolled);  // no longer polled
  // Carried over is the last state, whatever it was: a failed element stays failed through the
  // change of lists and does not fall back to unread.
  EXPECT_EQ(coverage.Check({Area::M, 0, 16}), kFailed);
  coverage.Note(Area::D, 105, 10, kReadWell);
  // A read noted while a write holds the element is kept but not yet shown. The check below still
  // says NotPolled, and after Release the same check is Good with no further block in between.
  coverage.Note(Area::D, 200, 2, kReadWell);
  EXPECT_EQ(coverage.Check({Area::D, 105, 10}), kGood);
  EXPECT_EQ(coverage.Check({Area::D, 200, 2}), kUnpolled);  // the write still holds it
  coverage.Release(write);
  EXPECT_EQ(coverage.Check({Area::D, 200, 2}), kGood);
  // A release of what was never held changes nothing.
  coverage.Release(write);
  // Holds the elements again after one release too many. Were holds a plain count that had gone to
  // -1, this one would only bring it back to 0 and the check below would wrongly say Good.
  coverage.Hold(write);
  EXPECT_EQ(coverage.Check({Area::D, 200, 2}), kUnpolled);
}

// Blocks at the ends of int, or of no size, mark nothing and overflow nothing.
TEST(GatewayPollCoverageReset, BlocksOutsideEveryItemChangeNothing) {
  // No block is noted that touches an item, so all elements must stay unread. The blocks are all
  // reported as failed because a wrongly marked element would then answer Failed, which differs
  // from the NotPolled expected here.
  PollCoverage coverage(PollList({"D100:10", "M0:16", "T0:8"}));
  for (const Area area : {Area::D, Area::M, Area::T}) {
    // A block of no size starting at 0 lies at the very start of the items M0:16 and T0:8. If the
    // end were taken as inclusive, it would mark the first element.
    coverage.Note(area, 0, 0, kReadBadly);
    coverage.Note(area, 200, -5, kReadBadly);
    // In plain int the end of this block, INT_MAX + INT_MAX, overflows, and so does the start
    // times 16 for M. Signed overflow is undefined, and a wrapped value could land inside an item;
    // the sums have to be made in a wider type or bounded first. The same goes for INT_MIN words
    // of bits below.
    coverage.Note(area, INT_MAX, INT_MAX, kReadBadly);
    coverage.Note(area, INT_MIN, 1, kReadBadly);
  }
  EXPECT_EQ(coverage.Check({Area::D, 100, 10}), kUnpolled);
  EXPECT_EQ(coverage.Check({Area::M, 0, 16}), kUnpolled);
  EXPECT_EQ(coverage.Check({Area::T, 0, 8}), kUnpolled);
  // The run given to Check has its limits too: its end here is INT_MAX itself, the largest that
  // still fits an int.
  EXPECT_EQ(coverage.Check({Area::D, INT_MAX - 1, 1}), kUnpolled);
}

// A reload's tags against those served: each keeps its index while it stays the same, one gone
// or changed leaves its index removed, a new one takes its old index or one at the end.
TEST(GatewayTagSlots, EachTagKeepsItsIndexWhileItStaysTheSame) {
  // Makes a tag that differs from another only in name, address and writability; the remaining
  // fields keep their defaults. That lets the cases below change exactly one thing and see whether
  // the tag still counts as the same.
  const auto tag = [](const char *name, int addr, bool writable = false) {
    PublishedTag t;
    t.name = QLatin1String(name);
    t.value.area = QStringLiteral("D");
    t.value.addr = addr;
    t.writable = writable;
    return t;
  };
  // Shows the slots in index order, with a "-" before those marked removed. Removed slots remain
  // in the vector, so the position in this list is the index a client of the tags would use.
  const auto names = [](const std::vector<PublishedTag> &tags) {
    std::vector<std::string> out;
    for (const PublishedTag &t : tags) out.push_back((t.removed ? "-" : "") + t.name.toStdString());
    return out;
  };
  std::vector<PublishedTag> served = {tag("a", 1), tag("b", 2), tag("c", 3)};
  // The new list is in another order and makes "a" writable. "c" stays the same and keeps index 2.
  // "a" has changed, so index 0 is marked removed and the new "a" goes to the end at 3, "d" after
  // it at 4. "b" is gone. A changed tag counts twice, once as removed and once as added: 2
  // removed, 2 added, 1 kept.
  TagChanges changes = MergeTagSlots(served, {tag("c", 3), tag("a", 1, true), tag("d", 4)});
  EXPECT_EQ(names(served), (std::vector<std::string>{"-a", "-b", "c", "a", "d"}));
  EXPECT_EQ(changes.kept, 1u);
  EXPECT_EQ(changes.added, 2u);
  EXPECT_EQ(changes.removed, 2u);
  // Five slots, of which two are removed, leave three live tags. The size of the vector alone
  // would give the wrong number.
  EXPECT_EQ(LiveTags(served), 3u);
  // b back as it was: its old index.
  changes = MergeTagSlots(served, {tag("b", 2), tag("d", 4)});
  EXPECT_EQ(names(served), (std::vector<std::string>{"-a", "b", "-c", "-a", "d"}));
  EXPECT_EQ(changes.kept, 1u);
  EXPECT_EQ(changes.added, 1u);
  EXPECT_EQ(changes.removed, 2u);
}

// ---------------------------------------------------------------------------------------------
// ReadRecords: every record one request block of the driver's

// The units a one-shot read takes in the driver, as it converts a read in the host's form.
qint64 DriverUnits(Area area, qint64 addr, qint64 count) {
  switch (Info(area).kind) {
    case AreaKind::Bit:
      // M0 x15 gives (0 + 15) / 16 + 1 = 1 word, but M0 x16 gives 2, although sixteen bits fill
      // one word exactly. The added 1 is not a rounding up: whenever a read ends on the edge of a
      // unit, one unit more is counted.
      return (addr % 16 + count) / 16 + 1;
    case AreaKind::Contact:
      return (addr % 8 + count) / 8 + 1;
    case AreaKind::Word:
      break;
  }
  return count;
}

// The driver counts a unit more than the elements need: with blocks of one unit, a read of the
// last bit of a word (or contact of a byte) cannot be one block.
bool OneBlockCannotHold(Area area, qint64 addr, int blockSize) {
  const AreaKind kind = Info(area).kind;
  return blockSize == 1 && ((kind == AreaKind::Bit && addr % 16 == 15) ||
                            (kind == AreaKind::Contact && addr % 8 == 7));
}

// The elements a block of the driver's holds, first to end - 1.
struct ElementSpan {
  qint64 first;
  qint64 end;
};
// Translates a block in the driver's terms back into single elements. The fields are widened to
// qint64 before they are multiplied, so the product is not cut at the range of an int.
ElementSpan HeldBy(Area area, const VarInfo &block) {
  switch (Info(area).kind) {
    case AreaKind::Bit:
      // For bit areas the block's addr is a word number: addr 12 with a count of 2 holds bits 192
      // to 223.
      return {16 * qint64{block.addr}, 16 * (qint64{block.addr} + block.count)};
    case AreaKind::Contact:
      // For contacts the addr is already a contact number and only the count is in bytes: addr 8
      // with a count of 1 holds contacts 8 to 15. Multiplying the addr as for bits would be wrong.
      return {block.addr, block.addr + 8 * qint64{block.count}};
    case AreaKind::Word:
      break;
  }
  return {block.addr, qint64{block.addr} + block.count};
}

struct ReadCase {
  const char *name;
  Run run;
  friend void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }
};

// Starts on a unit's edge (M0, T0), inside a unit (M7, T3) and on its last element (M15, T7), the
// last being where the extra unit bites. M15x2 and T7x2 cross from one unit into the next. With
// the five block sizes the fifteen cases make 75 tests. The names become part of the test names,
// so they hold letters and digits only.
const ReadCase kReadCases[] = {
    {"D0x300", {Area::D, 0, 300}}, {"D9990x10", {Area::D, 9990, 10}},
    {"TV5x40", {Area::TV, 5, 40}}, {"CV250x6", {Area::CV, 250, 6}},
    {"M0x16", {Area::M, 0, 16}},   {"M15x2", {Area::M, 15, 2}},
    {"M15x1", {Area::M, 15, 1}},   {"M7x100", {Area::M, 7, 100}},
    {"F1x200", {Area::F, 1, 200}}, {"P4000x96", {Area::P, 4000, 96}},
    {"T0x8", {Area::T, 0, 8}},     {"T7x2", {Area::T, 7, 2}},
    {"T3x100", {Area::T, 3, 100}}, {"C250x6", {Area::C, 250, 6}},
    {"C0x256", {Area::C, 0, 256}},
};
// A size of 1 brings in the reads that cannot fit one block. 3 divides neither the run lengths
// such as 40 and 100 nor 16, so the last record there comes out shorter.
const int kBlockSizes[] = {1, 2, 3, 16, 32};

class GatewayReadRecords : public testing::TestWithParam<std::tuple<ReadCase, int>> {
 protected:
  // The return type needs its namespace, since within a class derived from testing::Test the name
  // Run means the member function. The reference stays valid for the whole test, as GoogleTest
  // keeps the parameter.
  const gateway::Run &run() const { return std::get<0>(GetParam()).run; }
  int blockSize() const { return std::get<1>(GetParam()); }
};

// Joins both halves of the parameter, as in "M15x2_Block16", because the case name alone would
// occur once for each block size.
std::string ReadCaseName(const testing::TestParamInfo<std::tuple<ReadCase, int>> &info) {
  return std::string(std::get<0>(info.param).name) + "_Block" +
         std::to_string(std::get<1>(info.param));
}

// Walks the records once and checks two sides: together they cover the run exactly, and each is as
// long as a block allows. M7 x100 in blocks of 2 words begins with M7 x24, since (7 + 24) / 16 + 1
// = 2 and one bit more gives 3. The next record starts at M31, the last bit of its word, and takes
// 16.
TEST_P(GatewayReadRecords, CoverTheRunInBlocksAsLongAsTheyFit) {
  const std::vector<VarInfo> records = ReadRecords({run()}, blockSize(), 3);
  ASSERT_FALSE(records.empty());
  // The first element not yet covered. Each record must start just there, which rules out gaps,
  // overlaps and a changed order in one comparison; the check after the loop then settles that the
  // last record ends where the run does.
  qint64 next = run().first;
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "record " << i << " at " << records[i].addr << " x" << records[i].count);
    const VarInfo &r = records[i];
    EXPECT_EQ(r.op, vantrel::kOpRead);
    EXPECT_EQ(r.area, QLatin1String(Info(run().area).name));
    EXPECT_EQ(r.station, 3);
    // Fatal, as are the checks on the count: once a record starts in the wrong place, or does not
    // advance, each later comparison would only repeat the same failure.
    ASSERT_EQ(r.addr, next);
    ASSERT_GE(r.count, 1);
    next += r.count;
    // Here the two limits below cannot hold, because even one element counts as two units. What
    // can still be asked is that the record is cut down to that single element, so that the
    // elements after it start on a new unit.
    if (OneBlockCannotHold(run().area, r.addr, blockSize())) {
      EXPECT_EQ(r.count, 1);
      continue;
    }
    EXPECT_LE(DriverUnits(run().area, r.addr, r.count), blockSize());
    // No more records than needed: one element more would not have fitted.
    if (i + 1 < records.size()) {
      // Left out for the last record, which ends because the run does and may be shorter than a
      // block. D0 x300 in blocks of 32 is nine records of 32 and a last one of 12.
      EXPECT_GT(DriverUnits(run().area, r.addr, r.count + 1), blockSize());
    }
  }
  EXPECT_EQ(next, qint64{run().first} + run().count);
}

INSTANTIATE_TEST_SUITE_P(Areas, GatewayReadRecords,
                         testing::Combine(testing::ValuesIn(kReadCases),
                                          testing::ValuesIn(kBlockSizes)),
                         ReadCaseName);

// Runs of several areas are cut one after the other, in order.
TEST(GatewayReadRecordsOfRuns, FollowTheRunsInOrder) {
  // The blocks hold 2 units each. Every run starts a record of its own, even where the one before
  // it left room in its block, because a record names a single area.
  const std::vector<VarInfo> records =
      ReadRecords({{Area::D, 9998, 2}, {Area::TV, 0, 3}, {Area::M, 14, 4}}, 2, 0);
  std::vector<std::string> got;
  for (const VarInfo &r : records) {
    got.push_back(r.area.toStdString() + std::to_string(r.addr) + "x" + std::to_string(r.count));
  }
  // TV0 x3 takes two blocks of two words; M14 x4 spans two words, a block's worth.
  EXPECT_EQ(got, (std::vector<std::string>{"D9998x2", "TV0x2", "TV2x1", "M14x4"}));
}

// The built driver: the process's one, set up for each test and left without a ComInfo.
class GatewayDriverRecords : public testing::Test {
 protected:
  // Brings the driver, which is shared by all tests of the process, to a known state: this
  // fixture's settings, no callback and an empty cyclic list. With no cyclic reads, the frames a
  // test collects afterwards are those it queued itself. The drain at the end throws away requests
  // that an earlier test left behind.
  void SetUp() override {
    info_.blockSize = 32;
    info_.maxRetries = 0;  // an unanswered request leaves its queue at its first try
    info_.writeMode = 0;   // image only
    api().SetComInfo(&info_);
    api().RegistCallBackFuncIntf(nullptr, 0);
    QList<VarConfig> none;
    api().ReCreatReadVarList(&none);
    Drain();
  }
  // The queues are emptied while the settings are still set. Then the driver's pointer is taken
  // back, since info_ goes with the fixture when the test ends and the driver outlives it.
  void TearDown() override {
    Drain();
    api().SetComInfo(nullptr);
  }

  static const host::DriverApi &api() { return Driver(); }

  // The frames the driver sends until it has nothing left, none of them answered.
  std::vector<VarInfo> Drain() {
    std::vector<VarInfo> sent;
    QByteArray nothing;
    // Stops after two calls in a row without a frame; a frame in between sets the count back to 0,
    // so a single empty turn does not end it early. The second counter caps the calls at 100000,
    // so a driver that kept sending would give a failed test and not a hang.
    for (int idle = 0, left = 100000; idle < 2 && left > 0; --left) {
      const ComFrame *frame = api().ComCommunication();
      if (frame == nullptr) {
        ++idle;
        continue;
      }
      idle = 0;
      // The request is copied out before DataCom is called, because the frame belongs to the
      // driver and is not relied on once the driver moves on.
      sent.push_back(frame->var);
      // An empty reply stands for no answer. With no retries set, the request is given up at once
      // and appears once in the result; with retries, each repeat would be collected too and the
      // counts of frames per record would be wrong.
      api().DataCom(&nothing);
    }
    return sent;
  }

  // The braces set every setting to zero or its default before SetUp fills in the three that
  // matter here.
  ComInfo info_{};
};

// Each record the driver takes goes out as one request, whatever its size and start.
TEST_F(GatewayDriverRecords, EachReadRecordIsOneRequestOfTheDriver) {
  for (const int blockSize : kBlockSizes) {
    info_.blockSize = blockSize;
    for (const ReadCase &c : kReadCases) {
      SCOPED_TRACE(testing::Message() << c.name << " in blocks of " << blockSize);
      // The records are made for the same block size the driver is set to above. Made for a larger
      // one, a record could be split by the driver into several requests, which is just what is
      // checked against here.
      std::vector<VarInfo> records = ReadRecords({c.run}, blockSize, 0);
      // The records of a case are all queued before the first is sent, so they must fit the queue
      // together. The most come from D0x300 in blocks of 1: 300 records.
      ASSERT_LT(records.size(), std::size_t{vantrel::kMaxQueueEntries});
      std::map<int, VarInfo> asked;  // by varId
      int varId = 1;
      for (VarInfo &record : records) {
        record.kind = 3;
        // The number ties a frame to the record it came from. It starts anew at 1 for each case,
        // which works because every case drains the queues before the next begins.
        record.varId = varId++;
        asked.emplace(record.varId, record);
        // AddListOnceReadVar takes a pointer it could write through, so it gets a copy. The
        // records kept in asked remain as ReadRecords made them and serve as the expectation.
        VarInfo queued = record;
        api().AddListOnceReadVar(&queued);
      }
      std::map<int, int> frames;      // by varId
      std::map<int, VarInfo> blocks;  // by varId, the last
      for (const VarInfo &sent : Drain()) {
        // A frame of another kind, or one with a number not handed out, would be a request left
        // from elsewhere. Checking that first keeps it from being counted for one of the records.
        ASSERT_EQ(sent.kind, 3);
        ASSERT_EQ(asked.count(sent.varId), 1u) << sent.varId;
        EXPECT_LE(sent.count, blockSize);
        ++frames[sent.varId];
        blocks[sent.varId] = sent;
      }
      for (const auto &[id, record] : asked) {
        SCOPED_TRACE(testing::Message() << "record " << record.addr << " x" << record.count);
        // With blocks of 1, such a record comes to two units, so nothing is demanded of the number
        // of its requests. The checks on each frame above still apply to it.
        if (OneBlockCannotHold(c.run.area, record.addr, blockSize)) continue;
        // A record that never went out fails here too: the map's operator[] adds the missing
        // number with a count of 0. Being fatal, it also keeps the next lines from looking at an
        // empty block.
        ASSERT_EQ(frames[id], 1);
        const VarInfo &block = blocks[id];
        EXPECT_EQ(block.area, record.area);
        // The block may hold more than was asked for, since it comes in whole words or bytes: M15
        // x2 needs bits 15 and 16, and two words hold 0 to 31. So the test asks that the record
        // lies within the block, not that the two are equal.
        const ElementSpan held = HeldBy(c.run.area, block);
        EXPECT_LE(held.first, record.addr);
        EXPECT_GE(held.end, qint64{record.addr} + record.count);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// WriteRecords

struct WriteRecord {
  const char *area;
  int addr;
  int count;
  QByteArray data;
};

// A Modbus write as runs and values, and the records it should become. The values form one list
// across all runs: the first run takes as many as it has elements, the next goes on from there.
struct WriteCase {
  const char *name;
  std::vector<Run> runs;
  std::vector<std::uint16_t> values;
  int blockSize;
  std::vector<WriteRecord> records;
  friend void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayWriteRecords : public testing::TestWithParam<WriteCase> {};

// The station of each record is taken from the default in the settings. It is set to 7 here so
// that a record left at 0 would be noticed.
TEST_P(GatewayWriteRecords, SplitAsTheDriverSendsThem) {
  const WriteCase &c = GetParam();
  ComInfo info{};
  info.blockSize = c.blockSize;
  info.defaultStation = 7;
  const std::vector<VarInfo> records = WriteRecords(c.runs, c.values, info);
  // Fatal, because the loop indexes the expected records with the index of the actual ones and
  // would read past the end if there were more.
  ASSERT_EQ(records.size(), c.records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "record " << i);
    EXPECT_EQ(records[i].op, vantrel::kOpWrite);
    EXPECT_EQ(records[i].station, 7);
    EXPECT_EQ(records[i].area, QLatin1String(c.records[i].area));
    EXPECT_EQ(records[i].addr, c.records[i].addr);
    EXPECT_EQ(records[i].count, c.records[i].count);
    EXPECT_EQ(records[i].data, c.records[i].data);
  }
}

// Words two bytes each, low byte first.
QByteArray Words(std::initializer_list<int> words) {
  QByteArray out;
  for (const int w : words)
    out.append(static_cast<char>(w & 0xFF)).append(static_cast<char>(w >> 8));
  return out;
}

// Words first .. first + count - 1 of the values 1, 2, 3, ...
QByteArray Counting(int first, int count) {
  QByteArray out;
  for (int v = first; v < first + count; ++v) out += Words({v});
  return out;
}

// Each value is its position counted from 1, so no two are alike. A block that began one element
// early or late, or took its data from the start again, would not match.
std::vector<std::uint16_t> CountingValues(int count) {
  std::vector<std::uint16_t> values;
  for (int v = 1; v <= count; ++v) values.push_back(static_cast<std::uint16_t>(v));
  return values;
}

// Words are cut at the block size: forty from D400 in blocks of 16 give D400, D416 and D432 with
// 16, 16 and 8. In TwoAreasValuesInOrder the D run uses up values 1 and 2, and TV is cut on its
// own from value 3 on. Bits are not gathered, whatever the block size: each is a record of count
// 1, with a single byte of data where a word has two.
INSTANTIATE_TEST_SUITE_P(
    Runs, GatewayWriteRecords,
    testing::Values(
        WriteCase{"WordsInOneBlock",
                  {{Area::D, 100, 3}},
                  {0x1234, 0x8000, 0xFFFF},
                  32,
                  {{"D", 100, 3, Words({0x1234, 0x8000, 0xFFFF})}}},
        WriteCase{"FortyWordsInBlocksOf16",
                  {{Area::D, 400, 40}},
                  CountingValues(40),
                  16,
                  {{"D", 400, 16, Counting(1, 16)},
                   {"D", 416, 16, Counting(17, 16)},
                   {"D", 432, 8, Counting(33, 8)}}},
        WriteCase{"AWordABlock",
                  {{Area::CV, 254, 2}},
                  {5, 6},
                  1,
                  {{"CV", 254, 1, Words({5})}, {"CV", 255, 1, Words({6})}}},
        WriteCase{
            "TwoAreasValuesInOrder",
            {{Area::D, 9998, 2}, {Area::TV, 0, 3}},
            {1, 2, 3, 4, 5},
            2,
            {{"D", 9998, 2, Words({1, 2})}, {"TV", 0, 2, Words({3, 4})}, {"TV", 2, 1, Words({5})}}},
        WriteCase{"BitsARecordEach",
                  {{Area::M, 15, 3}},
                  {1, 0, 1},
                  32,
                  {{"M", 15, 1, Bytes({1})}, {"M", 16, 1, Bytes({0})}, {"M", 17, 1, Bytes({1})}}},
        WriteCase{"BitsOfTwoAreas",
                  {{Area::P, 4095, 1}, {Area::M, 0, 1}},
                  {0, 1},
                  32,
                  {{"P", 4095, 1, Bytes({0})}, {"M", 0, 1, Bytes({1})}}}),
    CaseName<WriteCase>);

// ---------------------------------------------------------------------------------------------
// ImageValues

TEST_F(GatewayDriverRecords, ImageValuesGiveEachRunsElementsInOrder) {
  // Puts known elements into the driver's image, with no device involved as the write mode is
  // image only. Words are given as two bytes each and bits and contacts as one byte each, while
  // the count is in elements for both: 3 for the six bytes here. A fill that is refused stops the
  // test, since the values read back would mean nothing.
  ASSERT_EQ(api().SetRegisterData(QStringLiteral("D"), 500, 0, Words({1, 0x8000, 0xFFFF}), 3), 1);
  ASSERT_EQ(api().SetRegisterData(QStringLiteral("TV"), 7, 0, Words({0x1234}), 1), 1);
  // M199 to M204 start on the seventh bit of a byte and run into the next one, and the pattern is
  // not symmetrical, so bits that come back reversed or shifted would show.
  ASSERT_EQ(api().SetRegisterData(QStringLiteral("M"), 199, 0, Bytes({0, 1, 0, 1, 1, 0}), 6), 1);
  ASSERT_EQ(api().SetRegisterData(QStringLiteral("T"), 5, 0, Bytes({1, 1, 0}), 3), 1);
  ASSERT_EQ(api().SetRegisterData(QStringLiteral("C"), 255, 0, Bytes({1}), 1), 1);

  QByteArray image;
  std::vector<quint16> values;
  // A single list takes the values of both runs, D first and TV after it, as a Modbus reply needs
  // them. 0x8000 and 0xFFFF must come back as unsigned words and not as negative numbers.
  ImageValues(api(), {{Area::D, 500, 3}, {Area::TV, 7, 1}}, 0, image, values);
  EXPECT_EQ(values, (std::vector<quint16>{1, 0x8000, 0xFFFF, 0x1234}));
  // Emptied so that the second comparison covers the second request alone. The image buffer is
  // handed in again as it is, still holding what the first call left there.
  values.clear();
  // Each bit or contact yields a whole value of 0 or 1, so the ten elements give ten values, not
  // packed words.
  ImageValues(api(), {{Area::M, 199, 6}, {Area::T, 5, 3}, {Area::C, 255, 1}}, 0, image, values);
  EXPECT_EQ(values, (std::vector<quint16>{0, 1, 0, 1, 1, 0, 1, 1, 0, 1}));
}

// ---------------------------------------------------------------------------------------------
// ParseGatewayOptions

using Outcome = ParsedGatewayOptions::Outcome;

// Map files for the options, in a directory of the test's own; "{dir}" in an argument names it.
class GatewayOptionsFiles {
 public:
  // Valid JSON only once the object is closed: the text ends after the list of ranges, and each
  // file below adds its own poll entries and the last brace.
  static inline const QByteArray kRanges =
      R"({"holding_registers": [{"start": 0, "area": "D", "first": 0, "count": 200}])";

  GatewayOptionsFiles() {
    Write("poll.json", kRanges + R"(, "poll": ["D100:10"]})");
    Write("overlap.json", kRanges + ",\n  \"poll\": [\"D100:10\",\n    \"D105\"]}\n");
    Write("broken.json", "{\"poll\": [");
  }
  // Puts a program name first, as in the arguments of main, where the parser does not look for an
  // option. The loop copies each string because replace works in place and the case's own list
  // must keep its "{dir}" for the next use.
  QStringList Arguments(const QStringList &given) const {
    QStringList arguments{QStringLiteral("vantrel-gateway")};
    for (QString a : given) arguments << a.replace(QStringLiteral("{dir}"), dir_.path());
    return arguments;
  }
  QString Dir() const { return dir_.path(); }
  QString Path(const char *name) const { return dir_.filePath(QLatin1String(name)); }

 private:
  void Write(const char *name, const QByteArray &contents) {
    QFile file(Path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
  }
  // The directory and its files are removed with this object, so a test has to keep it alive until
  // the options have been parsed and any file read again.
  QTemporaryDir dir_;
};

// A command line that must not start the gateway. Texts ending in "..." leave the rest open, for
// messages that go on in words of the system or of the JSON parser.
struct RefusedCase {
  const char *name;
  QStringList arguments;
  Outcome outcome;
  QString text;  // the message, or (ending in "...") how it starts
  friend void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayOptionsRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(GatewayOptionsRefused, SaysWhy) {
  const RefusedCase &c = GetParam();
  const GatewayOptionsFiles files;
  const ParsedGatewayOptions parsed = ParseGatewayOptions(files.Arguments(c.arguments));
  EXPECT_EQ(parsed.outcome, c.outcome) << parsed.text.toStdString();
  // The directory's name differs from run to run, so it is filled into the expected text in the
  // same way as into the arguments.
  QString expected = c.text;
  expected.replace(QStringLiteral("{dir}"), files.Dir());
  if (expected.endsWith(QStringLiteral("..."))) {
    // Only the dots go. For "{dir}/missing.json: ..." the colon and the space after it still have
    // to match, so the name alone is not enough.
    expected.chop(3);
    EXPECT_TRUE(parsed.text.startsWith(expected))
        << parsed.text.toStdString() << "\ndoes not start with " << expected.toStdString();
  } else {
    EXPECT_EQ(parsed.text, expected);
  }
}

// Mistakes in the arguments themselves. The numeric limits are probed one step outside, with the
// limits themselves accepted further below. An overlap names the first element both entries poll:
// D100:10 ends at D109, where D109:5 begins, and M0:16 and M0A:8 meet at bit 10, written M0A. The
// wording is compared in full, so changing a message in the parser means changing it here.
INSTANTIATE_TEST_SUITE_P(
    Usage, GatewayOptionsRefused,
    testing::Values(
        RefusedCase{"AnElementWithoutPoll",
                    {"D100"},
                    Outcome::Usage,
                    "D100: elements to poll go with --poll"},
        RefusedCase{
            "AnUnknownOption", {"--frobnicate"}, Outcome::Usage, "Unknown option 'frobnicate'."},
        RefusedCase{"IntervalPastADay",
                    {"--interval", "86400001"},
                    Outcome::Usage,
                    "--interval takes milliseconds from 0 to 86400000, not 86400001"},
        RefusedCase{"IntervalNegative",
                    {"--interval=-1"},
                    Outcome::Usage,
                    "--interval takes milliseconds from 0 to 86400000, not -1"},
        RefusedCase{"IntervalNoNumber",
                    {"--interval", "1e3"},
                    Outcome::Usage,
                    "--interval takes milliseconds from 0 to 86400000, not 1e3"},
        RefusedCase{"NoClients",
                    {"--max-clients", "0"},
                    Outcome::Usage,
                    "--max-clients takes a number from 1 to 1000, not 0"},
        RefusedCase{"TooManyClients",
                    {"--max-clients", "1001"},
                    Outcome::Usage,
                    "--max-clients takes a number from 1 to 1000, not 1001"},
        RefusedCase{"NoHistory",
                    {"--http", "8080", "--http-history-mb", "0"},
                    Outcome::Usage,
                    "--http-history-mb takes megabytes from 1 to 65536, not 0"},
        RefusedCase{"HistoryWithoutTheConsole",
                    {"--http-history-mb", "8"},
                    Outcome::Usage,
                    "--http-history-mb is for the web console: give --http HOST:PORT"},
        RefusedCase{"ACertificateWithoutItsKey",
                    {"--http", "8080", "--http-cert", "cert.pem"},
                    Outcome::Usage,
                    "--http-cert and --http-key go together"},
        RefusedCase{"AKeyWithoutItsCertificate",
                    {"--http", "8080", "--http-key", "key.pem"},
                    Outcome::Usage,
                    "--http-cert and --http-key go together"},
        RefusedCase{"ACertificateWithoutTheConsole",
                    {"--http-cert", "cert.pem", "--http-key", "key.pem"},
                    Outcome::Usage,
                    "--http-cert is for the web console: give --http HOST:PORT"},
        RefusedCase{"PlainWritesWithoutWrites",
                    {"--http", "0.0.0.0:8080", "--http-plain-writes"},
                    Outcome::Usage,
                    "--http-plain-writes is for writes: give --http-writes"},
        RefusedCase{
            "PlainWritesOverHttps",
            {"--http", "0.0.0.0:8080", "--http-writes", "--http-token-file", "{dir}/poll.json",
             "--http-plain-writes", "--http-cert", "cert.pem", "--http-key", "key.pem"},
            Outcome::Usage,
            "--http-plain-writes is for a console over plain HTTP, not with --http-cert"},
        RefusedCase{"NoConnectionsPerClient",
                    {"--http", "8080", "--http-max-per-client", "0"},
                    Outcome::Usage,
                    "--http-max-per-client takes a number from 1 to 1000, not 0"},
        RefusedCase{"SpinNegative",
                    {"--spin=-1"},
                    Outcome::Usage,
                    "--spin takes microseconds from 0 to 10000, not -1"},
        RefusedCase{"SpinPastTenMilliseconds",
                    {"--spin", "10001"},
                    Outcome::Usage,
                    "--spin takes microseconds from 0 to 10000, not 10001"},
        RefusedCase{"ListenOnAName",
                    {"--listen", "plc.example:1502"},
                    Outcome::Usage,
                    "--listen takes HOST:PORT, :PORT or PORT with an IP address, not "
                    "plc.example:1502"},
        RefusedCase{"ListenPortTooLarge",
                    {"--listen", "127.0.0.1:65536"},
                    Outcome::Usage,
                    "--listen takes HOST:PORT, :PORT or PORT with an IP address, not "
                    "127.0.0.1:65536"},
        RefusedCase{"ListenWithoutPort",
                    {"--listen", "127.0.0.1:"},
                    Outcome::Usage,
                    "--listen takes HOST:PORT, :PORT or PORT with an IP address, not "
                    "127.0.0.1:"},
        RefusedCase{"PollCountZero",
                    {"--poll", "D100:0"},
                    Outcome::Usage,
                    "--poll: D100:0: the count must be a positive number"},
        RefusedCase{"PollWithAType",
                    {"--poll", "D100@int32"},
                    Outcome::Usage,
                    "--poll: D100@int32: no type here: the gateway passes words as they are"},
        RefusedCase{"PollAnEmptyEntry",
                    {"--poll", "D100:10,"},
                    Outcome::Usage,
                    "--poll: an empty text: an element and a count, as \"D100:10\""},
        RefusedCase{
            "PollPastTheArea", {"--poll", "D9990:20"}, Outcome::Usage, "--poll: D9990:20: ..."},
        RefusedCase{"PollOverlapInOneList",
                    {"--poll", "D100:10,D105"},
                    Outcome::Usage,
                    "--poll: D100:10 and D105 both poll D105"},
        RefusedCase{"PollOverlapAcrossRepeats",
                    {"--poll", "M0:16", "--poll", "D100:10,M0A:8"},
                    Outcome::Usage,
                    "--poll: M0:16 and M0A:8 both poll M0A"},
        RefusedCase{"PollOverlapWithTheMapsPoll",
                    {"--map", "{dir}/poll.json", "--poll", "D109:5"},
                    Outcome::Usage,
                    "--poll: D100:10 and D109:5 both poll D109"},
        RefusedCase{"SerialSettingWithoutSerial",
                    {"--baud", "19200"},
                    Outcome::Usage,
                    "--baud is for a serial line: give --serial DEVICE"}),
    CaseName<RefusedCase>);

// The arguments are well formed, but what they name cannot be used, and that gives Refused in
// place of Usage. The overlap of D100:10 and D105 appears in both tables: typed after --poll it is
// Usage, inside a map file it is Refused. The last case needs a system that has /dev/null.
INSTANTIATE_TEST_SUITE_P(
    Files, GatewayOptionsRefused,
    testing::Values(RefusedCase{"MapMissing",
                                {"--map", "{dir}/missing.json"},
                                Outcome::Refused,
                                "{dir}/missing.json: ..."},
                    RefusedCase{"MapBroken",
                                {"--map", "{dir}/broken.json"},
                                Outcome::Refused,
                                "{dir}/broken.json: ..."},
                    // Within the map file the overlap is the file's fault, said with its line.
                    RefusedCase{"MapPollOverlap",
                                {"--map", "{dir}/overlap.json"},
                                Outcome::Refused,
                                "{dir}/overlap.json: entry 2 of poll, line 3: D100:10 and D105 "
                                "both poll D105"},
                    RefusedCase{"SerialNotATerminal",
                                {"--serial", "/dev/null"},
                                Outcome::Refused,
                                "/dev/null: not a serial device: a character device that is not "
                                "a terminal"}),
    CaseName<RefusedCase>);

// The initial values of the members are what the gateway uses when nothing is given, so a case
// states only what its arguments change and the test still checks everything else. NothingGiven
// checks the defaults alone. The constructor is there so that two arguments suffice and the other
// members keep these values.
struct AcceptedCase {
  AcceptedCase(const char *n, QStringList a) : name(n), arguments(std::move(a)) {}
  const char *name;
  QStringList arguments;
  QString address = QStringLiteral("127.0.0.1");
  int port = 502;
  bool wildcard = false;
  QStringList poll;  // "TEXT = AREA FIRST xCOUNT"
  int intervalMs = 1000;
  int maxClients = 32;
  friend void PrintTo(const AcceptedCase &c, std::ostream *os) { *os << c.name; }
};

// Goes through the option --listen only; the expected interval, client limit and empty poll list
// stay at the defaults.
AcceptedCase Listening(const char *name, const char *listen, const char *address, int port,
                       bool wildcard) {
  AcceptedCase c{name, {QStringLiteral("--listen"), QLatin1String(listen)}};
  c.address = QLatin1String(address);
  c.port = port;
  c.wildcard = wildcard;
  return c;
}

// The expected texts hold the entry as it was typed and, after the equals sign, the element it was
// taken to mean.
AcceptedCase Polling(const char *name, QStringList arguments, QStringList poll) {
  AcceptedCase c{name, std::move(arguments)};
  c.poll = std::move(poll);
  return c;
}

// Sets both numbers, since MostClients gives both options at once; the other cases repeat the
// default for the one they leave alone.
AcceptedCase Timing(const char *name, QStringList arguments, int intervalMs, int maxClients) {
  AcceptedCase c{name, std::move(arguments)};
  c.intervalMs = intervalMs;
  c.maxClients = maxClients;
  return c;
}

class GatewayOptionsAccepted : public testing::TestWithParam<AcceptedCase> {};

// Fatal on the outcome, because the options are compared only when parsing came to a run. The
// comparison covers all the settings of the case each time, so an option that disturbs another
// one's setting is noticed.
TEST_P(GatewayOptionsAccepted, IntoTheRunsSettings) {
  const AcceptedCase &c = GetParam();
  const GatewayOptionsFiles files;
  const ParsedGatewayOptions parsed = ParseGatewayOptions(files.Arguments(c.arguments));
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  const GatewayOptions &o = parsed.options;
  EXPECT_EQ(o.listen.address, c.address);
  EXPECT_EQ(o.listen.port, c.port);
  EXPECT_EQ(o.listen.allowWildcard, c.wildcard);
  EXPECT_EQ(o.listen.maxClients, c.maxClients);
  EXPECT_EQ(o.gateway.interval.count(), c.intervalMs);
  QStringList poll;
  for (const PollItem &item : o.gateway.map.poll) {
    // Both texts go into one call of arg, which fills %1 and %2 in a single pass. Chained calls
    // would search the inserted text for markers as well.
    poll << QStringLiteral("%1 = %2 %3 x%4")
                .arg(item.text, QLatin1String(Info(item.area).name))
                .arg(item.first)
                .arg(item.count);
  }
  EXPECT_EQ(poll, c.poll);
}

INSTANTIATE_TEST_SUITE_P(
    Listen, GatewayOptionsAccepted,
    testing::Values(AcceptedCase("NothingGiven", {}),
                    Listening("APortAlone", "1502", "127.0.0.1", 1502, false),
                    Listening("AColonAndAPort", ":1502", "127.0.0.1", 1502, false),
                    Listening("PortZero", "127.0.0.1:0", "127.0.0.1", 0, false),
                    Listening("Localhost", "localhost:1502", "127.0.0.1", 1502, false),
                    Listening("AnAddress", "192.168.1.5:502", "192.168.1.5", 502, false),
                    Listening("IPv6Loopback", "[::1]:1502", "::1", 1502, false),
                    Listening("EveryIPv4Interface", "0.0.0.0:1502", "0.0.0.0", 1502, true),
                    Listening("EveryIPv6Interface", "[::]:1502", "::", 1502, true)),
    CaseName<AcceptedCase>);

// The last digit of a bit's name is its place in the word, in hex: M12A is 12 * 16 + 10 = 202 and
// M100 is 10 * 16 + 0 = 160. The order of the result is fixed: the map's entries come before those
// of --poll even when --poll is given first. Entries that only touch, D100:10 and D110:10, are
// neither an overlap nor merged.
INSTANTIATE_TEST_SUITE_P(
    Poll, GatewayOptionsAccepted,
    testing::Values(Polling("One", {"--poll", "D100:10"}, {"D100:10 = D 100 x10"}),
                    Polling("ACountOfOne", {"--poll", "M12A"}, {"M12A = M 202 x1"}),
                    Polling("CommasAndRepeats", {"--poll", "D100:10,M0:16", "--poll", "T0:8"},
                            {"D100:10 = D 100 x10", "M0:16 = M 0 x16", "T0:8 = T 0 x8"}),
                    Polling("SpacesAroundEntries", {"--poll", " TV3:2 , CV0 "},
                            {"TV3:2 = TV 3 x2", "CV0 = CV 0 x1"}),
                    Polling("AdjacentEntries", {"--poll", "D100:10,D110:10"},
                            {"D100:10 = D 100 x10", "D110:10 = D 110 x10"}),
                    Polling("TheMapsFirst", {"--poll", "M0:16", "--map", "{dir}/poll.json"},
                            {"D100:10 = D 100 x10", "M0:16 = M 0 x16"}),
                    Polling("TheSameNumbersInOtherAreas", {"--poll", "D100:10,TV100:10,M100:10"},
                            {"D100:10 = D 100 x10", "TV100:10 = TV 100 x10",
                             "M100:10 = M 160 x10"})),
    CaseName<AcceptedCase>);

// Holds the accepted ends of the ranges: 0 and 86400000 ms, which is 24 * 60 * 60 * 1000, and 1
// and 1000 clients. The values one past them are in the refused cases.
INSTANTIATE_TEST_SUITE_P(
    Timing, GatewayOptionsAccepted,
    testing::Values(Timing("NoInterval", {"--interval", "0"}, 0, 32),
                    Timing("ADaysInterval", {"--interval", "86400000"}, 86400000, 32),
                    Timing("OneClient", {"--max-clients", "1"}, 1000, 1),
                    Timing("MostClients", {"--max-clients", "1000", "--interval", "250"}, 250,
                           1000)),
    CaseName<AcceptedCase>);

// The files a reload reads are those of the start: a relative path is the one from where the
// program started, whatever the directory is later.
TEST(GatewayOptionsFilesAgain, ARelativePathIsResolvedAtTheStart) {
  const GatewayOptionsFiles files;
  // The current directory belongs to the whole process, so it is noted here and put back at the
  // end for the tests that follow.
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(files.Dir()));
  const ParsedGatewayOptions parsed = ParseGatewayOptions(
      {QStringLiteral("vantrel-gateway"), QStringLiteral("--map"), QStringLiteral("poll.json"),
       QStringLiteral("--poll"), QStringLiteral("D300:2")});
  // Moves away before the file is read again. From here "poll.json" alone would no longer lead to
  // the file, so the read below can succeed only by the full path stored at parsing.
  ASSERT_TRUE(QDir::setCurrent(QDir::tempPath()));
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  // Both forms are kept: the name as it was typed, for messages, and the full path, for opening
  // the file.
  EXPECT_EQ(parsed.options.files.mapFile, QStringLiteral("poll.json"));
  EXPECT_EQ(parsed.options.files.mapPath, files.Path("poll.json"));
  ServedConfig config;
  QString error;
  // Reads from the stored file settings alone, without the command line. D300:2 was given with
  // --poll and not in the map, yet it is in the result after the map's own D100:10, so the entries
  // of the command line have to travel with those settings.
  EXPECT_TRUE(ReadGatewayFiles(Driver(), parsed.options.files, config, error))
      << error.toStdString();
  std::vector<std::string> polled;
  for (const PollItem &item : config.map.poll) polled.push_back(item.text.toStdString());
  EXPECT_EQ(polled, (std::vector<std::string>{"D100:10", "D300:2"}));
  ASSERT_TRUE(QDir::setCurrent(before));
}

// A refused file is said as at the start, with the name it was given by.
TEST(GatewayOptionsFilesAgain, ARefusedFileIsSaidAsAtTheStart) {
  // The name and the path are set apart on purpose: the file is found by mapPath, but the message
  // has to begin with mapFile.
  const GatewayOptionsFiles files;
  GatewayFiles given;
  given.mapFile = QStringLiteral("broken.json");
  given.mapPath = files.Path("broken.json");
  ServedConfig config;
  QString error;
  EXPECT_FALSE(ReadGatewayFiles(Driver(), given, config, error));
  const ParsedGatewayOptions parsed = ParseGatewayOptions(
      files.Arguments({QStringLiteral("--map"), QStringLiteral("{dir}/broken.json")}));
  ASSERT_EQ(parsed.outcome, Outcome::Refused);
  // The same words after the name.
  EXPECT_EQ(files.Dir() + QStringLiteral("/") + error, parsed.text);
}

// --spin reaches the line's reply wait, the line's wait for work (through the line's settings)
// and the server's loop alike; without it, the machine's default.
TEST(GatewayOptionsSpin, OneBudgetForEveryWait) {
  struct Case {
    QStringList arguments;
    std::chrono::microseconds spin;
  };
  // The first row gives no option and takes its expectation from DefaultSpinBudget, since the
  // default depends on the machine and cannot be written as a number. The others include both ends
  // of the accepted range, 0 and 10000 microseconds.
  const Case cases[] = {{{}, host::DefaultSpinBudget()},
                        {{"--spin", "0"}, std::chrono::microseconds(0)},
                        {{"--spin", "250"}, std::chrono::microseconds(250)},
                        {{"--spin", "10000"}, std::chrono::microseconds(10000)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    const GatewayOptionsFiles files;
    const ParsedGatewayOptions parsed = ParseGatewayOptions(files.Arguments(c.arguments));
    ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
    EXPECT_EQ(parsed.options.gateway.line.spin, c.spin);
    EXPECT_EQ(parsed.options.listen.spin, c.spin);
  }
}

// Options given more than once: only --poll adds up (above); any other option with a value is
// refused, not silently its last value.
RefusedCase Twice(const char *name, QStringList arguments, const char *option) {
  return RefusedCase{name, std::move(arguments), Outcome::Usage,
                     QStringLiteral("--%1 given twice").arg(QLatin1String(option))};
}

// The repeat is found before the values are used: a.csv and b.csv are not made by the test, and
// the answer is still about the option given twice. Two equal values are refused as well, as Map
// shows. "--interval=10" and "--interval 20" count as the same option. In TheFirstRepeated,
// --retries is named although the second --listen comes before the second --retries.
INSTANTIATE_TEST_SUITE_P(
    GivenTwice, GatewayOptionsRefused,
    testing::Values(
        Twice("Listen", {"--listen", "1502", "--listen", "1503"}, "listen"),
        Twice("Map", {"--map", "{dir}/poll.json", "--map", "{dir}/poll.json"}, "map"),
        Twice("Tags", {"--tags", "a.csv", "--tags", "b.csv"}, "tags"),
        Twice("Interval", {"--interval", "10", "--interval", "20"}, "interval"),
        Twice("MaxClients", {"--max-clients", "1", "--max-clients", "2"}, "max-clients"),
        Twice("ClientIdle", {"--client-idle", "1", "--client-idle", "2"}, "client-idle"),
        Twice("Spin", {"--spin", "1", "--spin", "2"}, "spin"),
        Twice("Mqtt", {"--mqtt", "h:1883", "--mqtt", "h:1884"}, "mqtt"),
        Twice("MqttUser", {"--mqtt", "h:1883", "--mqtt-user", "a", "--mqtt-user", "b"},
              "mqtt-user"),
        Twice("MqttTopic", {"--mqtt", "h:1883", "--mqtt-topic", "a", "--mqtt-topic", "b"},
              "mqtt-topic"),
        Twice("MqttSpoolMax",
              {"--mqtt", "h:1883", "--mqtt-spool-max", "1", "--mqtt-spool-max", "2"},
              "mqtt-spool-max"),
        Twice("Http", {"--http", "8080", "--http", "8081"}, "http"),
        Twice("HttpHistory", {"--http", "8080", "--http-history-mb", "1", "--http-history-mb", "2"},
              "http-history-mb"),
        Twice("HttpTokenFile",
              {"--http", "8080", "--http-token-file", "a", "--http-token-file", "b"},
              "http-token-file"),
        Twice("Tcp", {"--tcp", "h:1", "--tcp", "h:2"}, "tcp"),
        Twice("Serial", {"--serial", "/dev/a", "--serial", "/dev/b"}, "serial"),
        Twice("Baud", {"--serial", "/dev/a", "--baud", "9600", "--baud", "19200"}, "baud"),
        Twice("Timeout", {"--timeout", "100", "--timeout", "200"}, "timeout"),
        Twice("CharTimeout", {"--char-timeout", "20", "--char-timeout", "30"}, "char-timeout"),
        Twice("WithEquals", {"--interval=10", "--interval", "20"}, "interval"),
        // Of several, the first given twice is said.
        Twice("TheFirstRepeated",
              {"--retries", "1", "--listen", "1", "--listen", "2", "--retries", "2"}, "retries")),
    CaseName<RefusedCase>);

// Switches without a value may be repeated, as a second one cannot contradict the first. All the
// other settings must still be the defaults.
INSTANTIATE_TEST_SUITE_P(GivenTwice, GatewayOptionsAccepted,
                         testing::Values(AcceptedCase("FlagsTwice", {"--trace", "--trace",
                                                                     "--stats", "--stats"})),
                         CaseName<AcceptedCase>);

}  // namespace
}  // namespace vantrel::gateway

// ---------------------------------------------------------------------------------------------
// The web console's copy of the tags

namespace console {

using vantrel::gateway::ConsoleModel;
using vantrel::gateway::ConsoleTagInfo;

// The model addresses tags by their index in this list: 0 is "speed" and 1 is "lamp". The ten
// seconds at the end are the age after which a value counts as stale. Times are passed in by the
// caller in milliseconds, so the tests need no waiting.
ConsoleModel TwoTags() {
  return ConsoleModel({ConsoleTagInfo{QStringLiteral("speed"), QStringLiteral("D100"),
                                      QStringLiteral("uint16"), 1, true},
                       ConsoleTagInfo{QStringLiteral("lamp"), QStringLiteral("M03"),
                                      QStringLiteral("bit"), 1, false}},
                      std::chrono::seconds(10));
}

TEST(GatewayConsoleModel, AnEventCarriesOnlyTheTagsChangedSinceItsVersion) {
  ConsoleModel model = TwoTags();
  model.Good(0, "12", 12.0, 1000, QStringLiteral("t1"));
  model.Good(1, "1", 1.0, 1000, QStringLiteral("t1"));
  // Taken after both tags have a value, so neither of the first two reads counts as a change from
  // here on.
  const std::uint64_t seen = model.Version();
  model.Good(0, "13", 13.0, 1100, QStringLiteral("t2"));
  const QByteArray changed = model.TagsJson(seen);
  EXPECT_TRUE(changed.contains("\"speed\"")) << changed.constData();
  EXPECT_FALSE(changed.contains("\"lamp\"")) << changed.constData();
  // Without a version the text holds every tag, changed or not, as a page needs when it is first
  // opened.
  EXPECT_TRUE(model.TagsJson().contains("\"lamp\""));
}

// A change made between the wait for a change and the text of the tags is in the text; looking
// on from the version the text is of, it is not carried a second time.
TEST(GatewayConsoleModel, AChangeMadeWhileAnEventIsMadeIsCarriedOnce) {
  ConsoleModel model = TwoTags();
  model.Good(0, "12", 12.0, 1000, QStringLiteral("t1"));
  model.Good(1, "1", 1.0, 1000, QStringLiteral("t1"));
  const std::uint64_t waited = model.Version();  // the wait for a change ended here
  model.Good(0, "13", 13.0, 1100, QStringLiteral("t2"));
  std::uint64_t seen = 0;
  // The text is made from the older version, and the second argument receives the version the text
  // really is of. A caller that went on from waited instead would be sent the value 13 again with
  // the next event.
  const QByteArray event = model.TagsJson(waited, &seen);
  EXPECT_TRUE(event.contains("\"value\": 13")) << event.constData();
  EXPECT_EQ(seen, model.Version());
  // Nothing newer gives an empty list and still a complete JSON object, not an empty text.
  EXPECT_EQ(model.TagsJson(seen), QByteArray("{\"tags\": []}"));
}

// The time of the last good read moves on while the value stays, and reaches the page once a
// second, not with every scan.
TEST(GatewayConsoleModel, ATagReadAgainWithTheSameValueIsAChangeOnceASecond) {
  ConsoleModel model = TwoTags();
  model.Good(0, "12", 12.0, 10000, QStringLiteral("t0"));
  std::uint64_t seen = model.Version();
  // 400 ms after the value at 10000, less than a second, so the version stays and nobody waiting
  // for a change is woken.
  model.Fresh(0, 10400, QStringLiteral("t1"));
  EXPECT_EQ(model.Version(), seen);
  // Scans every 100 ms up to 11000, where a full second has passed since 10000. By then the
  // version must have moved, without any new value having come in.
  for (std::int64_t ms = 10500; ms <= 11000; ms += 100) model.Fresh(0, ms, QStringLiteral("t2"));
  EXPECT_GT(model.Version(), seen);
  EXPECT_TRUE(model.TagsJson(seen).contains("\"t2\""));
  seen = model.Version();
  // 100 ms after the scan at 11000 the version stays once more, but the time is stored all the
  // same: the full text below already has "t3".
  model.Fresh(0, 11100, QStringLiteral("t3"));
  EXPECT_EQ(model.Version(), seen);
  EXPECT_TRUE(model.TagsJson().contains("\"t3\""));  // asked for, the time is the latest
}

TEST(GatewayConsoleModel, AValueNotReadForItsTimeIsStaleUntilReadAgain) {
  ConsoleModel model = TwoTags();
  model.Good(0, "12", 12.0, 1000, QStringLiteral("t0"));
  // Good at 1000 and aged to 5000 makes 4 seconds, within the ten allowed. At 12000 it is 11
  // seconds, and the value turns stale with a reason. Age has to be called for that to happen, as
  // the model is told the time and does not look it up.
  model.Age(5000);
  EXPECT_TRUE(model.TagsJson().contains("\"quality\": \"good\""));
  model.Age(12000);
  EXPECT_TRUE(model.TagsJson().contains("\"quality\": \"stale\""));
  EXPECT_TRUE(model.TagsJson().contains("not read for")) << model.TagsJson().constData();
  // A read that finds the same value is enough to make it good again, and the reason has to go
  // along with the quality. "lamp" was never read and must not be stale either, since the check
  // searches the whole text.
  model.Fresh(0, 12100, QStringLiteral("t1"));
  EXPECT_FALSE(model.TagsJson().contains("\"stale\""));
  EXPECT_FALSE(model.TagsJson().contains("not read for")) << model.TagsJson().constData();
  model.Bad(0, QStringLiteral("no reply"));
  EXPECT_TRUE(model.TagsJson().contains("\"reason\": \"no reply\""));
}

TEST(GatewayConsoleModel, TheTrendKeepsTheLastTenMinutes) {
  ConsoleModel model = TwoTags();
  const std::int64_t minute = 60000;
  // One value a minute from 0 to 12 minutes. The text stays "1" while the number goes up, so the
  // pairs looked for below show that the trend is built from the number.
  for (int i = 0; i <= 12; ++i) model.Good(0, "1", i, i * minute, QStringLiteral("t"));
  const QByteArray history = *model.HistoryJson(QStringLiteral("speed"));
  // Ten minutes before the last value at 720000 is 120000. The value exactly that old is still
  // kept, the one at 60000 is not. The opening bracket is part of the search text, as "60000, 1"
  // alone would also be found inside "[660000, 11]".
  EXPECT_FALSE(history.contains("[60000, 1]")) << history.constData();
  EXPECT_TRUE(history.contains("[120000, 2]")) << history.constData();
  EXPECT_TRUE(history.contains("[720000, 12]"));
  // A name that is no tag gives no value at all, which a caller can tell from a known tag whose
  // trend is still empty. That is why the result above is dereferenced only for "speed", which
  // exists.
  EXPECT_FALSE(model.HistoryJson(QStringLiteral("nothing")).has_value());
}

}  // namespace console
