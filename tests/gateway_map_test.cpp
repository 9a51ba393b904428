// The gateway's map between Modbus tables and the controller's elements: requests resolved on
// the default map (the edges of every range, requests across ranges and gaps, each exception),
// map files read and refused with where they are wrong, and the poll list.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "gateway/modbus/modbus_map.h"
#include "support/printers.h"

namespace vantrel::gateway {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not see into an unnamed
// namespace, so both printers stand before that one opens. The element is printed as its plain
// number, also for bit areas: a run from M12A shows the area's name and 202, since 12 x 16 + 10 =
// 202.
void PrintTo(const Run &run, std::ostream *os) {
  *os << Info(run.area).name << run.first << " x" << run.count;
}

// The Modbus side comes first, then the element side: {100, Area::M, 202, 6} prints as 100, the
// arrow, the area's name with 202, and x6. A failed comparison of two range lists can then be read
// entry by entry.
void PrintTo(const Range &range, std::ostream *os) {
  *os << range.start << " -> " << Info(range.area).name << range.first << " x" << range.count;
}

namespace {

// Two of these names are easily swapped: kInputs is the table of discrete inputs, which holds bits
// and contacts, while kInputRegs is the table of input registers, which holds words.
constexpr Table kCoils = Table::Coils;
constexpr Table kInputs = Table::DiscreteInputs;
constexpr Table kHolding = Table::HoldingRegisters;
constexpr Table kInputRegs = Table::InputRegisters;
constexpr Access kRead = Access::Read;
constexpr Access kWrite = Access::Write;
// The write half of a request that reads and writes at once. It has a limit of its own: the rows
// below accept 121 registers and refuse 122, where a plain write may take 123.
constexpr Access kRwWrite = Access::ReadWriteWrite;

// One request and the answer expected for it. The rows run against the default map as test
// parameters, and against a parsed map in a loop in RequestsAcrossRanges; ExpectResolves checks
// both.
struct RequestCase {
  // For the parameterized rows this becomes the last part of the test's name, so it must be unique
  // within the suite and hold nothing but letters, digits and underscores.
  const char *name;
  Table table;
  // A signed int, wider than a Modbus address, so that rows can ask for -1, 65536 or INT_MAX and
  // see them refused rather than wrapped into the range 0 to 65535.
  int address;
  int count;
  Access access;
  // The runs are in the order of the request's addresses and their counts add up to the request's
  // count: 4 registers from 9998 give two of D and two of TV. A run's first is an element number,
  // not a Modbus address.
  std::vector<Run> runs;  // empty: refused with the exception
  std::optional<Exception> exception;
  // Without a printer GoogleTest would show the parameter as a dump of its bytes. As a friend
  // defined in the struct it is found by argument-dependent lookup although the struct is in an
  // unnamed namespace.
  friend void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }
};

// Compares the whole answer. The run lists must match in order and in how they are split, so D0
// x10 followed by D10 x10 does not pass for D0 x20. Both checks are EXPECT, so a wrong exception
// does not hide wrong runs.
void ExpectResolves(const ModbusMap &map, const RequestCase &c) {
  const Resolution r = Resolve(map, c.table, c.address, c.count, c.access);
  EXPECT_EQ(r.exception, c.exception);
  EXPECT_EQ(r.runs, c.runs);  // a refused request gives no runs at all
}

// Holds no state of its own: it ties the rows of RequestCase to the one test body below, which
// becomes a separate test for each row.
class GatewayDefaultMap : public testing::TestWithParam<RequestCase> {};

TEST_P(GatewayDefaultMap, Resolves) {
  ExpectResolves(DefaultMap(), GetParam());
}

// This is std::nullopt itself and not an optional; it becomes an empty exception when a row is
// initialized. An accepted request is thus one with runs and no exception.
constexpr std::nullopt_t kOk = std::nullopt;
// Expected when the table does not take that kind of access at all, as a write to discrete inputs.
// The rows that use it have a mapped address and an allowed count, so nothing else could refuse
// them.
constexpr Exception kNoFunction = Exception::IllegalFunction;
// Expected as soon as one address of the request is unmapped. Seven registers from 10250 end at
// 10256, one past TV255 at 10255, so the six mapped ones are not served either.
constexpr Exception kNoAddress = Exception::IllegalDataAddress;
// Expected for a count below 1 or over the limit for that access. It wins over a bad address: a
// count of 0 at address 70000, which lies outside Modbus, gives this exception.
constexpr Exception kBadValue = Exception::IllegalDataValue;

// The limits the rows pin, last good count and first bad one: 125 and 126 registers read, 123 and
// 124 written, 121 and 122 in a combined request, 2000 and 2001 bits read, 1968 and 1969 coils
// written. The bit areas start 10000 apart and hold 256 x 16 = 4096 bits, so M ends at 14095 and
// 14096 is in a gap. At INT_MAX a plain address + count would overflow an int, so the range check
// has to get by without that sum.
INSTANTIATE_TEST_SUITE_P(
    Requests, GatewayDefaultMap,
    testing::Values(
        // Holding registers: D, TV, CV, each to its last element and no further.
        RequestCase{"HoldingFirst", kHolding, 0, 1, kRead, {{Area::D, 0, 1}}, kOk},
        RequestCase{"HoldingLastD", kHolding, 9999, 1, kRead, {{Area::D, 9999, 1}}, kOk},
        // D ends where TV begins: one request reads both.
        RequestCase{"HoldingAcrossDIntoTV",
                    kHolding,
                    9998,
                    4,
                    kRead,
                    {{Area::D, 9998, 2}, {Area::TV, 0, 2}},
                    kOk},
        RequestCase{"HoldingFirstTV", kHolding, 10000, 1, kRead, {{Area::TV, 0, 1}}, kOk},
        RequestCase{"HoldingLastTV", kHolding, 10255, 1, kRead, {{Area::TV, 255, 1}}, kOk},
        RequestCase{"HoldingPastTVIntoTheGap", kHolding, 10250, 7, kRead, {}, kNoAddress},
        RequestCase{"HoldingInTheGap", kHolding, 10256, 1, kRead, {}, kNoAddress},
        RequestCase{"HoldingJustBeforeCV", kHolding, 10999, 1, kRead, {}, kNoAddress},
        RequestCase{"HoldingFromTheGapIntoCV", kHolding, 10999, 2, kRead, {}, kNoAddress},
        RequestCase{"HoldingFirstCV", kHolding, 11000, 1, kRead, {{Area::CV, 0, 1}}, kOk},
        RequestCase{"HoldingLastCV", kHolding, 11255, 1, kRead, {{Area::CV, 255, 1}}, kOk},
        RequestCase{"HoldingPastCV", kHolding, 11255, 2, kRead, {}, kNoAddress},
        RequestCase{"HoldingLastAddress", kHolding, 65535, 1, kRead, {}, kNoAddress},
        RequestCase{"HoldingPastTheLastAddress", kHolding, 65535, 2, kRead, {}, kNoAddress},
        RequestCase{"HoldingBeyondModbus", kHolding, 65536, 1, kRead, {}, kNoAddress},
        RequestCase{"HoldingNegative", kHolding, -1, 1, kRead, {}, kNoAddress},
        RequestCase{"HoldingIntMax", kHolding, INT_MAX, 1, kRead, {}, kNoAddress},
        RequestCase{"HoldingIntMin", kHolding, INT_MIN, 125, kRead, {}, kNoAddress},
        // Counts: the function's limit, then one more; 0 and below. The count is checked before
        // the addresses.
        RequestCase{"ReadMostRegisters", kHolding, 100, 125, kRead, {{Area::D, 100, 125}}, kOk},
        RequestCase{"ReadOneRegisterTooMany", kHolding, 100, 126, kRead, {}, kBadValue},
        RequestCase{"ReadNoRegister", kHolding, 100, 0, kRead, {}, kBadValue},
        RequestCase{"ReadNegativeCount", kHolding, 100, -5, kRead, {}, kBadValue},
        RequestCase{"ReadIntMinCount", kHolding, 100, INT_MIN, kRead, {}, kBadValue},
        RequestCase{"CountBeforeAddress", kHolding, 70000, 0, kRead, {}, kBadValue},
        RequestCase{"WriteMostRegisters", kHolding, 0, 123, kWrite, {{Area::D, 0, 123}}, kOk},
        RequestCase{"WriteOneRegisterTooMany", kHolding, 0, 124, kWrite, {}, kBadValue},
        RequestCase{"ReadWriteWriteMost", kHolding, 0, 121, kRwWrite, {{Area::D, 0, 121}}, kOk},
        RequestCase{"ReadWriteWriteTooMany", kHolding, 0, 122, kRwWrite, {}, kBadValue},
        RequestCase{"WriteCV", kHolding, 11254, 2, kWrite, {{Area::CV, 254, 2}}, kOk},
        // Input registers: the holding registers' elements, and no writes.
        RequestCase{"InputRegisterD", kInputRegs, 100, 10, kRead, {{Area::D, 100, 10}}, kOk},
        RequestCase{"InputRegisterAcross",
                    kInputRegs,
                    9999,
                    2,
                    kRead,
                    {{Area::D, 9999, 1}, {Area::TV, 0, 1}},
                    kOk},
        RequestCase{"InputRegisterCV", kInputRegs, 11255, 1, kRead, {{Area::CV, 255, 1}}, kOk},
        RequestCase{"InputRegisterGap", kInputRegs, 10256, 1, kRead, {}, kNoAddress},
        RequestCase{"InputRegisterWrite", kInputRegs, 100, 1, kWrite, {}, kNoFunction},
        RequestCase{"InputRegisterReadWriteWrite", kInputRegs, 100, 1, kRwWrite, {}, kNoFunction},
        // Coils: word x 16 + bit, the five bit areas 10000 apart.
        RequestCase{"CoilP12A", kCoils, 202, 1, kRead, {{Area::P, 202, 1}}, kOk},
        RequestCase{"CoilLastP", kCoils, 4095, 1, kRead, {{Area::P, 4095, 1}}, kOk},
        RequestCase{"CoilPastP", kCoils, 4095, 2, kRead, {}, kNoAddress},
        RequestCase{"CoilInTheGap", kCoils, 9999, 1, kRead, {}, kNoAddress},
        RequestCase{"CoilFirstM", kCoils, 10000, 1, kRead, {{Area::M, 0, 1}}, kOk},
        RequestCase{"CoilLastM", kCoils, 14095, 1, kRead, {{Area::M, 4095, 1}}, kOk},
        RequestCase{"CoilPastM", kCoils, 14096, 1, kRead, {}, kNoAddress},
        RequestCase{"CoilK", kCoils, 20016, 16, kRead, {{Area::K, 16, 16}}, kOk},
        RequestCase{"CoilL", kCoils, 30000, 1, kRead, {{Area::L, 0, 1}}, kOk},
        RequestCase{"CoilLastF", kCoils, 44095, 1, kRead, {{Area::F, 4095, 1}}, kOk},
        RequestCase{"CoilPastF", kCoils, 44096, 1, kRead, {}, kNoAddress},
        RequestCase{"ReadMostCoils", kCoils, 0, 2000, kRead, {{Area::P, 0, 2000}}, kOk},
        RequestCase{"ReadOneCoilTooMany", kCoils, 0, 2001, kRead, {}, kBadValue},
        RequestCase{"WriteMostCoils", kCoils, 10000, 1968, kWrite, {{Area::M, 0, 1968}}, kOk},
        RequestCase{"WriteOneCoilTooMany", kCoils, 10000, 1969, kWrite, {}, kBadValue},
        RequestCase{"WriteOneCoil", kCoils, 20202, 1, kWrite, {{Area::K, 202, 1}}, kOk},
        // Function 23 writes no coils.
        RequestCase{"CoilReadWriteWrite", kCoils, 0, 1, kRwWrite, {}, kNoFunction},
        // Discrete inputs: contacts, no writes.
        RequestCase{"InputT0", kInputs, 0, 1, kRead, {{Area::T, 0, 1}}, kOk},
        RequestCase{"InputAllT", kInputs, 0, 256, kRead, {{Area::T, 0, 256}}, kOk},
        RequestCase{"InputPastT", kInputs, 255, 2, kRead, {}, kNoAddress},
        RequestCase{"InputAllC", kInputs, 1000, 256, kRead, {{Area::C, 0, 256}}, kOk},
        RequestCase{"InputBeforeC", kInputs, 999, 1, kRead, {}, kNoAddress},
        RequestCase{"InputPastC", kInputs, 1256, 1, kRead, {}, kNoAddress},
        RequestCase{"InputFarOutside", kInputs, 60000, 2000, kRead, {}, kNoAddress},
        RequestCase{"ReadOneInputTooMany", kInputs, 0, 2001, kRead, {}, kBadValue},
        RequestCase{"InputWrite", kInputs, 0, 1, kWrite, {}, kNoFunction}),
    [](const auto &p) { return std::string(p.param.name); });

// Goes with the IllegalFunction rows above: the tables that answer false here are those whose
// write rows are refused for the function and not for the address.
TEST(GatewayTables, OnlyCoilsAndHoldingRegistersTakeWrites) {
  EXPECT_TRUE(IsWritable(kCoils));
  EXPECT_TRUE(IsWritable(kHolding));
  EXPECT_FALSE(IsWritable(kInputs));
  EXPECT_FALSE(IsWritable(kInputRegs));
}

// What --help will show: every range of the default map, the elements at both its ends.
TEST(GatewayMapTable, ShowsTheDefaultMap) {
  // The text is compared whole, so spacing and row order count. A column is as wide as its longest
  // entry plus two spaces: 10000-10255 has 11 characters, so ELEMENTS starts 13 after MODBUS. Bit
  // elements are a decimal word and one hex digit: bit 4095 is 255 x 16 + 15, shown as P255F.
  // Input registers that mirror the holding registers get one line in place of the repeated
  // ranges.
  EXPECT_EQ(DefaultMapTable(),
            QStringLiteral("TABLE              MODBUS       ELEMENTS\n"
                           "holding registers  0-9999       D0-D9999\n"
                           "holding registers  10000-10255  TV0-TV255\n"
                           "holding registers  11000-11255  CV0-CV255\n"
                           "input registers    as the holding registers, read-only\n"
                           "coils              0-4095       P00-P255F\n"
                           "coils              10000-14095  M00-M255F\n"
                           "coils              20000-24095  K00-K255F\n"
                           "coils              30000-34095  L00-L255F\n"
                           "coils              40000-44095  F00-F255F\n"
                           "discrete inputs    0-255        T0-T255\n"
                           "discrete inputs    1000-1255    C0-C255\n"));
}

// ---------------------------------------------------------------------------------------------
// Map files

ModbusMap MustParse(const char *contents) {
  // Starts empty, and a refused file leaves a map as it was, so after a failed parse the caller
  // gets this empty map back and its own checks fail too.
  ModbusMap map;
  QString error;
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and this
  // function has to return a map. The parser's message is added to the failure.
  EXPECT_TRUE(ParseMap(QByteArray(contents), map, error)) << error.toStdString();
  return map;
}

// Ranges that meet in Modbus addresses serve one request; a request is refused whole when any
// of its addresses is unmapped, and one area's runs that follow each other are merged.
TEST(GatewayFileMap, RequestsAcrossRanges) {
  // The first two ranges follow each other both in addresses and in D, so they can merge. The
  // third follows in addresses but jumps to D500, so it cannot. Addresses 32 to 39 are unmapped,
  // and 44 is the last mapped one. The CV range has no area key: its area comes from the text CV5.
  // There is no input_registers key, so the input registers mirror these ranges. Coil 0 is M0F,
  // which is bit 15 of M, and coil 1 is K00.
  const ModbusMap map = MustParse(R"({"holding_registers": [
      {"start": 0, "area": "D", "first": 0, "count": 10},
      {"start": 10, "area": "D", "first": 10, "count": 10},
      {"start": 20, "area": "D", "first": 500, "count": 10},
      {"start": 30, "first": "CV5", "count": 2},
      {"start": 40, "area": "TV", "count": 5}],
    "coils": [{"start": 0, "first": "M0F", "count": 1}, {"start": 1, "first": "K00", "count": 1}]})");
  // In ThreeRanges, addresses 0 to 31 give D0 x20 merged from two ranges, then D500 x10, then CV5
  // x2. EndsInTheGap runs from 25 to 32, and 32 is its one unmapped address. AcrossTheGap runs
  // from 31 to 40: both its ends are mapped, so checking the ends alone would let it through.
  // UnmappedTable shows that reading a table with no ranges is refused for the address, not for
  // the function.
  for (const RequestCase &c : {
           RequestCase{"Merged", kHolding, 5, 10, kRead, {{Area::D, 5, 10}}, kOk},
           RequestCase{"ThreeRanges",
                       kHolding,
                       0,
                       32,
                       kRead,
                       {{Area::D, 0, 20}, {Area::D, 500, 10}, {Area::CV, 5, 2}},
                       kOk},
           RequestCase{"EndsInTheGap", kHolding, 25, 8, kRead, {}, kNoAddress},
           RequestCase{"AcrossTheGap", kHolding, 31, 10, kRead, {}, kNoAddress},
           RequestCase{"FirstDefaultsTo0", kHolding, 40, 5, kRead, {{Area::TV, 0, 5}}, kOk},
           RequestCase{"PastTheLast", kHolding, 44, 2, kRead, {}, kNoAddress},
           RequestCase{"MirroredInputs",
                       kInputRegs,
                       19,
                       2,
                       kRead,
                       {{Area::D, 19, 1}, {Area::D, 500, 1}},
                       kOk},
           RequestCase{
               "BitsOfTwoAreas", kCoils, 0, 2, kWrite, {{Area::M, 15, 1}, {Area::K, 0, 1}}, kOk},
           RequestCase{"UnmappedTable", kInputs, 0, 1, kRead, {}, kNoAddress},
       }) {
    // These cases share one test, and failures are reported at the lines of ExpectResolves, so
    // without the trace nothing would tell which case went wrong.
    SCOPED_TRACE(c.name);
    ExpectResolves(map, c);
  }
}

