// From the host's units to the controller's: the cyclic read list built from the host's
// variables (clipped, cut, sorted and merged into blocks), the chunks of a one-shot read, the
// records of a host write, and the editor's text of an address.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "editor/address_text.h"
#include "lists/host_write.h"
#include "lists/once_read.h"
#include "lists/read_list_builder.h"
#include "protocol/area.h"
#include "support/printers.h"

namespace vantrel {
namespace {

// Every field set, and none to its default, so that a block or record shows any field it lost.
VarInfo Template() {
  VarInfo t;
  t.kind = 7;
  t.varId = 4321;
  t.op = 1;
  t.tagA = 11;
  t.tagB = 12;
  t.reserved1 = 13;
  t.area = QStringLiteral("tpl");
  t.addrText = QStringLiteral("tpl-text");
  t.reserved2 = 14;
  // BuildReadBlocks replaces area, addrText, addr and count, so these get values that no expected
  // block has: a negative addr or count, or the area "tpl", in a result shows at once that the
  // builder left the template's value in place.
  t.addr = -77;
  t.station = 9;
  t.count = -88;
  t.reserved3 = 15;
  t.reserved4 = 16;
  // Read blocks must hand this data on unchanged, while the records of a host write must replace
  // it. The two bytes differ from each other and from zero, so a leftover is told apart from zero
  // padding.
  t.data = Bytes({0xA5, 0x5A});
  return t;
}

// The fields a block or record carries over from its template unchanged.
void ExpectCarried(const VarInfo &actual, const VarInfo &from) {
  // Area, addrText, addr, count and data are left out because their rules differ between read
  // blocks, one-shot reads and host writes, so the callers check those themselves. EXPECT rather
  // than ASSERT lets one run report each lost field.
  EXPECT_EQ(actual.kind, from.kind);
  EXPECT_EQ(actual.varId, from.varId);
  EXPECT_EQ(actual.op, from.op);
  EXPECT_EQ(actual.tagA, from.tagA);
  EXPECT_EQ(actual.tagB, from.tagB);
  EXPECT_EQ(actual.reserved1, from.reserved1);
  EXPECT_EQ(actual.reserved2, from.reserved2);
  EXPECT_EQ(actual.station, from.station);
  EXPECT_EQ(actual.reserved3, from.reserved3);
  EXPECT_EQ(actual.reserved4, from.reserved4);
}

// A block's place: its area and, in block units, its addr and count.
struct Span {
  std::string area;
  std::int64_t addr;
  // For T and C the two numbers have different units: addr counts contacts and count counts bytes,
  // so {"T", 16, 1} covers contacts 16 to 23. For the other areas both count words.
  std::int64_t count;

