// A site's image by Modbus address: what a line's worker exports of its image after a scan and
// after a write (ExportImage, ExportRuns), and what the supervisor answers from its copy of it
// (UnitImage). The supervisor's answer must be the one-line gateway's: values when every address
// was read well, 0x0B when one failed, the line otherwise.
#include <gtest/gtest.h>

#include <random>

#include "gateway/elements/poll_coverage.h"
#include "gateway/modbus/modbus_map.h"
#include "gateway/site/image_export.h"
#include "gateway/site/unit_image.h"

namespace vantrel::gateway {

void PrintTo(SpanState state, std::ostream *os) {
  *os << (state == SpanState::Good ? "Good" : state == SpanState::Failed ? "Failed" : "NotRead");
}

void PrintTo(const ImageSpan &span, std::ostream *os) {
  *os << "{table " << static_cast<int>(span.table) << ", " << span.first << "+"
      << span.values.size() << " [";
  for (const std::uint16_t v : span.values) *os << v << " ";
  *os << "], ";
  PrintTo(span.state, os);
  *os << "}";
}

namespace {

constexpr Table kHolding = Table::HoldingRegisters;
constexpr Table kInput = Table::InputRegisters;
constexpr Table kCoils = Table::Coils;
using Answer = UnitImage::Answer;

std::vector<PollItem> PollList(const QStringList &texts) {
  std::vector<PollItem> items;
  QString error;
  EXPECT_TRUE(ParsePollList(texts, items, error)) << error.toStdString();
  return items;
}

// An image whose every element holds a value of its own: its number, and its area's in the
// high bits.
std::uint16_t ValueOf(Area area, int element) {
  return static_cast<std::uint16_t>((static_cast<int>(area) << 12) ^ (element & 0xFFF));
}

const ImageReader kReader = [](const Run &run, std::vector<quint16> &out) {
  for (int i = 0; i < run.count; ++i) out.push_back(ValueOf(run.area, run.first + i));
};

std::vector<std::uint16_t> Values(Area area, int first, int count) {
  std::vector<std::uint16_t> values;
  for (int i = 0; i < count; ++i) values.push_back(ValueOf(area, first + i));
  return values;
}

ImageSpan Span(Table table, int first, std::vector<std::uint16_t> values, SpanState state) {
  return ImageSpan{table, first, std::move(values), state};
}

ImageSpan Span(Table table, int first, int count, SpanState state, std::uint16_t from = 0) {
  std::vector<std::uint16_t> values;
  // Values from from on for a good span; zeros, as a worker sends them, for the others.
  for (int i = 0; i < count; ++i) {
    values.push_back(state == SpanState::Good ? static_cast<std::uint16_t>(from + i) : 0);
  }
  return Span(table, first, std::move(values), state);
}

ModbusMap Map(const QByteArray &json) {
  ModbusMap map;
  QString error;
  EXPECT_TRUE(ParseMap(json, map, error)) << error.toStdString();
  return map;
}

// ---------------------------------------------------------------------------------------------
// PollCoverage::Spans: a run cut where its elements stop standing alike.

TEST(SiteCoverageSpans, CutWhereTheElementsDiffer) {
  PollCoverage coverage(PollList({"D100:10", "D120:5"}));
  coverage.Note(Area::D, 100, 10, true);
  coverage.Note(Area::D, 104, 2, false);
  coverage.Hold({{Area::D, 108, 1}});
  const std::vector<CoverageSpan> expected = {
      {{Area::D, 95, 5}, Coverage::NotPolled},    // before the poll list
      {{Area::D, 100, 4}, Coverage::Good},        //
      {{Area::D, 104, 2}, Coverage::Failed},      //
      {{Area::D, 106, 2}, Coverage::Good},        //
      {{Area::D, 108, 1}, Coverage::NotPolled},   // a write on its way
      {{Area::D, 109, 1}, Coverage::Good},        //
      {{Area::D, 110, 15}, Coverage::NotPolled},  // a gap, then an item not read yet
  };
  EXPECT_EQ(coverage.Spans({Area::D, 95, 30}), expected);
  EXPECT_EQ(coverage.Spans({Area::TV, 100, 3}),
            (std::vector<CoverageSpan>{{{Area::TV, 100, 3}, Coverage::NotPolled}}));
  EXPECT_TRUE(coverage.Spans({Area::D, 100, 0}).empty());
}

// ---------------------------------------------------------------------------------------------
// ExportImage, ExportRuns

constexpr const char *kTwoTables = R"({
  "holding_registers": [{"start": 0, "area": "D", "first": 100, "count": 20},
                        {"start": 500, "area": "D", "first": 150, "count": 10}],
  "coils": [{"start": 16, "area": "M", "first": 0, "count": 32}]})";