// What one entry of the poll list should become. The test compares it field by field with the
// parsed entry, whose text is a QString and not a C string.
struct PollExpected {
  // The entry as written in the file, count included: the parsed entry keeps "M12A:6" and not a
  // rebuilt text.
  const char *text;
  Area area;
  // The element's number within its area. For bits it counts bits, so M12A is 12 x 16 + 10 = 202,
  // while for D110 it is 110.
  int first;
  // An entry without a colon polls one element, so "TV3" is expected with a count of 1.
  int count;
};

// A map file that must be accepted, with everything the parsed map should then hold.
struct GoodMap {
  const char *name;
  // A C string, which ends at its first NUL. BadMap has a QByteArray here, as one of its files has
  // a NUL inside.
  const char *contents;
  // Expected in order of start, whatever the order in the file. inputRegisters is what the map
  // answers for that table, so for a mirrored map the holding ranges must be written out a second
  // time.
  std::vector<Range> coils, inputs, holding, inputRegisters;
  // True when the file has no input_registers key. An empty array counts as given: it turns the
  // mirror off and leaves the table without ranges.
  bool mirror;
  std::vector<PollExpected> poll;
  friend void PrintTo(const GoodMap &c, std::ostream *os) { *os << c.name; }
};

class GatewayMapAccepted : public testing::TestWithParam<GoodMap> {};