  friend bool operator==(const Span &, const Span &) = default;
  // GoogleTest finds this by argument-dependent lookup and prints a failed comparison as "D 100
  // x6" instead of a dump of bytes. BulkTest also uses it for its trace text.
  friend void PrintTo(const Span &s, std::ostream *os) {
    *os << s.area << ' ' << s.addr << " x" << s.count;
  }
};

std::vector<Span> Spans(const std::vector<VarInfo> &blocks) {
  // The order of the blocks is kept, so comparing the result with a list of expected spans checks
  // the sorting as well as the contents.
  std::vector<Span> out;
  for (const VarInfo &b : blocks) out.push_back({b.area.toStdString(), b.addr, b.count});
  return out;
}

// A host variable in the host's units.
struct Var {
  const char *area;
  // Counted in bits for P, M, K, L and F, in contacts for T and C, and in words for D, TV and CV.
  // {"P", 16, 4} is therefore the first four bits of word 1, which the builder reports as word 1.
  int addr;
  int count;
};

// The variables with addrText "v0", "v1", ... in list order; the host's own fields are set too,
// to show the builder reads none of them.
QList<VarConfig> Configs(const std::vector<Var> &vars) {
  QList<VarConfig> out;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    VarConfig c;
    c.unused1 = QStringLiteral("u1");
    c.unused3 = QStringLiteral("u3");
    c.unused7 = 99;
    c.area = QString::fromLatin1(vars[i].area);
    // The index in the list is the only mark that tells two variables with equal area, addr and
    // count apart. It survives into the block's addrText, where OpenerTest, BulkTest and the order
    // tests read which variable opened the block.
    c.addrText = QStringLiteral("v%1").arg(i);
    c.addr = vars[i].addr;
    c.count = vars[i].count;
    out.append(c);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Cyclic read list

struct RebuildCase {
  const char *name;
  // The B of the case names. It limits a merged block to B words, or to B bytes (8 x B contacts)
  // for T and C; a value below 1 counts as 1.
  int blockSize;
  std::vector<Var> vars;
  std::vector<Span> blocks;

  // Printing just the name keeps the parameter readable in test listings and failure messages,
  // where GoogleTest would otherwise dump the whole struct.
  friend void PrintTo(const RebuildCase &c, std::ostream *os) { *os << c.name; }
};

// The fixture holds no state. It ties the parameter type to TEST_P and to the instantiation below,
// and the other parameterised fixtures here do the same.
class RebuildTest : public testing::TestWithParam<RebuildCase> {};

TEST_P(RebuildTest, Blocks) {
  const RebuildCase &c = GetParam();
  const VarInfo tpl = Template();
  const std::vector<VarInfo> blocks = BuildReadBlocks(Configs(c.vars), tpl, c.blockSize);
  EXPECT_EQ(Spans(blocks), c.blocks);
  for (const VarInfo &b : blocks) {
    ExpectCarried(b, tpl);
    // Data is compared here and not in ExpectCarried, since only reads carry the template's data
    // over; host writes fill in their own.
    EXPECT_EQ(b.data, tpl.data);
  }
}

// Three cases traced. P 0 x300 takes 300 / 16 + 1 = 19 words, cut into 8, 8 and 3. T 5 x64 is one
// piece ending at 69; its start goes down to 0 and its end up to 72, which makes 9 bytes although
// B is 8. D 0 x72 is cut at 64 words because a D piece may hold 8 x B, yet D 0 x40 and D 40 x1
// stay apart because merging stops at a span of B words.
INSTANTIATE_TEST_SUITE_P(
    ReadList, RebuildTest,
    testing::Values(
        RebuildCase{"Empty", 8, {}, {}},
        // Bit areas: word = addr / 16, words = (bit + count) / 16 + 1.
        RebuildCase{"BitsOfNeighbouringWordsMerge", 8, {{"P", 16, 4}, {"P", 32, 1}}, {{"P", 1, 2}}},
        RebuildCase{
            "BitsCutIntoBlocksOfB", 8, {{"P", 0, 300}}, {{"P", 0, 8}, {"P", 8, 8}, {"P", 16, 3}}},
        RebuildCase{"LastBitOfAWordTakesTwoWords", 8, {{"P", 15, 1}}, {{"P", 0, 2}}},
        RebuildCase{"WholeWordOfBitsTakesOneMore", 8, {{"M", 16, 16}}, {{"M", 1, 2}}},
        RebuildCase{"BitsInOddWords", 8, {{"L", 33, 40}}, {{"L", 2, 3}}},
        RebuildCase{"DistantBitsMergeWithinB", 8, {{"K", 0, 1}, {"K", 100, 1}}, {{"K", 0, 7}}},
        RebuildCase{"BitsClippedToTheArea", 8, {{"P", 4000, 160}}, {{"P", 250, 6}}},
        RebuildCase{"ExtraWordDroppedAtTheAreaEnd", 8, {{"F", 4080, 16}}, {{"F", 255, 1}}},
        RebuildCase{"AllBitsOfAnArea", 1000000, {{"M", 0, INT_MAX}}, {{"M", 0, 256}}},
        // Contacts: blocks start on a byte, count bytes, and span at most 8 x B contacts.
        RebuildCase{"ContactsFarApartWithBOne",
                    1,
                    {{"T", 5, 3}, {"T", 20, 1}},
                    {{"T", 0, 1}, {"T", 16, 1}}},
        RebuildCase{"ContactsWithinEightBMerge", 8, {{"T", 5, 3}, {"T", 20, 1}}, {{"T", 0, 3}}},
        RebuildCase{"ContactsInsideABlock", 8, {{"T", 0, 64}, {"T", 8, 8}}, {{"T", 0, 8}}},
        RebuildCase{"ContactsOnAdjacentBytesWithBOne",
                    1,
                    {{"T", 0, 8}, {"T", 8, 8}},
                    {{"T", 0, 1}, {"T", 8, 1}}},
        RebuildCase{"ContactSpanOfExactlyEightB", 8, {{"C", 0, 1}, {"C", 63, 1}}, {{"C", 0, 8}}},
        RebuildCase{"ContactSpanOfEightBPlusOne",
                    8,
                    {{"C", 0, 1}, {"C", 64, 1}},
                    {{"C", 0, 1}, {"C", 64, 1}}},
        RebuildCase{"ContactsCutIntoPiecesOfEightB",
                    4,
                    {{"T", 0, 200}},
                    {{"T", 0, 4},
                     {"T", 32, 4},
                     {"T", 64, 4},
                     {"T", 96, 4},
                     {"T", 128, 4},
                     {"T", 160, 4},
                     {"T", 192, 1}}},
        RebuildCase{"UnalignedFullPieceTakesOneMoreByte", 8, {{"T", 5, 64}}, {{"T", 0, 9}}},
        RebuildCase{"ContactPastTheBlockOpensAnOverlappingOne",
                    8,
                    {{"T", 0, 64}, {"T", 60, 10}},
                    {{"T", 0, 8}, {"T", 56, 2}}},
        RebuildCase{"ContactsClippedToTheArea", 8, {{"T", 250, 20}}, {{"T", 248, 1}}},
        RebuildCase{"AllContactsOfAnArea", 1000000, {{"C", 0, INT_MAX}}, {{"C", 0, 32}}},
        // Words.
        RebuildCase{"WordsMergeAcrossGaps",
                    8,
                    {{"D", 100, 2}, {"D", 105, 1}, {"D", 200, 4}},
                    {{"D", 100, 6}, {"D", 200, 4}}},
        RebuildCase{"WordSpanOfExactlyB", 8, {{"D", 0, 1}, {"D", 7, 1}}, {{"D", 0, 8}}},
        RebuildCase{
            "WordSpanOfBPlusOne", 8, {{"D", 0, 1}, {"D", 8, 1}}, {{"D", 0, 1}, {"D", 8, 1}}},
        RebuildCase{"DataPieceUpToEightB", 8, {{"D", 0, 40}}, {{"D", 0, 40}}},
        RebuildCase{"DataOfNineBWords", 8, {{"D", 0, 72}}, {{"D", 0, 64}, {"D", 64, 8}}},
        RebuildCase{"DataNextToALongPieceIsNotMerged",
                    8,
                    {{"D", 0, 40}, {"D", 40, 1}},
                    {{"D", 0, 40}, {"D", 40, 1}}},
        RebuildCase{"WordsPastTheBlockOpenAnOverlappingOne",
                    8,
                    {{"D", 0, 8}, {"D", 4, 8}},
                    {{"D", 0, 8}, {"D", 4, 8}}},
        RebuildCase{
            "TimerValuesCutIntoB", 8, {{"TV", 0, 20}}, {{"TV", 0, 8}, {"TV", 8, 8}, {"TV", 16, 4}}},
        RebuildCase{"WordsUnsortedWithSmallB",
                    8,
                    {{"D", 50, 1}, {"D", 10, 1}, {"D", 30, 1}},
                    {{"D", 10, 1}, {"D", 30, 1}, {"D", 50, 1}}},
        RebuildCase{"WordsUnsortedWithLargeB",
                    64,
                    {{"D", 50, 1}, {"D", 10, 1}, {"D", 30, 1}},
                    {{"D", 10, 41}}},
        RebuildCase{"SameVariableTwice", 8, {{"D", 5, 3}, {"D", 5, 3}}, {{"D", 5, 3}}},
        RebuildCase{"VariableInsideAnEarlierOne", 8, {{"D", 0, 6}, {"D", 2, 2}}, {{"D", 0, 6}}},
        RebuildCase{
            "ShorterVariableAtTheSameAddressAfter", 8, {{"D", 0, 6}, {"D", 0, 2}}, {{"D", 0, 6}}},
        RebuildCase{
            "ShorterVariableAtTheSameAddressBefore", 8, {{"D", 0, 2}, {"D", 0, 6}}, {{"D", 0, 6}}},
        // Clipping and dropping.
        RebuildCase{"DataClippedToTheArea", 8, {{"D", 9990, 100}}, {{"D", 9990, 10}}},
        RebuildCase{"LastDataWord", 8, {{"D", 9999, 1}}, {{"D", 9999, 1}}},
        RebuildCase{"TimerValuesClippedToTheArea", 8, {{"TV", 250, 20}}, {{"TV", 250, 6}}},
        RebuildCase{"CounterValuesClippedToTheArea", 8, {{"CV", 255, 3}}, {{"CV", 255, 1}}},
        RebuildCase{"HugeDataCount", 1000000, {{"D", 0, INT_MAX}}, {{"D", 0, 10000}}},
        RebuildCase{"HugeCountAtTheLastWord", 8, {{"D", 9999, INT_MAX}}, {{"D", 9999, 1}}},
        RebuildCase{"StartsPastTheEnd",
                    8,
                    {{"D", 10000, 1},
                     {"T", 256, 1},
                     {"C", 256, 1},
                     {"P", 4096, 1},
                     {"F", 4096, 1},
                     {"TV", 256, 1},
                     {"CV", 256, 1}},
                    {}},
        RebuildCase{"NegativeAddressOrCountBelowOne",
                    8,
                    {{"D", -1, 5}, {"D", 10, 0}, {"D", 20, -3}, {"T", -8, 16}, {"P", INT_MIN, 3}},
                    {}},
        RebuildCase{"UnknownAreaNames",
                    8,
                    {{"X", 1, 1},
                     {"d", 1, 1},
                     {"tv", 1, 1},
                     {"Tv", 1, 1},
                     {" D", 1, 1},
                     {"D ", 1, 1},
                     {"", 1, 1},
                     {"DT", 1, 1}},
                    {}},
        // Block size below 1 is 1.
        RebuildCase{"BlockSizeZero", 0, {{"D", 0, 2}, {"D", 2, 1}}, {{"D", 0, 2}, {"D", 2, 1}}},
        RebuildCase{"BlockSizeZeroContacts", 0, {{"T", 0, 16}}, {{"T", 0, 1}, {"T", 8, 1}}},
        RebuildCase{
            "BlockSizeNegative", -5, {{"P", 0, 32}}, {{"P", 0, 1}, {"P", 1, 1}, {"P", 2, 1}}},
        // Areas.
        RebuildCase{"AreasInListOrder",
                    8,
                    {{"CV", 1, 1},
                     {"TV", 1, 1},
                     {"D", 1, 1},
                     {"F", 16, 1},
                     {"L", 16, 1},
                     {"K", 16, 1},
                     {"M", 16, 1},
                     {"P", 16, 1},
                     {"C", 8, 1},
                     {"T", 8, 1}},
                    {{"T", 8, 1},
                     {"C", 8, 1},
                     {"P", 1, 1},
                     {"M", 1, 1},
                     {"K", 1, 1},
                     {"L", 1, 1},
                     {"F", 1, 1},
                     {"D", 1, 1},
                     {"TV", 1, 1},
                     {"CV", 1, 1}}},
        RebuildCase{
            "AreasNeverMerge",
            8,
            {{"M", 0, 1}, {"P", 0, 1}, {"C", 0, 1}, {"T", 0, 1}, {"CV", 0, 1}, {"TV", 0, 1}},
            {{"T", 0, 1}, {"C", 0, 1}, {"P", 0, 1}, {"M", 0, 1}, {"TV", 0, 1}, {"CV", 0, 1}}},
        RebuildCase{"ListOrderWithinEachArea",
                    8,
                    {{"D", 300, 1}, {"T", 100, 1}, {"D", 100, 1}, {"T", 0, 1}},
                    {{"T", 0, 1}, {"T", 96, 1}, {"D", 100, 1}, {"D", 300, 1}}}),
    [](const auto &p) { return std::string(p.param.name); });

// The addrText of each block is that of the variable that opened it.
struct OpenerCase {
  const char *name;
  int blockSize;
  std::vector<Var> vars;
  // One text for each expected block, in block order, so the number of blocks is checked too.
  std::vector<const char *> texts;

  friend void PrintTo(const OpenerCase &c, std::ostream *os) { *os << c.name; }
};

class OpenerTest : public testing::TestWithParam<OpenerCase> {};

TEST_P(OpenerTest, AddrText) {
  const OpenerCase &c = GetParam();
  std::vector<std::string> texts;
  for (const VarInfo &b : BuildReadBlocks(Configs(c.vars), Template(), c.blockSize)) {
    texts.push_back(b.addrText.toStdString());
  }
  // Both sides hold std::string so that the characters are compared; comparing const char pointers
  // would compare addresses.
  EXPECT_EQ(texts, std::vector<std::string>(c.texts.begin(), c.texts.end()));
}

// Ties are decided on the address in block units. P 20 and P 17 both fall in word 1, so they are
// equal and v0 opens the block. T 7 and T 2 share a byte but still sort by contact, so v1 opens
// it. In NewBlockAfterTheLimit the order is 0, 3, 9: the first two span 4 words and merge under
// v1, while word 9 would make the span 10, above 8, so v0 opens a second block.
INSTANTIATE_TEST_SUITE_P(
    ReadList, OpenerTest,
    testing::Values(
        OpenerCase{"LowestAddressOpens", 8, {{"D", 5, 1}, {"D", 3, 1}}, {"v1"}},
        OpenerCase{"FirstInListAtTheSameAddress", 8, {{"D", 3, 1}, {"D", 3, 4}}, {"v0"}},
        OpenerCase{"FirstInListAtTheSameAddressLonger", 8, {{"D", 3, 4}, {"D", 3, 1}}, {"v0"}},
        OpenerCase{"ContactsOfTheSameByte", 8, {{"T", 7, 1}, {"T", 2, 1}}, {"v1"}},
        OpenerCase{"BitsOfTheSameWordInListOrder", 8, {{"P", 20, 1}, {"P", 17, 1}}, {"v0"}},
        OpenerCase{
            "EachCutPieceOpensWithItsVariable", 8, {{"D", 0, 72}, {"D", 64, 1}}, {"v0", "v0"}},
        OpenerCase{
            "NewBlockAfterTheLimit", 8, {{"D", 9, 1}, {"D", 0, 1}, {"D", 3, 1}}, {"v1", "v0"}},
        OpenerCase{
            "DroppedVariablesOpenNothing", 8, {{"X", 0, 1}, {"D", -1, 2}, {"D", 0, 1}}, {"v2"}},
        OpenerCase{"PerArea", 8, {{"D", 0, 1}, {"C", 0, 1}, {"T", 0, 1}}, {"v2", "v1", "v0"}}),
    [](const auto &p) { return std::string(p.param.name); });

// Deterministic on every platform: the generator's raw output, reduced by modulo.
class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}
  // In [lo, hi).
  int Between(int lo, int hi) {
    // Requires hi > lo, since equal bounds would divide by zero. Between(-2, 40) gives -2 to 39.
    // The standard fixes the output of mt19937 but not that of its distributions, so using one of
    // those could change the lists from one library to another.
    return lo + static_cast<int>(engine_() % static_cast<std::uint32_t>(hi - lo));
  }