TEST(SiteImageExport, EveryPolledAddressWithItsValuesAndState) {
  const ModbusMap map = Map(kTwoTables);  // input registers: the holding registers
  PollCoverage coverage(PollList({"D105:10", "D150:5", "M0:16", "D300:5"}));
  coverage.Note(Area::D, 105, 10, true);
  coverage.Note(Area::D, 150, 5, false);
  coverage.Note(Area::M, 0, 1, true);  // one word of bits: M0-M0F
  coverage.Hold({{Area::D, 110, 2}});
  const std::vector<ImageSpan> expected = {
      Span(kCoils, 16, Values(Area::M, 0, 16), SpanState::Good),
      Span(kHolding, 5, Values(Area::D, 105, 5), SpanState::Good),
      Span(kHolding, 12, Values(Area::D, 112, 3), SpanState::Good),
      Span(kHolding, 500, 5, SpanState::Failed),
      Span(kInput, 5, Values(Area::D, 105, 5), SpanState::Good),
      Span(kInput, 12, Values(Area::D, 112, 3), SpanState::Good),
      Span(kInput, 500, 5, SpanState::Failed),
  };
  EXPECT_EQ(ExportImage(map, coverage, kReader), expected);
}

TEST(SiteImageExport, AWritesElementsInEveryTableThatMapsThem) {
  const ModbusMap map = Map(kTwoTables);
  PollCoverage coverage(PollList({"D105:10"}));
  coverage.Note(Area::D, 105, 10, true);
  coverage.Hold({{Area::D, 106, 1}});
  // D104 is mapped but not polled, D106 still held, D107 read well.
  const std::vector<ImageSpan> expected = {
      Span(kHolding, 4, 1, SpanState::NotRead),
      Span(kHolding, 5, Values(Area::D, 105, 1), SpanState::Good),
      Span(kHolding, 6, 1, SpanState::NotRead),
      Span(kHolding, 7, Values(Area::D, 107, 1), SpanState::Good),
      Span(kInput, 4, 1, SpanState::NotRead),
      Span(kInput, 5, Values(Area::D, 105, 1), SpanState::Good),
      Span(kInput, 6, 1, SpanState::NotRead),
      Span(kInput, 7, Values(Area::D, 107, 1), SpanState::Good),
  };
  EXPECT_EQ(ExportRuns(map, coverage, {{Area::D, 104, 4}, {Area::TV, 0, 3}}, kReader), expected);
}

// ---------------------------------------------------------------------------------------------
// UnitImage

struct ReadCase {
  const char *name;
  Table table;
  int address;
  int count;
  Answer answer;
  std::vector<std::uint16_t> values;
  friend void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }
};

// Held: holding 10-19 (values 1000..), 20-24 (2000..), a failed 40-44, input 10-19; coils none.
void Hold(UnitImage &image) {
  image.Replace(
      {Span(kHolding, 20, 5, SpanState::Good, 2000), Span(kHolding, 10, 10, SpanState::Good, 1000),
       Span(kHolding, 40, 5, SpanState::Failed), Span(kInput, 10, 10, SpanState::Good, 3000)});
}

class SiteUnitImageRead : public testing::TestWithParam<ReadCase> {};