// Runs once for each GoodMap. The file must parse before the rest means anything, so that check
// ends the test when it fails; the comparisons of the tables go on after a mismatch and show every
// table that differs.
TEST_P(GatewayMapAccepted, GivesItsRanges) {
  const GoodMap &c = GetParam();
  ModbusMap map;
  QString error;
  ASSERT_TRUE(ParseMap(QByteArray(c.contents), map, error)) << error.toStdString();
  EXPECT_EQ(map.Ranges(kCoils), c.coils);
  EXPECT_EQ(map.Ranges(kInputs), c.inputs);
  EXPECT_EQ(map.Ranges(kHolding), c.holding);
  EXPECT_EQ(map.Ranges(kInputRegs), c.inputRegisters);
  // The ranges alone do not settle this: a mirrored map without holding registers and a map with
  // an empty input_registers array both give no input register ranges.
  EXPECT_EQ(map.inputsMirrorHolding, c.mirror);
  // ASSERT, because the loop below indexes the parsed list by the length of the expected one and
  // would read past its end if entries were missing.
  ASSERT_EQ(map.poll.size(), c.poll.size());
  for (std::size_t i = 0; i < c.poll.size(); ++i) {
    // The poll list keeps the order of the file, unlike the ranges, so entries are compared index
    // by index; the index is added to a failure's message.
    EXPECT_EQ(map.poll[i].text, QString::fromUtf8(c.poll[i].text)) << i;
    EXPECT_EQ(map.poll[i].area, c.poll[i].area) << i;
    EXPECT_EQ(map.poll[i].first, c.poll[i].first) << i;
    EXPECT_EQ(map.poll[i].count, c.poll[i].count) << i;
  }
}

