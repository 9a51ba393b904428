// Typed values: the names of types, word orders and scales, and the text of each value made from
// a variable's words: both word orders, signs, floats down to NaN and infinities, scales, and
// word runs that do not hold whole values.
#include <gtest/gtest.h>

#include <QtCore/QLocale>
#include <QtCore/QString>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/typed_value.h"
#include "poll/scan_printer.h"
#include "support/printers.h"

namespace vantrel::host {
namespace {

// Checks both directions of typed values: words formatted as text, and numbers encoded back into
// words. Show runs the formatter on a marked buffer and returns the text, its length and the flag
// for non-numeric texts in one Shown, which the formatting tests compare with expected values.
// Tables of cases drive two parameterized tests, one per direction, and the encoding test reads
// its words back through Show to close the loop. Plain tests cover the parsers, the choice of a
// value by index, agreement with the scan printer and a long pseudo-random sweep. The tests share
// no state, so they can run in any order.
struct Shown {
  std::string text;
  bool string = false;
  int length = -1;
};

Shown Show(const ValueFormat &format, const std::vector<quint16> &words, qsizetype index = 0) {
  char buffer[kMaxTypedChars];
  // The fill makes a character that is counted in the length but never written show up as '?' in
  // the compared text.
  std::memset(buffer, '?', sizeof buffer);
  const TypedText t =
      FormatTypedValue(buffer, format, words.data(), static_cast<qsizetype>(words.size()), index);
  Shown shown;
  shown.length = t.length;
  shown.string = t.string;
  // A refused value has length -1, which cast to size_t would be a huge count, so the text stays
  // empty and callers test the length instead.
  if (t.length > 0) shown.text.assign(buffer, static_cast<std::size_t>(t.length));
  return shown;
}

// The last member is the bit flag, off here; the cases that need a bit build their ValueFormat
// directly.
ValueFormat Format(DataType type, WordOrder order = WordOrder::LowFirst, double scale = 1.0) {
  return ValueFormat{type, order, scale, false};
}

TEST(PollTypedNames, TypesWordOrdersAndScales) {
  // std::pair deduces const char * from each literal, so names of different lengths still form one
  // list of a single type.
  for (const auto &[name, type] :
       {std::pair{"int16", DataType::Int16}, std::pair{"uint16", DataType::Uint16},
        std::pair{"hex", DataType::Hex}, std::pair{"bits", DataType::Bits},
        std::pair{"int32", DataType::Int32}, std::pair{"uint32", DataType::Uint32},
        std::pair{"float32", DataType::Float32}}) {
    EXPECT_EQ(ParseDataType(QString::fromLatin1(name)), type) << name;
    // Compares the characters; comparing the two pointers would say nothing about the names.
    EXPECT_STREQ(DataTypeName(type), name);
  }
  // Names must match exactly: an upper-case letter, a trailing space or a near synonym yields
  // nullopt, not a nearest type.
  for (const char *bad : {"", "Int32", "float", "int64", "int32 ", "double", "u32"}) {
    EXPECT_EQ(ParseDataType(QString::fromLatin1(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(ParseWordOrder(u"low-first"), WordOrder::LowFirst);
  EXPECT_EQ(ParseWordOrder(u"high-first"), WordOrder::HighFirst);
  for (const char16_t *bad : {u"", u"little", u"big", u"High-First", u"low"}) {
    EXPECT_EQ(ParseWordOrder(bad), std::nullopt);
  }
  // A leading plus, and an exponent in either case, are accepted. The comparison is exact, so
  // "0.1" must parse to the same double as the literal 0.1.
  for (const auto &[text, value] :
       {std::pair{u"0.1", 0.1}, std::pair{u"-2", -2.0}, std::pair{u"1e-3", 1e-3},
        std::pair{u"+5", 5.0}, std::pair{u"1E2", 100.0}}) {
    EXPECT_EQ(ParseScale(text), value) << QString::fromUtf16(text).toStdString();
  }
  // Refused are zero in several spellings, values that are not finite (1e999 overflows a double),
  // and text that is not wholly one decimal number, such as a leading space or a comma. A zero
  // scale would leave encoding nothing to divide by.
  for (const char16_t *bad : {u"", u"0", u"-0", u"0.0", u"nan", u"inf", u"-inf", u"1e999", u"0x10",
                              u" 1", u"1,5", u"1.5.2", u"e"}) {
    EXPECT_EQ(ParseScale(bad), std::nullopt) << QString::fromUtf16(bad).toStdString();
  }
}

struct Case {
  // The suites' lambdas turn this into the last part of the test name, so gtest needs it unique
  // within its suite and made of letters, digits or underscores.
  const char *name;
  ValueFormat format;
  std::vector<quint16> words;
  const char *text;
  // True where the text is not a plain number: hex, bits, nan and the infinities.
  bool string;
  // gtest finds this friend by argument-dependent lookup and prints the case's name in place of a
  // dump of its bytes.
  friend void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }
};

class PollTypedValue : public testing::TestWithParam<Case> {};

TEST_P(PollTypedValue, Shows) {
  const Case &c = GetParam();
  const Shown shown = Show(c.format, c.words);
  EXPECT_EQ(shown.text, c.text);
  // The length must equal the visible characters, so a terminator must not be counted.
  EXPECT_EQ(shown.length, static_cast<int>(std::strlen(c.text)));
  EXPECT_EQ(shown.string, c.string);
}

constexpr WordOrder kLow = WordOrder::LowFirst;
constexpr WordOrder kHigh = WordOrder::HighFirst;

// The same words {0x5678, 0x1234} are 0x12345678 = 305419896 low word first and 0x56781234 =
// 1450709556 high word first. The sign comes from the top bit of the joined 32 bits: low-first
// {0x8000, 0x0000} is 32768, not a negative number. With the bit flag set, the type is passed
// over: the single word 7 shows as "1" although Int32 would take two words.
INSTANTIATE_TEST_SUITE_P(
    Integers, PollTypedValue,
    testing::Values(
        Case{
            "Uint32LowFirst", Format(DataType::Uint32, kLow), {0x5678, 0x1234}, "305419896", false},
        Case{"Uint32HighFirst",
             Format(DataType::Uint32, kHigh),
             {0x5678, 0x1234},
             "1450709556",
             false},
        Case{"Uint32Largest", Format(DataType::Uint32), {0xFFFF, 0xFFFF}, "4294967295", false},
        Case{"Uint32TopBit", Format(DataType::Uint32), {0x0000, 0x8000}, "2147483648", false},
        Case{"Int32MinusTwo", Format(DataType::Int32, kLow), {0xFFFE, 0xFFFF}, "-2", false},
        Case{"Int32MinusTwoHighFirst",
             Format(DataType::Int32, kHigh),
             {0xFFFF, 0xFFFE},
             "-2",
             false},
        Case{
            "Int32OrderMatters", Format(DataType::Int32, kHigh), {0xFFFE, 0xFFFF}, "-65537", false},
        Case{"Int32Smallest", Format(DataType::Int32), {0x0000, 0x8000}, "-2147483648", false},
        Case{"Int32Largest", Format(DataType::Int32), {0xFFFF, 0x7FFF}, "2147483647", false},
        Case{"Int32LowWordSignIsNotTheValues",
             Format(DataType::Int32),
             {0x8000, 0x0000},
             "32768",
             false},
        Case{"Int16", Format(DataType::Int16), {0xFFFE}, "-2", false},
        Case{"Uint16", Format(DataType::Uint16), {0xFFFE}, "65534", false},
        Case{"Hex", Format(DataType::Hex), {0xFFFE}, "0xFFFE", true},
        Case{"Bits", Format(DataType::Bits), {0x8001}, "1000000000000001", true},
        Case{"ABitIsZeroOrOne", ValueFormat{DataType::Int32, kLow, 1.0, true}, {7}, "1", false}),
    [](const auto &p) { return std::string(p.param.name); });

// Low word first, {0x0000, 0x3FC0} joins to 0x3FC00000, which is 1.5. Finite values show as the
// shortest text that still identifies the float, so 0x3DCCCCCD is "0.1". Negative zero keeps its
// sign, while a NaN loses both its sign and its payload and shows as "nan".
INSTANTIATE_TEST_SUITE_P(
    Floats, PollTypedValue,
    testing::Values(
        Case{"OneAndAHalf", Format(DataType::Float32, kLow), {0x0000, 0x3FC0}, "1.5", false},
        Case{"OneAndAHalfHighFirst",
             Format(DataType::Float32, kHigh),
             {0x3FC0, 0x0000},
             "1.5",
             false},
        Case{"ATenthIsShortest", Format(DataType::Float32), {0xCCCD, 0x3DCC}, "0.1", false},
        Case{"Negative", Format(DataType::Float32), {0x0000, 0xC2F7}, "-123.5", false},
        Case{"NegativeZero", Format(DataType::Float32), {0x0000, 0x8000}, "-0", false},
        Case{"Large", Format(DataType::Float32), {0x02F9, 0x5015}, "1e+10", false},
        Case{"Largest", Format(DataType::Float32), {0xFFFF, 0x7F7F}, "3.4028235e+38", false},
        Case{"SmallestSubnormal", Format(DataType::Float32), {0x0001, 0x0000}, "1e-45", false},
        Case{"QuietNaN", Format(DataType::Float32), {0x0000, 0x7FC0}, "nan", true},
        Case{"NegativeNaNWithPayload", Format(DataType::Float32), {0x1234, 0xFF81}, "nan", true},
        Case{"Infinity", Format(DataType::Float32), {0x0000, 0x7F80}, "inf", true},
        Case{"MinusInfinity", Format(DataType::Float32), {0x0000, 0xFF80}, "-inf", true},
        Case{"InfinityHighFirst", Format(DataType::Float32, kHigh), {0x7F80, 0x0000}, "inf", true}),
    [](const auto &p) { return std::string(p.param.name); });

// The raw value times the scale is shown: 0xFFFE is -2, and -2 * 0.1 gives "-0.2". As doubles, 3 *
// 0.1 is 0.30000000000000004, yet the text must be "0.3". An integer zero times -1 must not become
// "-0". A float's product may leave the float range and stay finite, as 3.4028235e+38 * 10 does,
// but a product past a double's range shows as "inf" and is flagged as a string. Hex ignores the
// scale.
INSTANTIATE_TEST_SUITE_P(
    Scaled, PollTypedValue,
    testing::Values(
        Case{"Int16Tenths", Format(DataType::Int16, kLow, 0.1), {0xFFFE}, "-0.2", false},
        Case{"Uint16Thousandths", Format(DataType::Uint16, kLow, 0.001), {65535}, "65.535", false},
        Case{"NoBinaryNoise", Format(DataType::Uint16, kLow, 0.1), {3}, "0.3", false},
        Case{"NegativeScale", Format(DataType::Int16, kLow, -2), {0xFFFB}, "10", false},
        Case{
            "ZeroTimesANegativeScaleIsZero", Format(DataType::Int32, kLow, -1), {0, 0}, "0", false},
        Case{"Uint32Thousands",
             Format(DataType::Uint32, kLow, 1000),
             {0xFFFF, 0xFFFF},
             "4294967295000",
             false},
        Case{"Int32Hundredths",
             Format(DataType::Int32, kHigh, 0.01),
             {0xFFFF, 0xFF85},
             "-1.23",
             false},
        Case{"PastADouble", Format(DataType::Int32, kLow, 1e300), {0xFFFF, 0x7FFF}, "inf", true},
        Case{"FloatTimesTen", Format(DataType::Float32, kLow, 10), {0xCCCD, 0x3DCC}, "1", false},
        Case{"FloatTenth", Format(DataType::Float32, kLow, 0.1), {0xCCCD, 0x4144}, "1.23", false},
        Case{"FloatPastAFloat",
             Format(DataType::Float32, kLow, 10),
             {0xFFFF, 0x7F7F},
             "3.40282347e+39",
             false},
        Case{"FloatBelowAFloat",
             Format(DataType::Float32, kLow, 1e-50),
             {0x0000, 0x3F80},
             "1e-50",
             false},
        Case{"NaNScaled", Format(DataType::Float32, kLow, -3), {0x0000, 0x7FC0}, "nan", true},
        Case{"InfinityTimesANegativeScale",
             Format(DataType::Float32, kLow, -3),
             {0x0000, 0x7F80},
             "-inf",
             true},
        Case{"HexShowsTheWordItself", Format(DataType::Hex, kLow, 0.5), {0x00FF}, "0x00FF", true}),
    [](const auto &p) { return std::string(p.param.name); });

// Value i of a 32-bit type is words 2i and 2i + 1; a run that is not whole values holds none.
TEST(PollTypedValues, EachValueHasItsOwnWordsAndARunMustHoldWholeValues) {
  // Low word first, the six words are three 32-bit values: {1, 0} is 1, {0xFFFF, 0xFFFF} is -1,
  // and {0, 0x4000} is 0x40000000, the float 2. As 16-bit values they are six, and word 5 is
  // 16384.
  const std::vector<quint16> words = {1, 0, 0xFFFF, 0xFFFF, 0, 0x4000};
  EXPECT_EQ(Show(Format(DataType::Int32), words, 0).text, "1");
  EXPECT_EQ(Show(Format(DataType::Int32), words, 1).text, "-1");
  EXPECT_EQ(Show(Format(DataType::Float32), words, 2).text, "2");
  EXPECT_EQ(Show(Format(DataType::Uint16), words, 5).text, "16384");
  // Index 3 is the first past the three values. The low 32 bits of 1 << 40 are all zero, so an
  // index narrowed to 32 bits would wrongly find value 0.
  for (const qsizetype index : {qsizetype{-1}, qsizetype{3}, qsizetype{1} << 40}) {
    EXPECT_EQ(Show(Format(DataType::Int32), words, index).length, -1) << index;
  }
  // For a one-word type the indexes run from 0 to 5, so 6 is the first one refused.
  EXPECT_EQ(Show(Format(DataType::Uint16), words, 6).length, -1);
  // Three words are one and a half values: the run is refused whole, not its first value shown.
  for (const DataType type : {DataType::Int32, DataType::Uint32, DataType::Float32}) {
    const std::vector<quint16> odd = {1, 0, 2};
    for (const qsizetype index : {0, 1}) EXPECT_EQ(Show(Format(type), odd, index).length, -1);
    // QString compares a null and an empty string as equal, so this holds for either.
    EXPECT_EQ(TypedValueText(Format(type), odd.data(), 3, 0), QString());
  }
  char buffer[kMaxTypedChars];
  // Both counts, 2 and -2, are multiples of two, so a check for whole values alone would let them
  // through: the null pointer and the negative count need their own refusal.
  EXPECT_EQ(FormatTypedValue(buffer, Format(DataType::Int32), nullptr, 2, 0).length, -1);
  EXPECT_EQ(FormatTypedValue(buffer, Format(DataType::Int32), words.data(), -2, 0).length, -1);
  // Value 1 is words 2 and 3, both 0xFFFF, which make -1 in either word order.
  EXPECT_EQ(TypedValueText(Format(DataType::Int32, kHigh), words.data(), 6, 1),
            QStringLiteral("-1"));
}

// A word shown as a 16-bit type reads as the scan printer shows it.
TEST(PollTypedValues, SixteenBitTypesReadAsThePrinterShowsThem) {
  // The words sit at the edges of the signed range: 0x7FFF is 32767 as int16, while 0x8000 is
  // -32768 there and 32768 as uint16.
  for (const quint16 word : {0, 1, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF}) {
    for (const auto &[type, printed] :
         {std::pair{DataType::Int16, ValueType::Int16},
          std::pair{DataType::Uint16, ValueType::Uint16}, std::pair{DataType::Hex, ValueType::Hex},
          std::pair{DataType::Bits, ValueType::Bits}}) {
      EXPECT_EQ(QString::fromStdString(Show(Format(type), {word}).text),
                FormatValue(word, false, printed))
          << word;
    }
  }
}

// Every float reads back as itself, and no value, scaled or not, needs more than the room given.
TEST(PollTypedValues, FloatsReadBackAndEveryTextFits) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated from the bits
  // it prints.
  std::uint32_t state = 12345;
  const auto next = [&state] {
    // Relies on unsigned arithmetic wrapping at 32 bits, so the state must stay a 32-bit unsigned
    // type.
    state = state * 1664525u + 1013904223u;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    // The first 16 patterns run from 0x7F7FFFF0 to 0x7F7FFFFF, the largest finite floats, with the
    // sign bit flipped for odd i; i = 15 gives 0xFF7FFFFF, the lowest float. The generator starts
    // after them.
    const std::uint32_t bits = i < 16 ? (0x7F7FFFF0u + i) ^ (i % 2 ? 0x80000000u : 0) : next();
    // Low word first, to match the default order of Format and the kLow used below.
    const std::vector<quint16> words = {static_cast<quint16>(bits & 0xFFFF),
                                        static_cast<quint16>(bits >> 16)};
    const Shown shown = Show(Format(DataType::Float32), words);
    ASSERT_GT(shown.length, 0) << bits;
    const float value = std::bit_cast<float>(bits);
    // NaNs and infinities are left out of the read-back, since "nan" does not keep the payload
    // bits; their text still had to be non-empty above.
    if (!std::isnan(value) && !std::isinf(value)) {
      float back = 0;
      const auto [end, ec] =
          std::from_chars(shown.text.data(), shown.text.data() + shown.text.size(), back);
      ASSERT_EQ(ec, std::errc()) << shown.text;
      // Comparing bits instead of values also tells -0 from 0, which are equal as floats.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(back), bits) << shown.text;
    }
    // The pair of words is one value for a 32-bit type and two for a 16-bit type, of which index 0
    // shows the first.
    for (const DataType type : {DataType::Int16, DataType::Uint16, DataType::Int32,
                                DataType::Uint32, DataType::Float32, DataType::Bits}) {
      // The scales push products to both ends of a double: 2147483647 * 1e300 overflows to
      // infinity, and the smallest floats times -1e-300 underflow to zero. Those texts must fit
      // the buffer as well.
      for (const double scale : {1.0, 0.1, -1e-300, 1e300, -123.456e-7, 1e-45}) {
        const Shown scaled = Show(Format(type, kLow, scale), words);
        ASSERT_GT(scaled.length, 0) << bits << " " << scale;
        ASSERT_LE(scaled.length, kMaxTypedChars);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Encoding: the words a number writes, the inverse of what a read shows.

struct EncodeCase {
  const char *name;
  ValueFormat format;
  // The number as a user reads it, with the scale already applied, not the raw value held in the
  // words.
  double number;
  std::vector<quint16> words;  // empty: refused
  const char *why;             // the reason when refused
};

class PollTypedEncode : public testing::TestWithParam<EncodeCase> {};

// Encodes the number and compares the words, then formats the expected words again to prove that
// both directions agree. A refusal is checked by its exact reason and ends the test early, as
// there are no words to read back.
TEST_P(PollTypedEncode, WritesTheWordsAReadShowsAsTheNumber) {
  const EncodeCase &c = GetParam();
  // The fill differs from the expected words in the table, so a word the encoder fails to write
  // does not pass unnoticed.
  quint16 out[2] = {0xAAAA, 0xAAAA};
  QString why;
  // The refusal reasons quote this text, so its form matters: 2147483648.0 appears as "2147483648"
  // and 1e39 as "1e+39".
  const QString shown = QString::number(c.number, 'g', QLocale::FloatingPointShortest);
  const bool ok = EncodeTypedValue(c.number, c.format, shown, out, why);
  if (c.words.empty()) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(why, QString::fromUtf8(c.why));
    return;
  }
  ASSERT_TRUE(ok) << why.toStdString();
  // A bit takes one word whatever its type: the ABit case is Int32, which would otherwise need
  // two.
  const std::size_t width =
      c.format.bit ? 1 : static_cast<std::size_t>(WordsPerValue(c.format.type));
  ASSERT_EQ(c.words.size(), width);
  EXPECT_EQ(std::vector<quint16>(out, out + width), c.words);
  // A read of those words shows the number again (within a float's step for float32).
  const Shown back = Show(c.format, c.words);
  // Compares numbers, not spelling, and EXPECT_DOUBLE_EQ tolerates four units in the last place.
  EXPECT_DOUBLE_EQ(std::stod(back.text), c.number);
}

// The number is divided by the scale before it is split into words: 700000 / 0.01 is 70000000 =
// 0x042C1D80, sent high word first as {0x042C, 0x1D80}. The integer refusals sit just outside each
// range, such as 32768 for int16, and the limit applies after scaling: 3276.8 / 0.1 is 32768 too.
// The reason names the scale when it is not 1, and a bit has its own wording without the type.
INSTANTIATE_TEST_SUITE_P(
    Numbers, PollTypedEncode,
    testing::Values(
        EncodeCase{"Int32LowFirst", Format(DataType::Int32, kLow), -2, {0xFFFE, 0xFFFF}, ""},
        EncodeCase{"Int32HighFirst", Format(DataType::Int32, kHigh), -2, {0xFFFF, 0xFFFE}, ""},
        EncodeCase{
            "Uint32LowFirst", Format(DataType::Uint32, kLow), 305419896, {0x5678, 0x1234}, ""},
        EncodeCase{
            "Uint32HighFirst", Format(DataType::Uint32, kHigh), 305419896, {0x1234, 0x5678}, ""},
        EncodeCase{"Float32LowFirst", Format(DataType::Float32, kLow), 1.5, {0x0000, 0x3FC0}, ""},
        EncodeCase{"Float32HighFirst", Format(DataType::Float32, kHigh), 1.5, {0x3FC0, 0x0000}, ""},
        EncodeCase{"Int16Negative", Format(DataType::Int16), -2, {0xFFFE}, ""},
        EncodeCase{"Uint16Largest", Format(DataType::Uint16), 65535, {0xFFFF}, ""},
        // Divided by the scale, then the nearest integer: 1.5 / 0.1 is 15, not 14.999...
        EncodeCase{"ScaledInt16", Format(DataType::Int16, kLow, 0.1), 1.5, {15}, ""},
        EncodeCase{"ScaledInt16Negative", Format(DataType::Int16, kLow, 0.5), -3, {0xFFFA}, ""},
        EncodeCase{"ScaledInt32HighFirst",
                   Format(DataType::Int32, kHigh, 0.01),
                   700000,
                   {0x042C, 0x1D80},
                   ""},
        EncodeCase{"ABit", ValueFormat{DataType::Int32, kLow, 1.0, true}, 1, {1}, ""},
        EncodeCase{
            "Int16TooLarge", Format(DataType::Int16), 32768, {}, "32768 is out of range for int16"},
        EncodeCase{
            "Uint16Negative", Format(DataType::Uint16), -1, {}, "-1 is out of range for uint16"},
        EncodeCase{"Int32TooLarge",
                   Format(DataType::Int32),
                   2147483648.0,
                   {},
                   "2147483648 is out of range for int32"},
        EncodeCase{"Uint32TooLarge",
                   Format(DataType::Uint32),
                   4294967296.0,
                   {},
                   "4294967296 is out of range for uint32"},
        EncodeCase{"Float32TooLarge",
                   Format(DataType::Float32),
                   1e39,
                   {},
                   "1e+39 is out of range for float32"},
        EncodeCase{"ScaledInt16TooLarge",
                   Format(DataType::Int16, kLow, 0.1),
                   3276.8,
                   {},
                   "3276.8 is out of range for int16 with scale 0.1"},
        EncodeCase{"ABitTakesZeroOrOne",
                   ValueFormat{DataType::Int16, kLow, 1.0, true},
                   2,
                   {},
                   "2 is out of range for a bit: 0 or 1"}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel::host