TEST_P(SiteUnitImageRead, AnswersAsTheLineWould) {
  const ReadCase &c = GetParam();
  UnitImage image;
  Hold(image);
  std::vector<std::uint16_t> out{7, 7};
  EXPECT_EQ(image.Read(c.table, c.address, c.count, out), c.answer);
  EXPECT_EQ(out, c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SiteUnitImageRead,
    testing::Values(
        ReadCase{"InsideOneSpan", kHolding, 12, 3, Answer::Values, {1002, 1003, 1004}},
        ReadCase{"AcrossTwoSpans", kHolding, 18, 4, Answer::Values, {1008, 1009, 2000, 2001}},
        ReadCase{"ASpanWhole", kHolding, 20, 5, Answer::Values, {2000, 2001, 2002, 2003, 2004}},
        ReadCase{"PastTheLastSpan", kHolding, 23, 3, Answer::Forward, {}},
        ReadCase{"BeforeTheFirst", kHolding, 9, 2, Answer::Forward, {}},
        ReadCase{"NotHeldAtAll", kHolding, 100, 1, Answer::Forward, {}},
        ReadCase{"AFailedAddress", kHolding, 44, 1, Answer::Failed, {}},
        // As the line's coverage says: a failed element before one not polled.
        ReadCase{"AGapThenAFailedAddress", kHolding, 24, 17, Answer::Failed, {}},
        ReadCase{"AnotherTable", kInput, 15, 2, Answer::Values, {3005, 3006}},
        ReadCase{"ATableWithNothing", kCoils, 10, 1, Answer::Forward, {}},
        ReadCase{"NoCount", kHolding, 12, 0, Answer::Forward, {}},
        ReadCase{"ANegativeAddress", kHolding, -1, 3, Answer::Forward, {}},
        ReadCase{"PastTheAddressSpace", kHolding, 65535, 2, Answer::Forward, {}},
        ReadCase{"AHugeCount", kHolding, 10, 0x7FFFFFFF, Answer::Forward, {}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(SiteUnitImage, ReplaceLeavesOutWhatItCannotHold) {
  UnitImage image;
  image.Replace({Span(kHolding, 10, 5, SpanState::Good, 100),
                 Span(kHolding, 12, 5, SpanState::Good, 900),  // overlaps the one before
                 Span(kHolding, 30, 2, SpanState::NotRead),    // nothing to hold
                 Span(kHolding, 65535, 2, SpanState::Good),    // past the address space
                 Span(kHolding, 50, std::vector<std::uint16_t>{}, SpanState::Good)});
  std::vector<std::uint16_t> out;
  EXPECT_EQ(image.Read(kHolding, 10, 5, out), Answer::Values);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{100, 101, 102, 103, 104}));
  EXPECT_EQ(image.Read(kHolding, 15, 1, out), Answer::Forward);
  EXPECT_EQ(image.Read(kHolding, 30, 1, out), Answer::Forward);
  EXPECT_EQ(image.Read(kHolding, 65535, 1, out), Answer::Forward);
  // A second image replaces the first whole.
  image.Replace({Span(kHolding, 15, 1, SpanState::Good, 7)});
  EXPECT_EQ(image.Read(kHolding, 10, 1, out), Answer::Forward);
  EXPECT_EQ(image.Read(kHolding, 15, 1, out), Answer::Values);
  image.Clear();
  EXPECT_EQ(image.Read(kHolding, 15, 1, out), Answer::Forward);
}

TEST(SiteUnitImage, APatchChangesItsAddressesOnly) {
  UnitImage image;
  Hold(image);
  image.Patch({Span(kHolding, 12, 2, SpanState::Good, 50),  // inside a span: split
               Span(kHolding, 19, 2, SpanState::NotRead),   // across two: no longer held
               Span(kHolding, 40, 1, SpanState::Good, 60),  // a failed one read well again
               Span(kInput, 65535, 3, SpanState::Good)});   // past the address space: ignored
  std::vector<std::uint16_t> out;
  EXPECT_EQ(image.Read(kHolding, 10, 9, out), Answer::Values);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{1000, 1001, 50, 51, 1004, 1005, 1006, 1007, 1008}));
  EXPECT_EQ(image.Read(kHolding, 19, 1, out), Answer::Forward);
  EXPECT_EQ(image.Read(kHolding, 20, 1, out), Answer::Forward);
  EXPECT_EQ(image.Read(kHolding, 21, 4, out), Answer::Values);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{2001, 2002, 2003, 2004}));
  EXPECT_EQ(image.Read(kHolding, 40, 1, out), Answer::Values);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{60}));
  EXPECT_EQ(image.Read(kHolding, 41, 1, out), Answer::Failed);
  EXPECT_EQ(image.Read(kInput, 10, 10, out), Answer::Values);
}

// What the worker exports, held by the supervisor, answers every request as the one-line
// gateway does from the same coverage and image: many poll states and requests, by seed.
TEST(SiteUnitImage, AnswersEveryRequestAsTheLinesCoverageDoes) {
  const ModbusMap &map = DefaultMap();
  std::mt19937 random(20270103);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    PollCoverage coverage(PollList({"D0:300", "D1000:50", "TV0:40", "M0:64", "T0:16"}));
    std::uniform_int_distribution<int> word(0, 1100);
    for (int n = 0; n < 12; ++n) {
      const bool good = random() % 3 != 0;
      switch (random() % 4) {
        case 0:
          coverage.Note(Area::D, word(random), 1 + static_cast<int>(random() % 60), good);
          break;
        case 1:
          coverage.Note(Area::TV, static_cast<int>(random() % 40),
                        1 + static_cast<int>(random() % 10), good);
          break;
        case 2:
          coverage.Note(Area::M, static_cast<int>(random() % 4), 1, good);
          break;
        default:
          coverage.Hold({{Area::D, word(random), 1 + static_cast<int>(random() % 5)}});
          break;
      }
    }
    UnitImage image;
    image.Replace(ExportImage(map, coverage, kReader));
    for (int r = 0; r < 200; ++r) {
      static constexpr std::array<std::pair<Table, int>, 4> kWhere = {
          {{kHolding, 0}, {kInput, 10000}, {kCoils, 10000}, {Table::DiscreteInputs, 0}}};
      const auto [table, base] = kWhere[random() % kWhere.size()];
      const int address = base + static_cast<int>(random() % 1200);
      const int count = 1 + static_cast<int>(random() % 100);
      const Resolution resolved = Resolve(map, table, address, count);
      if (resolved.exception) continue;  // the worker refuses it
      std::vector<std::uint16_t> out;
      const Answer answer = image.Read(table, address, count, out);
      switch (coverage.Check(resolved.runs)) {
        case Coverage::Good: {
          ASSERT_EQ(answer, Answer::Values) << address << "+" << count;
          std::vector<quint16> expected;
          for (const gateway::Run &run : resolved.runs) kReader(run, expected);
          EXPECT_EQ(out, std::vector<std::uint16_t>(expected.begin(), expected.end()));
          break;
        }
        case Coverage::Failed:
          EXPECT_EQ(answer, Answer::Failed) << address << "+" << count;
          break;
        case Coverage::NotPolled:
          EXPECT_EQ(answer, Answer::Forward) << address << "+" << count;
          break;
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::gateway