// EveryTable polls M0:16 and T255, which none of its ranges map: the poll list does not depend on
// the tables. D100:10 ends at D109, so D110 next to it is no overlap. In EdgesFit, 65526 + 10 - 1
// = 65535 and 9990 + 10 - 1 = 9999, the last address and the last element together. The file with
// contacts starts with a UTF-8 byte-order mark, which is accepted there. EscapedKey spells coils
// and start with JSON escapes, kept for the parser by the raw string, and its count of 1.0 passes
// as a whole number.
INSTANTIATE_TEST_SUITE_P(
    Files, GatewayMapAccepted,
    testing::Values(
        GoodMap{"EveryTable",
                R"({"coils": [{"start": 100, "area": "M", "first": "M12A", "count": 6}],
                    "discrete_inputs": [{"start": 0, "area": "C", "first": 8, "count": 8}],
                    "holding_registers": [{"start": 0, "area": "D", "first": 100, "count": 50}],
                    "input_registers": [{"start": 7, "area": "TV", "first": 0, "count": 256}],
                    "poll": ["D100:10", "M0:16", "TV3", "M12A:6", "D110", "T255", "C0:256"]})",
                {{100, Area::M, 202, 6}},
                {{0, Area::C, 8, 8}},
                {{0, Area::D, 100, 50}},
                {{7, Area::TV, 0, 256}},
                false,
                {{"D100:10", Area::D, 100, 10},
                 {"M0:16", Area::M, 0, 16},
                 {"TV3", Area::TV, 3, 1},
                 {"M12A:6", Area::M, 202, 6},
                 {"D110", Area::D, 110, 1},
                 {"T255", Area::T, 255, 1},
                 {"C0:256", Area::C, 0, 256}}},
        // Sorted by start whatever the order written; the inputs mirror the registers.
        GoodMap{"HoldingRegistersOnly",
                R"({"holding_registers": [{"start": 500, "area": "CV", "first": 0, "count": 1},
                                          {"start": 0, "area": "D", "first": 0, "count": 500}]})",
                {},
                {},
                {{0, Area::D, 0, 500}, {500, Area::CV, 0, 1}},
                {{0, Area::D, 0, 500}, {500, Area::CV, 0, 1}},
                true,
                {}},
        GoodMap{"NoInputRegisters",
                R"({"holding_registers": [{"start": 0, "area": "D", "first": 0, "count": 1}],
                    "input_registers": []})",
                {},
                {},
                {{0, Area::D, 0, 1}},
                {},
                false,
                {}},
        // The last Modbus address, the last element of an area, both at once.
        GoodMap{"EdgesFit",
                R"({"holding_registers": [{"start": 65526, "area": "D", "first": 9990,
                                           "count": 10}],
                    "coils": [{"start": 65535, "area": "F", "first": "F255F", "count": 1},
                              {"start": 0, "area": "P", "first": 0, "count": 4096}]})",
                {{0, Area::P, 0, 4096}, {65535, Area::F, 4095, 1}},
                {},
                {{65526, Area::D, 9990, 10}},
                {{65526, Area::D, 9990, 10}},
                true,
                {}},
        // Contacts are bits to Modbus: coils may hold them, and discrete inputs bit areas.
        GoodMap{"ContactsAndBitsOnEitherBitTable",
                "\xEF\xBB\xBF{\"coils\": [{\"start\": 0, \"area\": \"T\", \"count\": 256}],\n"
                " \"discrete_inputs\": [{\"start\": 0, \"area\": \"M\", \"count\": 16}]}",
                {{0, Area::T, 0, 256}},
                {{0, Area::M, 0, 16}},
                {},
                {},
                true,
                {}},
        GoodMap{"EscapedKey",
                R"({"co\u0069ls": [{"\u0073tart": 3, "area": "K", "count": 1.0}]})",
                {{3, Area::K, 0, 1}},
                {},
                {},
                {},
                true,
                {}}),
    [](const auto &p) { return std::string(p.param.name); });