 private:
  std::mt19937 engine_;
};

// Equal addresses sort in list order: with many variables at each of a few addresses, each block
// is opened by the first variable at its address and widened by the longest.
TEST(ReadListOrder, EqualAddressesKeepListOrder) {
  Random random(5);
  std::vector<Var> vars;
  for (int round = 0; round < 10; ++round) {
    // Ten variables land on each of 20 addresses. The addresses are 100 apart and the block size
    // is 8, so blocks at different addresses cannot merge and exactly 20 blocks are expected.
    for (int k = 0; k < 20; ++k) vars.push_back({"D", k * 100, 1});
  }
  // A Fisher-Yates shuffle written out by hand, because std::shuffle may give different orders in
  // different standard libraries. Position i swaps with one from 0 to i, hence the upper bound i +
  // 1.
  for (std::size_t i = vars.size() - 1; i > 0; --i) {
    std::swap(vars[i], vars[static_cast<std::size_t>(random.Between(0, static_cast<int>(i) + 1))]);
  }
  // Counts run from 1 to 5, below the block size of 8, so each variable stays one piece and the
  // longest at an address can widen the block that the first one opened.
  for (Var &v : vars) v.count = random.Between(1, 6);

  std::vector<Span> expectedSpans;
  std::vector<std::string> expectedTexts;
  for (int k = 0; k < 20; ++k) {
    // The expected opener is found by scanning the shuffled list from its start: -1 means none
    // seen yet, and the first match is kept while longest goes on growing.
    int first = -1;
    int longest = 0;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      if (vars[i].addr != k * 100) continue;
      if (first < 0) first = static_cast<int>(i);
      longest = std::max(longest, vars[i].count);
    }
    expectedSpans.push_back({"D", k * 100, longest});
    std::string text = "v";
    text += std::to_string(first);
    expectedTexts.push_back(text);
  }