// A map file that must be refused, with the message it must give.
struct BadMap {
  const char *name;
  // Carries its own length, so a file may hold a NUL. KeyWithANul passes 15 bytes explicitly;
  // converted from a C string it would end after 7, just before the NUL, and test a cut-off file
  // instead.
  QByteArray contents;
  // The whole message, compared exactly, so a change to the parser's wording or its lists of keys
  // and areas has to be made here too. Lines and entries count from 1, and entries are numbered as
  // written, not as sorted: in OverlapBefore the range from 50 is entry 2, though it starts before
  // entry 1 at 100.
  const char *said;
  friend void PrintTo(const BadMap &c, std::ostream *os) { *os << c.name; }
};

// Ties the BadMap rows to one test body that checks both the message and that the map passed in
// keeps its contents.
class GatewayMapRefused : public testing::TestWithParam<BadMap> {};

// A refused file leaves the map as it was.
TEST_P(GatewayMapRefused, SaysWhatAndWhere) {
  // Starts from the default map and not an empty one, so that ranges lost or replaced by a refused
  // file would show in the comparison of holding registers below.
  ModbusMap map = DefaultMap();
  QString error;
  EXPECT_FALSE(ParseMap(GetParam().contents, map, error));
  EXPECT_EQ(error, QString::fromUtf8(GetParam().said));
  EXPECT_EQ(map.Ranges(kHolding), DefaultMap().Ranges(kHolding));
  // The map had no poll entries to begin with. In a case such as PollOverlap the first two entries
  // are good and the third is refused, so entries stored while still reading would be found here.
  EXPECT_TRUE(map.poll.empty());
}

// A file of one holding register range with its entry's text given.
QByteArray Holding(const char *entry) {
  return QByteArray(R"({"holding_registers": [)") + entry + "]}";
}

QByteArray Coils(const char *entry) {
  return QByteArray(R"({"coils": [)") + entry + "]}";
}

// Wraps poll entries in a file that is otherwise good: the one holding register range is needed,
// because a file that maps no address is refused whatever its poll list says.
QByteArray Poll(const char *entries) {
  return QByteArray(R"({"holding_registers": [{"start": 0, "area": "D", "count": 1}],
"poll": [)") +
         entries + "]}";
}

// Where the numbers come from: 50 addresses from 99 end at 148; from 65500 to 65535 there are 36
// addresses; from D9990 to D9999 there are 10 words. CountPastInt is 2^32 + 1, which would turn
// into a valid 1 if cut to 32 bits, and StartHuge lies far outside what an int can hold. In
// EntryKeyWithAMark the literal is split after \xBF because c is a hex digit and would be taken
// into the escape. Breaks inside raw strings count as lines of the file, as in PastTheAreasEnd, so
// reflowing one changes the expected line.
INSTANTIATE_TEST_SUITE_P(
    Files, GatewayMapRefused,
    testing::Values(
        // The file as a whole.
        BadMap{"NotJson", "{\n\"coils\" []}", "line 2: missing name separator"},
        BadMap{"AnArray", "[]",
               "the map must be a JSON object: {\"holding_registers\": [{\"start\": 0, \"area\": "
               "\"D\", \"first\": 0, \"count\": 100}]}"},
        BadMap{"Empty", "{}",
               "the map maps no Modbus address: {\"holding_registers\": [{\"start\": 0, \"area\": "
               "\"D\", \"first\": 0, \"count\": 100}]}"},
        BadMap{"OnlyAPollList", R"({"poll": ["D0"], "coils": []})",
               "the map maps no Modbus address: {\"holding_registers\": [{\"start\": 0, \"area\": "
               "\"D\", \"first\": 0, \"count\": 100}]}"},
        BadMap{"UnknownKey", "{\n  \"coils\": [],\n  \"registers\": []\n}",
               "line 3: unknown key \"registers\" (the keys: coils, discrete_inputs, "
               "holding_registers, input_registers, poll)"},
        BadMap{"KeysAreCaseSensitive", R"({"Coils": []})",
               "line 1: unknown key \"Coils\" (the keys: coils, discrete_inputs, "
               "holding_registers, input_registers, poll)"},
        BadMap{"KeyTwice", "{\"coils\": [],\n\"coils\": []}",
               "line 2: the key \"coils\" comes twice"},
        BadMap{"KeyWithANul", QByteArray("{\"coils\0x\": []}", 15),
               "line 1: a key holds a control character or a byte-order mark"},
        BadMap{"KeyWithAnEscapedMark", R"({"\uFEFFcoils": []})",
               "line 1: a key holds a control character or a byte-order mark"},
        BadMap{"TableNotAnArray", "{\n\"coils\": {}}", "line 2: coils: not an array"},
        BadMap{"PollNotAnArray", R"({"poll": "D0"})", "line 1: poll: not an array"},
        // A range's keys, with the line of the key, or of the entry when a key is missing.
        BadMap{"EntryNotAnObject", Holding("\n 5"),
               "entry 1 of holding_registers, line 2: not an object: a range is {\"start\": 0, "
               "\"area\": \"D\", \"first\": 0, \"count\": 1}"},
        BadMap{"EntryUnknownKey",
               Holding("{\"start\": 0, \"area\": \"D\", \"count\": 1},\n{\"start\": 1,\n "
                       "\"lenght\": 1}"),
               "entry 2 of holding_registers, line 3: unknown key \"lenght\" (the keys: start, "
               "area, first, count)"},
        // A value Qt takes whole, with lines inside it: the keys after it are still placed.
        BadMap{"UnknownKeyPastANestedValue",
               Holding("{\"start\": {\"x\": [1,\n \"}\"]},\n \"lenght\": 1}"),
               "entry 1 of holding_registers, line 3: unknown key \"lenght\" (the keys: start, "
               "area, first, count)"},
        BadMap{"EntryKeyTwice", Holding(R"({"start": 0, "start": 1, "area": "D", "count": 1})"),
               "entry 1 of holding_registers, line 1: the key \"start\" comes twice"},
        BadMap{"EntryKeyWithAMark",
               Holding("{\"start\": 0, \"area\": \"D\", \"\xEF\xBB\xBF"
                       "count\": 1}"),
               "entry 1 of holding_registers, line 1: a key holds a control character or a "
               "byte-order mark"},
        BadMap{"StartMissing", Holding("\n{\"area\": \"D\", \"count\": 1}"),
               "entry 1 of holding_registers, line 2: the key \"start\" is missing"},
        BadMap{"CountMissing", Holding(R"({"start": 0, "area": "D"})"),
               "entry 1 of holding_registers, line 1: the key \"count\" is missing"},
        BadMap{"AreaMissing", Holding(R"({"start": 0, "first": 5, "count": 1})"),
               "entry 1 of holding_registers, line 1: the key \"area\" is missing (or an "
               "element's text as \"first\", as \"D100\")"},
        // Starts.
        BadMap{"StartNegative", Holding(R"({"start": -1, "area": "D", "count": 1})"),
               "entry 1 of holding_registers, line 1: start: a Modbus address from 0 to 65535 is "
               "needed"},
        BadMap{"StartPastModbus", Holding("{\"area\": \"D\", \"count\": 1,\n\"start\": 65536}"),
               "entry 1 of holding_registers, line 2: start: a Modbus address from 0 to 65535 is "
               "needed"},
        BadMap{"StartNotWhole", Holding(R"({"start": 1.5, "area": "D", "count": 1})"),
               "entry 1 of holding_registers, line 1: start: a Modbus address from 0 to 65535 is "
               "needed"},
        BadMap{"StartAsText", Holding(R"({"start": "0", "area": "D", "count": 1})"),
               "entry 1 of holding_registers, line 1: start: a Modbus address from 0 to 65535 is "
               "needed"},
        BadMap{"StartHuge", Holding(R"({"start": 1e300, "area": "D", "count": 1})"),
               "entry 1 of holding_registers, line 1: start: a Modbus address from 0 to 65535 is "
               "needed"},
        // Areas and first elements.
        BadMap{"NoSuchArea", Holding(R"({"start": 0, "area": "X", "count": 1})"),
               "entry 1 of holding_registers, line 1: area: X is no area (the areas: words D, "
               "TV, CV; bits P, M, K, L, F; contacts T, C)"},
        BadMap{"AreaLowerCase", Holding(R"({"start": 0, "area": "d", "count": 1})"),
               "entry 1 of holding_registers, line 1: area: d is no area (the areas: words D, "
               "TV, CV; bits P, M, K, L, F; contacts T, C)"},
        BadMap{"AreaNotAString", Holding(R"({"start": 0, "area": 7, "count": 1})"),
               "entry 1 of holding_registers, line 1: area: not a string"},
        BadMap{"FirstNotAnElement", Coils(R"({"start": 0, "first": "M12G", "count": 1})"),
               "entry 1 of coils, line 1: first: M12G: Address Format:dddh, range:0~255f"},
        BadMap{"FirstOfNoArea", Coils(R"({"start": 0, "first": "X5", "count": 1})"),
               "entry 1 of coils, line 1: first: X5: Didn't have this register! (the areas: "
               "words D, TV, CV; bits P, M, K, L, F; contacts T, C)"},
        BadMap{"FirstPastD", Holding(R"({"start": 0, "first": "D10000", "count": 1})"),
               "entry 1 of holding_registers, line 1: first: D10000: Address Format:dddd, "
               "range:0~9999"},
        BadMap{"FirstOfAnotherArea",
               Coils("{\"start\": 0, \"area\": \"M\",\n \"first\": \"K12A\", \"count\": 1}"),
               "entry 1 of coils, line 2: first: K12A is an element of K, not of M"},
        BadMap{"FirstNumberPastTheArea",
               Coils(R"({"start": 0, "area": "M", "first": 4096, "count": 1})"),
               "entry 1 of coils, line 1: first: an element of M is needed: a number from 0 to "
               "4095 (M00 to M255F), or its text"},
        BadMap{"FirstNegative", Holding(R"({"start": 0, "area": "TV", "first": -1, "count": 1})"),
               "entry 1 of holding_registers, line 1: first: an element of TV is needed: a "
               "number from 0 to 255 (TV0 to TV255), or its text"},
        BadMap{"FirstNull", Holding(R"({"start": 0, "area": "D", "first": null, "count": 1})"),
               "entry 1 of holding_registers, line 1: first: an element of D is needed: a number "
               "from 0 to 9999 (D0 to D9999), or its text"},
        // An area of the wrong kind for its table.
        BadMap{"WordsOnCoils", Coils("{\"start\": 0,\n\"area\": \"D\", \"count\": 1}"),
               "entry 1 of coils, line 2: D holds words, and coils hold bits and contacts (P, M, "
               "K, L, F, T, C)"},
        BadMap{"WordsOnDiscreteInputs",
               R"({"discrete_inputs": [{"start": 0, "first": "TV0", "count": 1}]})",
               "entry 1 of discrete_inputs, line 1: TV holds words, and discrete_inputs hold bits "
               "and contacts (P, M, K, L, F, T, C)"},
        BadMap{"BitsOnHoldingRegisters", Holding(R"({"start": 0, "first": "M0", "count": 16})"),
               "entry 1 of holding_registers, line 1: M holds bits, and holding_registers hold "
               "words (D, TV, CV)"},
        BadMap{"ContactsOnInputRegisters",
               R"({"input_registers": [{"start": 0, "area": "T", "count": 1}]})",
               "entry 1 of input_registers, line 1: T holds contacts, and input_registers hold "
               "words (D, TV, CV)"},
        // Counts.
        BadMap{"CountZero", Holding(R"({"start": 0, "area": "D", "count": 0})"),
               "entry 1 of holding_registers, line 1: count: the count must be a positive "
               "number"},
        BadMap{"CountNegative", Holding(R"({"start": 0, "area": "D", "count": -3})"),
               "entry 1 of holding_registers, line 1: count: the count must be a positive "
               "number"},
        BadMap{"CountNotWhole", Holding(R"({"start": 0, "area": "D", "count": 2.5})"),
               "entry 1 of holding_registers, line 1: count: the count must be a positive "
               "number"},
        BadMap{"CountPastInt", Holding(R"({"start": 0, "area": "D", "count": 4294967297})"),
               "entry 1 of holding_registers, line 1: count: the count must be a positive "
               "number"},
        BadMap{"PastTheAreasEnd", Holding(R"({"start": 0, "area": "D", "first": 9990,
 "count": 20})"),
               "entry 1 of holding_registers, line 2: count: the count runs past the end of D: "
               "from D9990, 10 words fit (D9990 to D9999), not 20"},
        BadMap{"PastTheBitAreasEnd", Coils(R"({"start": 0, "first": "M255F", "count": 2})"),
               "entry 1 of coils, line 1: count: the count runs past the end of M: from M255F, 1 "
               "bit fits (M255F), not 2"},
        BadMap{"AWholeAreaAndOneMore", Coils(R"({"start": 0, "area": "T", "count": 257})"),
               "entry 1 of coils, line 1: count: the count runs past the end of T: from T0, 256 "
               "contacts fit (T0 to T255), not 257"},
        BadMap{"PastModbus", Holding(R"({"start": 65500, "area": "D", "count": 50})"),
               "entry 1 of holding_registers, line 1: count: the range runs past Modbus address "
               "65535: from 65500, 36 addresses fit, not 50"},
        BadMap{"PastModbusByOne", Holding(R"({"start": 65535, "area": "D", "count": 2})"),
               "entry 1 of holding_registers, line 1: count: the range runs past Modbus address "
               "65535: from 65535, 1 address fits, not 2"},
        // Overlaps within a table, before and after the range they overlap.
        BadMap{"OverlapAfter",
               Holding("{\"start\": 0, \"area\": \"D\", \"count\": 100},\n"
                       "{\"start\": 200, \"area\": \"TV\", \"count\": 10},\n"
                       "{\"start\": 99, \"area\": \"CV\", \"count\": 50}"),
               "entry 3 of holding_registers, line 3: Modbus addresses 99 to 148 overlap entry 1 "
               "(0 to 99)"},
        BadMap{"OverlapBefore",
               Holding("{\"start\": 100, \"area\": \"D\", \"count\": 100},\n"
                       "{\"start\": 50, \"area\": \"TV\", \"count\": 51}"),
               "entry 2 of holding_registers, line 2: Modbus addresses 50 to 100 overlap entry 1 "
               "(100 to 199)"},
        BadMap{"OverlapInside",
               Coils(R"({"start": 0, "area": "P", "count": 4096}, {"start": 7, "area": "M",
               "count": 1})"),
               "entry 2 of coils, line 1: Modbus address 7 overlaps entry 1 (0 to 4095)"},
        BadMap{"OverlapInInputRegisters",
               R"({"holding_registers": [{"start": 0, "area": "D", "count": 10}],
                   "input_registers": [{"start": 0, "area": "D", "count": 10},
                                       {"start": 9, "area": "TV", "count": 1}]})",
               "entry 2 of input_registers, line 3: Modbus address 9 overlaps entry 1 (0 to 9)"},
        // The poll list.
        BadMap{"PollNotAString", Poll("\n\"D0\",\n5"),
               "entry 2 of poll, line 4: not a string: an element and a count, as \"D100:10\""},
        BadMap{"PollType", Poll(R"("D100@int32")"),
               "entry 1 of poll, line 2: D100@int32: no type here: the gateway passes words as "
               "they are"},
        BadMap{"PollCountZero", Poll(R"("D100:0")"),
               "entry 1 of poll, line 2: D100:0: the count must be a positive number"},
        BadMap{"PollCountEmpty", Poll(R"("D100:")"),
               "entry 1 of poll, line 2: D100:: the count must be a positive number"},
        BadMap{"PollCountNotANumber", Poll(R"("M12A:x")"),
               "entry 1 of poll, line 2: M12A:x: the count must be a positive number"},
        BadMap{"PollPastTheAddresses", Poll(R"("D99999")"),
               "entry 1 of poll, line 2: D99999: Address Format:dddd, range:0~9999"},
        BadMap{"PollPastTheAddressesWithACount", Poll(R"("TV256:2")"),
               "entry 1 of poll, line 2: TV256:2: Address Format:ddd, range:0~255"},
        BadMap{"PollNoArea", Poll(R"("X5")"),
               "entry 1 of poll, line 2: X5: Didn't have this register! (the areas: words D, TV, "
               "CV; bits P, M, K, L, F; contacts T, C)"},
        BadMap{"PollEmpty", Poll(R"("")"),
               "entry 1 of poll, line 2: an empty text: an element and a count, as \"D100:10\""},
        BadMap{"PollPastTheEnd", Poll(R"("D9990:20")"),
               "entry 1 of poll, line 2: D9990:20: the count runs past the end of D: from D9990, "
               "10 words fit (D9990 to D9999), not 20"},
        BadMap{"PollOverlap", Poll("\"D100:10\", \"M0\",\n\"D105\""),
               "entry 3 of poll, line 3: D100:10 and D105 both poll D105"},
        BadMap{"PollOverlapGivenTheOtherWay", Poll(R"("M05", "M0:16")"),
               "entry 2 of poll, line 2: M05 and M0:16 both poll M05"}),
    [](const auto &p) { return std::string(p.param.name); });