  const std::vector<VarInfo> blocks = BuildReadBlocks(Configs(vars), Template(), 8);
  EXPECT_EQ(Spans(blocks), expectedSpans);
  std::vector<std::string> texts;
  for (const VarInfo &b : blocks) texts.push_back(b.addrText.toStdString());
  EXPECT_EQ(texts, expectedTexts);
}

// A large unsorted list with variables inside, across and outside their areas.
struct BulkCase {
  const char *name;
  int blockSize;
  // Each block size has its own fixed seed, so the cases run on different lists and a failure can
  // be repeated.
  unsigned seed;

  friend void PrintTo(const BulkCase &c, std::ostream *os) { *os << c.name; }
};

class BulkTest : public testing::TestWithParam<BulkCase> {};

bool IsContacts(Area area) {
  return Info(area).kind == AreaKind::Contact;
}

// Block units of the area: contacts for T and C, words otherwise.
std::int64_t Units(Area area) {
  // In a bit area addresses counts bits and elements counts words, 4096 against 256 for P. Blocks
  // there are placed by word, so the word count is the bound that matters.
  return IsContacts(area) ? Info(area).addresses : Info(area).elements;
}

// A valid variable's range in block units: its contacts, the words its bits take (one more than
// the whole quotient, within the area), or its words; clipped to the area.
std::pair<std::int64_t, std::int64_t> UnitRange(Area area, std::int64_t addr, std::int64_t count) {
  // Returns a half-open range and expects 0 <= addr < addresses and count >= 1; callers drop other
  // variables first. The sum is taken in 64 bits because addr 9999 with a count of INT_MAX does
  // not fit in an int.
  const std::int64_t end = std::min<std::int64_t>(addr + count, Info(area).addresses);
  if (Info(area).kind != AreaKind::Bit) return {addr, end};
  const std::int64_t word = addr / 16;
  // For P 4000 x160 the end was clipped to 4096, so this gives word 250 and 96 / 16 + 1 = 7 words.
  // That would end at 257, and the clip to 256 leaves 6 words.
  return {word, std::min<std::int64_t>(word + (addr % 16 + end - addr) / 16 + 1, Units(area))};
}