// The same element number in different areas is no overlap, in the poll list or the tables.
TEST(GatewayFileMap, AreasApartDoNotClash) {
  // Five poll entries share the number 5 in five areas, so overlaps have to be judged by area and
  // number together. D4, D5 and D6:2 lie side by side, D4 to D7, without sharing an element. The
  // holding and input registers both use addresses 0 to 9, which is allowed as overlaps count
  // within one table.
  const ModbusMap map = MustParse(R"({
    "holding_registers": [{"start": 0, "area": "D", "count": 10}],
    "input_registers": [{"start": 0, "area": "TV", "count": 10}],
    "poll": ["T5", "TV5", "C5", "CV5", "D5", "D6:2", "D4"]})");
  // Counts entries and not elements: D6:2 is one entry that polls two words.
  EXPECT_EQ(map.poll.size(), 7u);
  // Address 3 gives TV3 and not D3, so the file's own input registers are used and not the mirror.
  // Run needs its namespace here: in a test body the plain name would find the member function Run
  // of testing::Test first.
  EXPECT_EQ(Resolve(map, kInputRegs, 3, 1).runs, (std::vector<gateway::Run>{{Area::TV, 3, 1}}));
}

// Takes the path through the file system, which the other tests skip by handing their text to
// ParseMap. One map and one error string serve both loads, so the second load shows what a failure
// does to a map already filled.
TEST(GatewayFileMap, LoadsAFileAndSaysWhyOneDoesNot) {
  // Removes the directory and the file in it when the test ends, also when an ASSERT leaves the
  // test early.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("map.json"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"discrete_inputs": [{"start": 10, "first": "C3", "count": 2}]})");
  // QFile buffers what is written, so the file has to be closed before LoadMap opens the path;
  // otherwise it could find the file still empty.
  file.close();
  ModbusMap map;
  QString error;
  ASSERT_TRUE(LoadMap(path, map, error)) << error.toStdString();
  // The area comes from the text C3, and the two contacts C3 and C4 answer at addresses 10 and 11.
  EXPECT_EQ(map.Ranges(kInputs), (std::vector<Range>{{10, Area::C, 3, 2}}));

  // No file of this name was written to the directory, so this load fails before there is any text
  // to parse.
  EXPECT_FALSE(LoadMap(dir.filePath(QStringLiteral("none.json")), map, error));
  // Asks for a message without fixing its wording, unlike the refused files above, whose messages
  // are compared in full.
  EXPECT_FALSE(error.isEmpty());
  // The range from the first load is still there: a file that cannot be read leaves the map alone,
  // as a file that is refused does.
  EXPECT_EQ(map.Ranges(kInputs), (std::vector<Range>{{10, Area::C, 3, 2}}));
}

// A map read from a file, as shown: single elements as themselves, empty tables as none.
TEST(GatewayMapTable, ShowsAFileMap) {
  // The empty input_registers array matters here: without the key the table would mirror the
  // holding registers and not be shown as none. The coils range has one element, so it has no
  // second end to show.
  const ModbusMap map = MustParse(R"({"coils": [{"start": 5, "first": "M12A", "count": 1}],
    "holding_registers": [{"start": 100, "area": "D", "first": 100, "count": 50}],
    "input_registers": []})");
  // The middle column shrinks with its contents: the longest entry, 100-149, has 7 characters, so
  // ELEMENTS starts 9 after MODBUS, against 13 for the default map. Coil 5 and M12A stand alone,
  // not as 5-5 or M12A-M12A. A table without ranges still gets its row.
  EXPECT_EQ(MapTable(map), QStringLiteral("TABLE              MODBUS   ELEMENTS\n"
                                          "holding registers  100-149  D100-D149\n"
                                          "input registers    none\n"
                                          "coils              5        M12A\n"
                                          "discrete inputs    none\n"));
}

}  // namespace
}  // namespace vantrel::gateway