// Exact blocks are not predicted here. Each block is checked against the limits and marks the
// units it covers, then each valid variable must find all its units marked. This holds for
// whatever list the seed produces.
TEST_P(BulkTest, BlocksCoverEveryVariableWithinTheLimits) {
  const BulkCase &c = GetParam();
  const std::int64_t b = c.blockSize;
  static const char *const kNames[] = {"T", "C",  "P",  "M", "K", "L", "F",
                                       "D", "TV", "CV", "X", "d", "Tv"};
  Random random(c.seed);
  std::vector<Var> vars;
  for (int i = 0; i < 2000; ++i) {
    // The bound 13 is the length of kNames and must change with it. The last three names belong to
    // no area, so their variables must leave no trace in the blocks.
    const char *name = kNames[random.Between(0, 13)];
    const std::optional<Area> area = FindArea(QString::fromLatin1(name));
    const int addresses = area ? Info(*area).addresses : 1000;
    // Runs from 20 below the area to 19 past its last valid address plus one, so some variables
    // start outside at either end and must be dropped.
    const int addr = random.Between(-20, addresses + 20);
    // One variable in four may be up to 1999 long, which forces cutting and clipping; the rest
    // stay below 40 and mostly exercise merging. Both ranges include -2 to 0, which must be
    // dropped.
    const int count = random.Between(0, 4) == 0 ? random.Between(-2, 2000) : random.Between(-2, 40);
    vars.push_back({name, addr, count});
  }
  const VarInfo tpl = Template();
  const std::vector<VarInfo> blocks = BuildReadBlocks(Configs(vars), tpl, c.blockSize);

  std::vector<std::vector<bool>> covered(kAreaCount);
  // The area's enum value is the index into covered, so the values must lie in 0 to kAreaCount -
  // 1. The new entries start as false.
  for (const AreaInfo &info : kAreas) covered[static_cast<int>(info.area)].resize(Units(info.area));
  int lastArea = 0;
  // Starting at -1 lets the first block of an area begin at 0 and still pass both order checks
  // below.
  std::int64_t lastStart = -1;
  std::int64_t lastEnd = -1;
  for (const VarInfo &block : blocks) {
    SCOPED_TRACE(testing::PrintToString(Span{block.area.toStdString(), block.addr, block.count}));
    ExpectCarried(block, tpl);
    const std::optional<Area> area = FindArea(block.area);
    ASSERT_TRUE(area);
    const int index = static_cast<int>(*area);
    ASSERT_GE(index, lastArea) << "areas out of order";
    // Addresses start afresh in each area, so the previous area's last start and end say nothing
    // about this one.
    if (index != lastArea) lastStart = lastEnd = -1;
    lastArea = index;

    const bool contacts = IsContacts(*area);
    const std::int64_t start = block.addr;
    // A contact block counts bytes, so its count is multiplied by 8 to get an end in contacts, the
    // unit of its addr.
    const std::int64_t end = block.addr + (contacts ? 8 : 1) * std::int64_t{block.count};
    EXPECT_GE(start, 0);
    EXPECT_GE(block.count, 1);
    EXPECT_LE(end, Units(*area)) << "past the area";
    // Equal starts are allowed: with B = 8, D 0 x1 followed by D 0 x40 gives two blocks at 0,
    // because 40 words are too many to merge. The end must still grow, or the second block would
    // read nothing new.
    EXPECT_GE(start, lastStart) << "not sorted";
    EXPECT_GT(end, lastEnd) << "adds nothing to the blocks before it";
    lastStart = start;
    lastEnd = end;
    if (contacts) {
      EXPECT_EQ(start % 8, 0);
      // 8 x B contacts; one byte more when a whole piece starts off a byte boundary.
      EXPECT_LE(block.count, b + 1);
    } else {
      // D has the wider bound because one long variable is cut into pieces of 8 x B words, though
      // short ones merge only up to B.
      EXPECT_LE(block.count, *area == Area::D ? 8 * b : b);
    }
    // The failed EXPECTs above do not stop the test, so the range is clipped again here to keep a
    // wrong block from writing outside covered.
    for (std::int64_t u = std::max<std::int64_t>(start, 0); u < std::min(end, Units(*area)); ++u) {
      covered[index][static_cast<std::size_t>(u)] = true;
    }

    // Opened by a variable of its area whose range reaches into the block's first unit (or byte).
    const int opener = block.addrText.mid(1).toInt();
    // toInt gives 0 for text it cannot read, so the text is rebuilt from the number and compared.
    // It has to be an ASSERT, since opener is used as an index right after.
    ASSERT_EQ(block.addrText, QStringLiteral("v%1").arg(opener));
    const Var &v = vars[static_cast<std::size_t>(opener)];
    EXPECT_EQ(QString::fromLatin1(v.area), block.area);
    const auto [lo, hi] = UnitRange(*area, v.addr, v.count);
    // A contact block starts at its byte, so its opener may begin up to 7 contacts later: T 13
    // opens a block at 8. The opener may also begin long before the block, when the block comes
    // from a later piece of a cut variable.
    EXPECT_LT(lo, start + (contacts ? 8 : 1));
    EXPECT_GT(hi, start);
  }

  for (std::size_t i = 0; i < vars.size(); ++i) {
    const Var &v = vars[i];
    const std::optional<Area> area = FindArea(QString::fromLatin1(v.area));
    // These are the variables the builder drops: unknown area, negative address, count below 1, or
    // a start past the end. The check also meets what UnitRange requires.
    if (!area || v.addr < 0 || v.count < 1 || v.addr >= Info(*area).addresses) continue;
    const auto [lo, hi] = UnitRange(*area, v.addr, v.count);
    for (std::int64_t u = lo; u < hi; ++u) {
      // ASSERT stops at the first uncovered unit; a long variable could otherwise report thousands
      // of them.
      ASSERT_TRUE(covered[static_cast<int>(*area)][static_cast<std::size_t>(u)])
          << "v" << i << " " << v.area << " " << v.addr << " x" << v.count << ": unit " << u;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ReadList, BulkTest,
                         testing::Values(BulkCase{"BlockSize1", 1, 11},
                                         BulkCase{"BlockSize3", 3, 12},
                                         BulkCase{"BlockSize8", 8, 13},
                                         BulkCase{"BlockSize32", 32, 14},
                                         BulkCase{"BlockSize100", 100, 15}),
                         [](const auto &p) { return std::string(p.param.name); });

// The read list built the plain way, one area after another: the pieces of the area's variables
// in list order, stably sorted by address, then merged while a block spans at most its limit.
std::vector<VarInfo> PlainBlocks(const QList<VarConfig> &vars, const VarInfo &tpl, int blockSize) {
  // A half-open range in block units, before any rounding to bytes. The var index leads back to
  // the area name and addrText when the piece opens a block.
  struct Piece {
    std::int64_t addr;
    std::int64_t end;
    int var;
  };
  // Held in 64 bits so that 8 * b and readPiece * b do not overflow when the block size is
  // INT_MAX.
  const std::int64_t b = std::max(blockSize, 1);
  std::vector<VarInfo> blocks;
  for (const AreaInfo &info : kAreas) {
    std::vector<Piece> pieces;
    for (int i = 0; i < vars.size(); ++i) {
      const VarConfig &v = vars[i];
      // An unknown name gives an empty optional, which differs from each area, so the variable is
      // skipped in all passes. The range checks must come before UnitRange, which relies on them.
      if (FindArea(v.area) != info.area || v.addr < 0 || v.count < 1 || v.addr >= info.addresses) {
        continue;
      }
      const auto [lo, hi] = UnitRange(info.area, v.addr, v.count);
      const std::int64_t piece = info.readPiece * b;
      // Cuts the range into steps of piece and shortens the last one: D 0 x72 with b = 8 gives 0
      // to 64 and 64 to 72. Pieces of one variable go in with rising addresses, in list order
      // across variables.
      for (std::int64_t a = lo; a < hi; a += piece)
        pieces.push_back({a, std::min(a + piece, hi), i});
    }
    // The sort must be stable: among equal addresses the earliest in the list has to come first,
    // because it gives the block its addrText.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece &l, const Piece &r) { return l.addr < r.addr; });

    const std::int64_t granule = IsContacts(info.area) ? 8 : 1;
    // Limits merging only. A single piece may be longer, as a D piece of 8 x b words is, and it
    // then opens a block that merges nothing further.
    const std::int64_t limit = IsContacts(info.area) ? 8 * b : b;
    const auto roundUp = [granule](std::int64_t n) {
      return (n + granule - 1) / granule * granule;
    };
    bool open = false;
    std::int64_t start = 0;
    std::int64_t end = 0;
    for (const Piece &p : pieces) {
      // The piece already lies inside the open block. The end is rounded up, so for contacts this
      // includes those in the last byte that no variable had asked for yet.
      if (open && p.end <= end) continue;
      // The span is tested before rounding. That is enough, because start and limit are multiples
      // of the granule for contacts, so rounding up cannot push the block past the limit.
      if (open && p.end - start <= limit) {
        end = start + roundUp(p.end - start);
        blocks.back().count = static_cast<qint32>((end - start) / granule);
        continue;
      }
      open = true;
      start = p.addr - p.addr % granule;
      // Start is already rounded down, so the length is measured from there. T 60 x10 with b = 8
      // starts at 56, and 70 - 56 = 14 rounds up to 16, which makes 2 bytes.
      end = start + roundUp(p.end - start);
      VarInfo block = tpl;
      block.area = vars[p.var].area;
      block.addrText = vars[p.var].addrText;
      // The narrowing loses nothing, since valid pieces are clipped to their area and the largest,
      // D, ends at 10000.
      block.addr = static_cast<qint32>(start);
      block.count = static_cast<qint32>((end - start) / granule);
      blocks.push_back(block);
    }
  }
  return blocks;
}

// Area names, the ten and some that are none.
constexpr const char *kAnyNames[] = {"T", "C",  "P",  "M", "K",  "L", "F",
                                     "D", "TV", "CV", "X", "Tv", "d", ""};
constexpr int kAnyNameCount = static_cast<int>(std::size(kAnyNames));

// n variables as hosts get them wrong and right: unknown names, addresses and counts far outside
// the areas, and many variables piled on the same address (each with its own addrText). Most
// crowd into one area, so that an area holds a few pieces in one list and thousands in another.
std::vector<Var> RandomVars(Random &random, const char *crowded, int n) {
  static const int kWildAddrs[] = {INT_MIN, INT_MIN + 1, -100000,     -17,
                                   -1,      1 << 30,     INT_MAX - 1, INT_MAX};
  // The large values overflow an int when added to an address, so they show whether the builder
  // clips in a wider type. Both tables are indexed with their lengths written as numbers below, 8
  // for addresses and 7 for counts.
  static const int kWildCounts[] = {INT_MIN, -1000, -1, 0, 1 << 30, INT_MAX - 1, INT_MAX};
  std::vector<Var> vars;
  for (int i = 0; i < n; ++i) {
    // A third of the draws take any name from kAnyNames; the others use the crowded one.
    Var v{random.Between(0, 3) == 0 ? kAnyNames[random.Between(0, kAnyNameCount)] : crowded, 0, 0};
    const std::optional<Area> area = FindArea(QString::fromLatin1(v.area));
    const int addresses = area ? Info(*area).addresses : 10000;
    const int how = random.Between(0, 12);
    if (how < 3 && !vars.empty()) {
      // Copies an earlier variable for the sake of its area and address; the switch below draws a
      // new count. The result is an exact tie on address with different lengths. The empty check
      // matters because Between(0, 0) would divide by zero, so an empty list falls through to a
      // later branch.
      v = vars[static_cast<std::size_t>(random.Between(0, static_cast<int>(vars.size())))];
    } else if (how == 3) {
      v.addr = kWildAddrs[random.Between(0, 8)];
    } else if (how == 4) {
      // Lands close to the end of the area, from 19 before it to 2 past it. The addresses from the
      // end onwards must be dropped and the others clipped.
      v.addr = addresses - random.Between(-2, 20);
    } else if (how < 7) {
      // A few addresses many share, so that even large blocks are opened among equals.
      v.addr = random.Between(0, 4) * (addresses / 4);
    } else {
      v.addr = random.Between(0, addresses);
    }
    switch (random.Between(0, 8)) {
      case 0:
        v.count = kWildCounts[random.Between(0, 7)];
        break;
      case 1:
        // Up to nearly twice the area's size, so many of these run over its end and, in large
        // areas with a small block size, are cut into thousands of pieces.
        v.count = random.Between(1, 2 * addresses);
        break;
      default:
        v.count = random.Between(1, 40);
    }
    vars.push_back(v);
  }
  return vars;
}

class SameAsStableSortTest : public testing::TestWithParam<int> {};

// Every field of every block as the plain build gives it, ties between equal addresses included.
TEST_P(SameAsStableSortTest, EveryField) {
  const int blockSize = GetParam();
  // One generator serves all lists of a block size, so each list depends on the draws made before
  // it. Adding or removing a draw in RandomVars changes the lists that follow.
  Random random(static_cast<unsigned>(blockSize) ^ 0x5EEDu);
  const VarInfo tpl = Template();
  // Every name crowds a short list and a long one, long enough to fill even D with thousands of
  // pieces.
  for (int list = 0; list < 2 * kAnyNameCount; ++list) {
    const int n = list % 2 == 0 ? random.Between(0, 150) : random.Between(2000, 3000);
    const QList<VarConfig> vars = Configs(RandomVars(random, kAnyNames[list % kAnyNameCount], n));
    SCOPED_TRACE("list " + std::to_string(list) + " of " + std::to_string(vars.size()));
    const std::vector<VarInfo> expected = PlainBlocks(vars, tpl, blockSize);
    const std::vector<VarInfo> actual = BuildReadBlocks(vars, tpl, blockSize);
    // ASSERT, because the loop below indexes expected by the size of actual and needs both to have
    // the same length.
    ASSERT_EQ(Spans(actual), Spans(expected));
    for (std::size_t i = 0; i < actual.size(); ++i) {
      SCOPED_TRACE("block " + std::to_string(i));
      ExpectCarried(actual[i], expected[i]);
      EXPECT_EQ(actual[i].area, expected[i].area);
      EXPECT_EQ(actual[i].addrText, expected[i].addrText);
      EXPECT_EQ(actual[i].addr, expected[i].addr);
      EXPECT_EQ(actual[i].count, expected[i].count);
      EXPECT_EQ(actual[i].data, expected[i].data);
    }
    // Stops after the first list that differs, so one fault does not bury the log under the output
    // of the remaining lists.
    if (HasFailure()) return;
  }
}

// INT_MIN, -5 and 0 must act like 1, each on lists of its own since the seed follows the value.
// INT_MAX puts a whole area within one block's limit and overflows 32 bits once multiplied by 8.
INSTANTIATE_TEST_SUITE_P(ReadList, SameAsStableSortTest,
                         testing::Values(INT_MIN, -5, 0, 1, 2, 8, 32, 1000, INT_MAX),
                         [](const testing::TestParamInfo<int> &p) {
                           // Test names may not contain a minus sign, so -5 becomes "Minus5". The
                           // negation is done in 64 bits because the positive counterpart of
                           // INT_MIN does not fit in an int.
                           return (p.param < 0 ? "Minus" : "") +
                                  std::to_string(p.param < 0 ? -std::int64_t{p.param} : p.param);
                         });

// ---------------------------------------------------------------------------------------------
// One-shot reads

struct Chunk {
  // Counted in contacts for T and C, whose count is in bytes, so {32, 4} stands for contacts 32 to
  // 63. In the other areas both are words.
  std::int64_t addr;
  std::int64_t count;

  friend bool operator==(const Chunk &, const Chunk &) = default;
  friend void PrintTo(const Chunk &k, std::ostream *os) { *os << k.addr << " x" << k.count; }
};

struct OnceCase {
  const char *name;
  const char *area;
  int addr;
  int count;
  int blockSize;
  // The plan's start and count after conversion and clipping, before the cut into chunks. The
  // start of a bit read is in words and that of a contact read is the first contact of its byte.
  std::int64_t planAddr;
  std::int64_t planCount;
  std::vector<Chunk> chunks;

  friend void PrintTo(const OnceCase &c, std::ostream *os) { *os << c.name; }
};

class OnceReadTest : public testing::TestWithParam<OnceCase> {};

TEST_P(OnceReadTest, PlanAndChunks) {
  const OnceCase &c = GetParam();
  VarInfo record = Template();
  record.area = QString::fromLatin1(c.area);
  record.addr = c.addr;
  record.count = c.count;
  const OnceReadPlan plan = PlanOnceRead(record, c.blockSize);
  EXPECT_EQ(plan.addr, c.planAddr);
  EXPECT_EQ(plan.count, c.planCount);
  // Checked first so that a plan with a wildly wrong count fails here instead of running the loop
  // below for a very long time.
  ASSERT_LE(plan.Chunks(), 1000);
  std::vector<Chunk> chunks;
  for (std::int64_t i = 0; i < plan.Chunks(); ++i) {
    // Each chunk starts from a fresh copy of the record, so its place must follow from the index
    // alone and not from the chunk applied before it.
    VarInfo r = record;
    plan.Apply(i, r);
    chunks.push_back({r.addr, r.count});
    ExpectCarried(r, record);
    EXPECT_EQ(r.area, record.area);
    EXPECT_EQ(r.addrText, record.addrText);
    EXPECT_EQ(r.data, record.data);
  }
  EXPECT_EQ(chunks, c.chunks);
}

// P 0x1A3 is bit 419, word 26 bit 3, and (3 + 20) / 16 + 1 = 2 words. Contacts follow the same
// rule by bytes, unlike in the cyclic list: T 0 x200 takes 200 / 8 + 1 = 26 bytes, where the read
// list takes 25. With a block size of 4 the chunks step by 32 contacts and the last holds 2 bytes.
// A name outside the ten areas is cut into chunks but neither converted nor clipped.
INSTANTIATE_TEST_SUITE_P(
    OnceRead, OnceReadTest,
    testing::Values(
        OnceCase{"BitsToWords", "P", 0x1A3, 20, 8, 26, 2, {{26, 2}}},
        OnceCase{"LastBitOfAWord", "M", 15, 1, 8, 0, 2, {{0, 2}}},
        OnceCase{"WholeWordOfBitsTakesOneMore", "K", 0, 16, 8, 0, 2, {{0, 2}}},
        OnceCase{"BitsClippedToTheArea", "P", 4090, 100, 8, 255, 1, {{255, 1}}},
        OnceCase{"BitsPastTheEnd", "F", 4096, 1, 8, 256, 0, {}},
        OnceCase{"AllBits", "L", 0, INT_MAX, 100, 0, 256, {{0, 100}, {100, 100}, {200, 56}}},
        OnceCase{"ContactsToBytes", "T", 13, 3, 8, 8, 2, {{8, 2}}},
        OnceCase{"ContactByteTakesOneMore", "T", 8, 8, 8, 8, 2, {{8, 2}}},
        OnceCase{"ContactChunksStepEightB",
                 "T",
                 0,
                 200,
                 4,
                 0,
                 26,
                 {{0, 4}, {32, 4}, {64, 4}, {96, 4}, {128, 4}, {160, 4}, {192, 2}}},
        OnceCase{"ContactsClippedToTheArea", "T", 248, 100, 8, 248, 1, {{248, 1}}},
        OnceCase{"AllContacts", "C", 0, INT_MAX, 8, 0, 32, {{0, 8}, {64, 8}, {128, 8}, {192, 8}}},
        OnceCase{"ContactsPastTheEnd", "C", 256, 1, 8, 256, 0, {}},
        OnceCase{"DataChunks", "D", 0, 20, 8, 0, 20, {{0, 8}, {8, 8}, {16, 4}}},
        OnceCase{"DataCountZero", "D", 0, 0, 8, 0, 0, {}},
        OnceCase{"DataCountNegative", "D", 0, -4, 8, 0, 0, {}},
        OnceCase{"DataClippedToTheArea", "D", 9999, 5, 8, 9999, 1, {{9999, 1}}},
        OnceCase{"DataPastTheEnd", "D", 10000, 5, 8, 10000, 0, {}},
        OnceCase{"HugeDataCount",
                 "D",
                 0,
                 INT_MAX,
                 4096,
                 0,
                 10000,
                 {{0, 4096}, {4096, 4096}, {8192, 1808}}},
        OnceCase{"TimerValuesClipped", "TV", 250, 20, 8, 250, 6, {{250, 6}}},
        OnceCase{"CounterValuesPastTheEnd", "CV", 256, 1, 8, 256, 0, {}},
        OnceCase{"UnknownAreaUnchanged", "X", 5, 10, 4, 5, 10, {{5, 4}, {9, 4}, {13, 2}}},
        OnceCase{"UnknownAreaNotClipped", "d", 9999, 5, 8, 9999, 5, {{9999, 5}}},
        OnceCase{"BlockSizeZero", "D", 0, 3, 0, 0, 3, {{0, 1}, {1, 1}, {2, 1}}},
        OnceCase{"BlockSizeNegativeContacts", "T", 0, 16, -5, 0, 3, {{0, 1}, {8, 1}, {16, 1}}}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Host writes

// Bytes 0, 1, 2, ... n - 1.
QByteArray Ramp(int n) {
  // Each byte equals its own offset, so a wrong slice shows where it was taken from. This holds up
  // to 256 bytes, after which the values repeat.
  QByteArray out;
  for (int i = 0; i < n; ++i) out.append(static_cast<char>(i));
  return out;
}

QByteArray Zeros(int n) {
  return QByteArray(n, '\0');
}

struct Written {
  std::int64_t addr;
  std::int64_t count;
  QString addrText;
  QByteArray data;

  friend bool operator==(const Written &l, const Written &r) {
    return l.addr == r.addr && l.count == r.count && l.addrText == r.addrText && l.data == r.data;
  }
  friend void PrintTo(const Written &w, std::ostream *os) {
    *os << w.addr << " x" << w.count << ' ';
    ::PrintTo(w.addrText, os);
    *os << ' ';
    ::PrintTo(w.data, os);
  }
};

struct WriteCase {
  const char *name;
  Area area;
  std::int64_t address;
  // One byte for each bit or contact, two for each word. It may be shorter or longer than count
  // needs: missing bytes are written as zeros and surplus ones are ignored.
  QByteArray values;
  std::int64_t count;
  // Limits the words in one record and has no effect on bits and contacts, which get a record
  // each. Below 1 it counts as 1.
  int blockSize;
  std::vector<Written> records;

  friend void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }
};

class HostWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(HostWriteTest, Records) {
  const WriteCase &c = GetParam();
  VarInfo tpl = Template();
  tpl.data.clear();  // as the host's write hands it over
  const std::vector<VarInfo> records =
      SplitHostWrite(tpl, c.area, c.address, c.values, c.count, c.blockSize);
  std::vector<Written> written;
  for (const VarInfo &r : records) {
    written.push_back({r.addr, r.count, r.addrText, r.data});
    ExpectCarried(r, tpl);
    // The area name comes from the template even though the area is also passed as an argument.
    // The template says "tpl", so a name derived from the argument would fail here.
    EXPECT_EQ(r.area, tpl.area);
  }
  EXPECT_EQ(written, c.records);
}

// Values keep their places when the start is clipped. P -2 x4 loses its first two values, so 0x33
// goes to bit 0. D -3 x5 loses three words, or six bytes, so the record at 0 takes its two words
// from byte 6 onwards. At the far end, D 9998 x5 keeps two words. WordsPastTheValues has three
// bytes for three words, so word 1 gets its second byte as zero and word 2 is all zeros.
INSTANTIATE_TEST_SUITE_P(
    HostWrite, HostWriteTest,
    testing::Values(
        WriteCase{
            "RecordPerBit",
            Area::M,
            16,
            Bytes({1, 0, 1}),
            3,
            32,
            {{16, 1, "10", Bytes({1})}, {17, 1, "11", Bytes({0})}, {18, 1, "12", Bytes({1})}}},
        WriteCase{"BitTextCarriesTheHexBit",
                  Area::P,
                  202,
                  Bytes({1, 1}),
                  2,
                  8,
                  {{202, 1, "12A", Bytes({1})}, {203, 1, "12B", Bytes({1})}}},
        WriteCase{"RecordPerContact",
                  Area::T,
                  254,
                  Bytes({1, 2, 3, 4}),
                  4,
                  8,
                  {{254, 1, "254", Bytes({1})}, {255, 1, "255", Bytes({2})}}},
        WriteCase{"BitsPastTheValues",
                  Area::C,
                  0,
                  Bytes({1}),
                  3,
                  8,
                  {{0, 1, "0", Bytes({1})}, {1, 1, "1", Bytes({0})}, {2, 1, "2", Bytes({0})}}},
        WriteCase{"BitsFromANegativeAddress",
                  Area::P,
                  -2,
                  Bytes({0x11, 0x22, 0x33, 0x44}),
                  4,
                  8,
                  {{0, 1, "00", Bytes({0x33})}, {1, 1, "01", Bytes({0x44})}}},
        WriteCase{"BitsClippedAtTheAreaEnd",
                  Area::F,
                  4094,
                  Bytes({1}),
                  INT_MAX,
                  8,
                  {{4094, 1, "255E", Bytes({1})}, {4095, 1, "255F", Bytes({0})}}},
        WriteCase{"WordsInBlocks",
                  Area::D,
                  100,
                  Ramp(140),
                  70,
                  32,
                  {{100, 32, "100", Ramp(140).mid(0, 64)},
                   {132, 32, "132", Ramp(140).mid(64, 64)},
                   {164, 6, "164", Ramp(140).mid(128, 12)}}},
        WriteCase{"WholeBlocksOnly",
                  Area::D,
                  0,
                  Ramp(128),
                  64,
                  32,
                  {{0, 32, "0", Ramp(128).mid(0, 64)}, {32, 32, "32", Ramp(128).mid(64, 64)}}},
        WriteCase{"WordsPastTheValues",
                  Area::D,
                  0,
                  Bytes({1, 2, 3}),
                  3,
                  2,
                  {{0, 2, "0", Bytes({1, 2, 3, 0})}, {2, 1, "2", Bytes({0, 0})}}},
        WriteCase{"MoreValuesThanWords",
                  Area::D,
                  0,
                  Bytes({1, 2, 3, 4}),
                  1,
                  8,
                  {{0, 1, "0", Bytes({1, 2})}}},
        WriteCase{"TimerValue",
                  Area::TV,
                  3,
                  Bytes({0x10, 0x27}),
                  1,
                  8,
                  {{3, 1, "3", Bytes({0x10, 0x27})}}},
        WriteCase{"CounterValuesClipped", Area::CV, 254, Ramp(8), 4, 8, {{254, 2, "254", Ramp(4)}}},
        WriteCase{"WordsClippedAtTheAreaEnd",
                  Area::D,
                  9998,
                  Ramp(10),
                  5,
                  32,
                  {{9998, 2, "9998", Ramp(4)}}},
        WriteCase{"WordsFromANegativeAddress",
                  Area::D,
                  -3,
                  Ramp(10),
                  5,
                  8,
                  {{0, 2, "0", Ramp(10).mid(6, 4)}}},
        WriteCase{"BlockSizeZero",
                  Area::D,
                  7,
                  Ramp(4),
                  2,
                  0,
                  {{7, 1, "7", Ramp(2)}, {8, 1, "8", Ramp(4).mid(2, 2)}}},
        WriteCase{"BlockSizeNegative", Area::D, 7, Ramp(2), 1, -3, {{7, 1, "7", Ramp(2)}}},
        WriteCase{"CountZero", Area::D, 0, Ramp(2), 0, 8, {}},
        WriteCase{"CountNegative", Area::P, 0, Ramp(2), -1, 8, {}},
        WriteCase{"StartsPastTheEnd", Area::D, 10000, Ramp(2), 1, 8, {}},
        WriteCase{"ContactsPastTheEnd", Area::T, 256, Ramp(2), 1, 8, {}},
        WriteCase{"EndsBeforeTheStart", Area::M, -5, Ramp(5), 5, 8, {}},
        WriteCase{"LowestAddressLargestCount", Area::D, INT_MIN, Ramp(4), INT_MAX, 8, {}},
        WriteCase{"LargestAddressAndCount", Area::D, INT_MAX, Ramp(4), INT_MAX, 8, {}},
        WriteCase{"LowestAddressAndCount", Area::P, INT_MIN, Ramp(4), INT_MIN, 8, {}},
        WriteCase{"LargestCountAndBlockSize",
                  Area::D,
                  0,
                  QByteArray(),
                  INT_MAX,
                  INT_MAX,
                  {{0, 10000, "0", Zeros(20000)}}},
        WriteCase{"LargestCountFromBelowTheArea",
                  Area::D,
                  -5,
                  Ramp(12),
                  INT_MAX,
                  5000,
                  {{0, 5000, "0", Ramp(12).mid(10, 2) + Zeros(9998)},
                   {5000, 5000, "5000", Zeros(10000)}}}),
    [](const auto &p) { return std::string(p.param.name); });

// A record's data is its own values, never the template's: a record lists the values from the
// host's array, then zeros where the array ends.
TEST(HostWrite, DataReplacesTheTemplates) {
  struct Expected {
    Area area;
    QByteArray values;
    QByteArray data;
  };
  const VarInfo tpl = Template();  // data A5 5A
  for (const Expected &e :
       {Expected{Area::P, Bytes({1, 2}), Bytes({1})}, Expected{Area::P, QByteArray(), Bytes({0})},
        Expected{Area::D, Bytes({1, 2, 3}), Bytes({1, 2})},
        Expected{Area::D, Bytes({1}), Bytes({1, 0})},
        Expected{Area::D, QByteArray(), Bytes({0, 0})}}) {
    SCOPED_TRACE(std::string(Info(e.area).name) + " " + testing::PrintToString(e.values));
    const std::vector<VarInfo> records = SplitHostWrite(tpl, e.area, 0, e.values, 1, 8);
    // ASSERT, since records[0] is read next and must exist. A count of 1 gives one record in both
    // kinds of area used here.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].data, e.data);
  }
}

// ---------------------------------------------------------------------------------------------
// Address text

struct TextCase {
  const char *name;
  Area area;
  // Unsigned, so negative addresses have to be clipped or rejected before the text is made, as the
  // host-write cases expect.
  std::uint32_t address;
  const char *text;

  friend void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }
};

class AddressTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(AddressTextTest, Text) {
  EXPECT_EQ(AddressText(GetParam().area, GetParam().address), QString::fromLatin1(GetParam().text));
}

// In bit areas the text is the word in decimal followed directly by the bit as one hex digit: 4095
// = 255 x 16 + 15 gives "255F", and "10" means word 1 bit 0, which is address 16. In the other
// areas the text is the plain decimal address. The word has no leading zeros, but a bit in word 0
// still shows its 0, as in "05".
INSTANTIATE_TEST_SUITE_P(AddressText, AddressTextTest,
                         testing::Values(TextCase{"BitWordAndHexBit", Area::P, 202, "12A"},
                                         TextCase{"BitOfWordZero", Area::M, 5, "05"},
                                         TextCase{"FirstBit", Area::K, 0, "00"},
                                         TextCase{"WholeWord", Area::L, 16, "10"},
                                         TextCase{"HexBitF", Area::L, 31, "1F"},
                                         TextCase{"LastBit", Area::F, 4095, "255F"},
                                         TextCase{"Contact", Area::T, 255, "255"},
                                         TextCase{"FirstContact", Area::C, 0, "0"},
                                         TextCase{"DataWord", Area::D, 100, "100"},
                                         TextCase{"LastDataWord", Area::D, 9999, "9999"},
                                         TextCase{"TimerValue", Area::TV, 9, "9"},
                                         TextCase{"CounterValue", Area::CV, 255, "255"}),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel
