// The gateway's MQTT payloads: samples of every type, word order and scale, with their time and
// the JSON escapes a reason needs; topic prefixes and names as libmosquitto takes them; the words
// a set payload writes, what it refuses and why; and the round trip: a set of what a sample
// shows writes the words the sample was made of.
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gateway/mqtt/mqtt_payload.h"
#include "support/printers.h"

namespace vantrel::gateway {
namespace {

using host::DataType;
using host::ElementKind;
using host::Variable;
using host::WordOrder;
using Words = std::vector<quint16>;

// Short names for the two word orders of a 32-bit value, to keep the tables below readable. For
// types of one word the order makes no difference.
constexpr WordOrder kLow = WordOrder::LowFirst;
constexpr WordOrder kHigh = WordOrder::HighFirst;

// A D tag of values values of the type.
Variable WordTag(DataType type, int values = 1, double scale = 1.0, WordOrder order = kLow) {
  Variable v;
  v.area = QStringLiteral("D");
  v.kind = ElementKind::Word;
  v.addr = 100;
  // A tag's count is in elements, here words, not in values: two Int32 values make a count of 4.
  // The errors of ParseSet speak of values instead.
  v.count = values * host::WordsPerValue(type);
  v.type = type;
  v.order = order;
  v.scale = scale;
  return v;
}

// Bits of M, or contacts of T; the type a tag of words would take must not matter.
Variable BitTag(int count, ElementKind kind = ElementKind::Bit, DataType type = DataType::Hex) {
  Variable v;
  // M goes with Bit. Any other kind gets T, so the only other kind to pass here is Contact.
  v.area = QString::fromLatin1(kind == ElementKind::Bit ? "M" : "T");
  v.kind = kind;
  v.count = count;
  // The type is set although it should be ignored, so that code which wrongly looks at it would
  // show hex or a float instead of 0 or 1.
  v.type = type;
  return v;
}

const host::LocalTime kTime{1797993940123, 0};  // 2026-12-23T02:45:40.123Z
// The same instant as kTime, as samples write it: milliseconds always there, and the offset as
// +00:00 even at zero, not as Z.
constexpr char kTimeText[] = "2026-12-23T02:45:40.123+00:00";

// Splits a float's bit pattern into two words in the tag's order. 1.5f is 0x3FC00000, so it gives
// {0x0000, 0x3FC0} with the low word first and {0x3FC0, 0x0000} with the high word first.
std::vector<std::uint16_t> FloatWords(float value, WordOrder order = kLow) {
  // The cast copies the bits as they are. Converting the value to an integer instead would turn
  // 1.5 into 1.
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto low = static_cast<quint16>(bits & 0xFFFF);
  const auto high = static_cast<quint16>(bits >> 16);
  return order == kLow ? Words{low, high} : Words{high, low};
}

// ---------------------------------------------------------------------------------------------
// Samples

struct SampleCase {
  const char *name;
  Variable tag;
  Words words;
  // Raw JSON, so a value that shows as a string has its quotes in here too.
  const char *value;  // the JSON of the value in the sample
  // GoogleTest finds this friend through the argument's type and prints the case's name in its
  // messages. Without it, it would fall back to dumping the struct's bytes.
  friend void PrintTo(const SampleCase &c, std::ostream *os) { *os << c.name; }
};

// The fixture has no state. It is a type of its own so that its table of cases belongs to its
// TEST_P alone.
class MqttGoodSample : public testing::TestWithParam<SampleCase> {};

TEST_P(MqttGoodSample, ShowsTheValueAsTheTagSays) {
  const SampleCase &c = GetParam();
  // The length passed is that of the words at hand, not the tag's count. The cases with too few
  // words depend on it: they check that reading stops at the buffer's end.
  const QByteArray sample =
      GoodSample(c.tag, c.words.data(), static_cast<qsizetype>(c.words.size()), kTime);
  // The whole text is compared, so the order of the keys and the spaces count as well as the
  // values.
  EXPECT_EQ(sample, QByteArray("{\"value\": ") + c.value + ", \"time\": \"" + kTimeText +
                        "\", \"quality\": \"good\"}");
  // A second check, independent of the expected text: Qt's parser has to take the sample as JSON.
  // It would reject a bare nan or -inf, which is why those go as strings.
  QJsonParseError error;
  QJsonDocument::fromJson(sample, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
}

// {0xFFFE, 0xFFFF} low word first is 0xFFFFFFFE, -2 as an Int32; {1, 0} high word first is
// 0x00010000, 65536. 3 x 0.1 is 0.30000000000000004 in doubles but must show as 0.3, and 0 x -2
// must not show as -0. Of the two Int32 values, three words hold one whole, so [1] is shown, still
// as an array because the tag has several. A single value without its words is null. The names
// become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Types, MqttGoodSample,
    testing::Values(
        SampleCase{"Uint16", WordTag(DataType::Uint16), {1234}, "1234"},
        SampleCase{"Int16", WordTag(DataType::Int16), {0xFFFE}, "-2"},
        SampleCase{"HexIsAString", WordTag(DataType::Hex), {0x00FF}, "\"0x00FF\""},
        SampleCase{"BitsIsAString", WordTag(DataType::Bits), {0x00FF}, "\"0000000011111111\""},
        SampleCase{"Int32LowFirst", WordTag(DataType::Int32), {0xFFFE, 0xFFFF}, "-2"},
        SampleCase{"Int32HighFirst", WordTag(DataType::Int32, 1, 1.0, kHigh), {1, 0}, "65536"},
        SampleCase{"Uint32Max", WordTag(DataType::Uint32), {0xFFFF, 0xFFFF}, "4294967295"},
        SampleCase{"Float32", WordTag(DataType::Float32), FloatWords(1.5f), "1.5"},
        SampleCase{"Float32HighFirst", WordTag(DataType::Float32, 1, 1.0, kHigh),
                   FloatWords(0.1f, kHigh), "0.1"},
        SampleCase{"Float32NanIsAString", WordTag(DataType::Float32), {0x0000, 0x7FC0}, "\"nan\""},
        SampleCase{"Float32MinusInfinityIsAString",
                   WordTag(DataType::Float32),
                   {0x0000, 0xFF80},
                   "\"-inf\""},
        SampleCase{"ScaledWithoutBinaryNoise", WordTag(DataType::Uint16, 1, 0.1), {3}, "0.3"},
        SampleCase{"NegativeScaleOfZeroIsZero", WordTag(DataType::Int16, 1, -2), {0}, "0"},
        SampleCase{"ScaledFloat32", WordTag(DataType::Float32, 1, 0.5), FloatWords(0.1f), "0.05"},
        SampleCase{"ScaleLeavesHexAlone", WordTag(DataType::Hex, 1, 10), {0x0102}, "\"0x0102\""},
        SampleCase{"SeveralValuesAreAnArray", WordTag(DataType::Uint16, 3), {1, 2, 3}, "[1, 2, 3]"},
        SampleCase{"SeveralFloats",
                   WordTag(DataType::Float32, 2),
                   {0x0000, 0x3FC0, 0x0000, 0xC000},
                   "[1.5, -2]"},
        SampleCase{
            "SeveralHex", WordTag(DataType::Hex, 2), {0xABCD, 1}, "[\"0xABCD\", \"0x0001\"]"},
        // Elements of bit and contact areas are 0 or 1, whatever the type says.
        SampleCase{"Bit", BitTag(1), {1}, "1"},
        SampleCase{"BitsOfABitArea", BitTag(3), {0, 5, 0}, "[0, 1, 0]"},
        SampleCase{"Contact", BitTag(1, ElementKind::Contact, DataType::Float32), {1}, "1"},
        // Fewer words than the tag's: only what they hold, never past them.
        SampleCase{"WordsShortOfTheTag", WordTag(DataType::Uint16, 3), {7}, "[7]"},
        SampleCase{"HalfA32BitValue", WordTag(DataType::Int32, 2), {1, 0, 2}, "[1]"},
        SampleCase{"NoWordsForOneValue", WordTag(DataType::Float32), {5}, "null"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(MqttSample, TimeIsLocalWithItsOffset) {
  // The second member is the offset from UTC in seconds: 3600 moves 02:45 to 03:45 and is written
  // +01:00. The instant itself stays the same.
  const host::LocalTime plusOne{kTime.utcMs, 3600};
  const quint16 word = 7;
  EXPECT_EQ(GoodSample(WordTag(DataType::Uint16), &word, 1, plusOne),
            QByteArray(R"({"value": 7, "time": "2026-12-23T03:45:40.123+01:00", )"
                       R"("quality": "good"})"));
  // A negative offset that is not a whole hour: -5400 s is one hour and a half, so 02:45 becomes
  // 01:15. The sign stands once, before both hours and minutes, and the hours must not be rounded
  // down to -02.
  const host::LocalTime minusHalf{kTime.utcMs, -5400};
  EXPECT_EQ(BadSample(QStringLiteral("no reply"), minusHalf),
            QByteArray(R"({"time": "2026-12-23T01:15:40.123-01:30", "quality": "bad", )"
                       R"("reason": "no reply"})"));
}

TEST(MqttSample, BadSampleEscapesTheReason) {
  EXPECT_EQ(BadSample(QStringLiteral("no reply"), kTime),
            QByteArray("{\"time\": \"") + kTimeText +
                "\", \"quality\": \"bad\", \"reason\": \"no reply\"}");
  // Control characters go as escapes: a JSON parser may take them raw, a strict one does not.
  EXPECT_EQ(BadSample(QStringLiteral("a\"b\\c\nd\x01"), kTime),
            QByteArray("{\"time\": \"") + kTimeText +
                R"(", "quality": "bad", "reason": "a\"b\\c\u000ad\u0001"})");
  // These reasons are compared after a parse by Qt, not as text, so any valid escaping passes as
  // long as the reason comes back unchanged. They include characters of two, three and four bytes
  // in UTF-8, and a null string, which must come back as an empty one.
  for (const QString &reason :
       {QStringLiteral("bad reply: \"E1\" \\ 5"), QStringLiteral("line\nbreak\tand\x01"),
        QString::fromUtf8("Zähler \xE2\x82\xAC \xF0\x9F\x98\x80"), QString()}) {
    const QByteArray sample = BadSample(reason, kTime);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(sample, &error);
    // An ASSERT, since looking up keys in a document that did not parse would only add misleading
    // failures.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << sample.toStdString();
    EXPECT_EQ(document.object().value(QLatin1String("reason")).toString(), reason);
    EXPECT_EQ(document.object().value(QLatin1String("quality")).toString(), QLatin1String("bad"));
  }
}

// ---------------------------------------------------------------------------------------------
// Topics

TEST(MqttTopics, PrefixOfTheLine) {
  struct Case {
    QString line;
    QString prefix;
  };
  // A leading /dev/ is dropped, and each slash left becomes _, so the line takes up one topic
  // level. The same goes for the wildcards + and #, control characters, U+FFFF and half a
  // surrogate pair, while a whole pair is kept. When nothing is left, a single _ stands in,
  // because an empty level would be refused. The literals with \x escapes are split because a hex
  // escape runs on: "\x01b" would be read as one escape.
  for (const Case &c : {
           Case{QStringLiteral("127.0.0.1:5020"), QStringLiteral("vantrel/127.0.0.1:5020")},
           Case{QStringLiteral("[::1]:5020"), QStringLiteral("vantrel/[::1]:5020")},
           Case{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("vantrel/ttyUSB0")},
           Case{QStringLiteral("/dev/serial/by-id/usb-1"),
                QStringLiteral("vantrel/serial_by-id_usb-1")},
           Case{QStringLiteral("/tmp/plc"), QStringLiteral("vantrel/_tmp_plc")},
           Case{QStringLiteral("a+b#c"), QStringLiteral("vantrel/a_b_c")},
           Case{QString::fromUtf8("a\x01"
                                  "b\xC2\x85"
                                  "c\xEF\xBF\xBF"),
                QStringLiteral("vantrel/a_b_c_")},
           Case{QString(QChar(0xD800)) + QLatin1Char('x'), QStringLiteral("vantrel/_x")},
           Case{QString::fromUtf8("Linie \xF0\x9F\x98\x80"),
                QString::fromUtf8("vantrel/Linie \xF0\x9F\x98\x80")},
           Case{QString(), QStringLiteral("vantrel/_")},
           Case{QStringLiteral("/dev/"), QStringLiteral("vantrel/_")},
       }) {
    const QString prefix = TopicPrefix(c.line);
    EXPECT_EQ(prefix, c.prefix) << c.line.toStdString();
    // Whatever the line is called, the prefix has to pass the same check as the names of topics.
    EXPECT_TRUE(ValidTopicName(prefix)) << prefix.toStdString();
  }
  // A path longer than any device's is cut, so that topics under it can still be published.
  const QString prefix = TopicPrefix(QString(70000, QLatin1Char('x')));
  // 70000 characters are more than the 65535 bytes a topic may have. The cut must come early
  // enough to leave room for a name after the prefix, not just to make the prefix itself fit.
  EXPECT_TRUE(ValidTopicName(prefix + QStringLiteral("/speed")));
  // The cut takes from the end: the fixed part and the beginning of the path are kept.
  EXPECT_TRUE(prefix.startsWith(QLatin1String("vantrel/xxxx")));
}

TEST(MqttTopics, ValidNames) {
  // One character long, unlike an empty string, so adding it puts a real NUL in the middle of a
  // name.
  const QString nul(QChar(0));
  struct Case {
    QString name;
    bool valid;
  };
  // Refused are the empty name, wildcards, empty levels (a slash first, last or doubled), control
  // characters including DEL and U+0085, the noncharacters U+FFFE, U+FDD0 and U+10FFFF, and lone
  // surrogates, which have no UTF-8 form. Allowed next to them are a $ at the start, spaces,
  // brackets, and U+00A0, which lies just past the control characters that end at U+009F.
  for (const Case &c : {
           Case{QStringLiteral("speed"), true},
           Case{QStringLiteral("line 1/speed[0]"), true},
           Case{QStringLiteral("$pump"), true},
           Case{QString::fromUtf8("Zähler/\xE6\xB8\xA9\xE5\xBA\xA6/\xF0\x9F\x98\x80"), true},
           Case{QString::fromUtf8("nbsp\xC2\xA0ok"), true},
           Case{QString(), false},
           Case{QStringLiteral("a+"), false},
           Case{QStringLiteral("a/#"), false},
           Case{QStringLiteral("a//b"), false},
           Case{QStringLiteral("/a"), false},
           Case{QStringLiteral("a/"), false},
           Case{QStringLiteral("/"), false},
           Case{QStringLiteral("a") + nul + QStringLiteral("b"), false},
           Case{QStringLiteral("tab\there"), false},
           Case{QStringLiteral("del\x7f"), false},
           Case{QString::fromUtf8("c1\xC2\x85"), false},
           Case{QString::fromUtf8("non\xEF\xBF\xBE"), false},
           Case{QString::fromUtf8("non\xEF\xB7\x90"), false},
           Case{QString::fromUtf8("non\xF4\x8F\xBF\xBF"), false},
           Case{QStringLiteral("lone") + QChar(0xDC00), false},
           Case{QChar(0xD800) + QStringLiteral("lone"), false},
       }) {
    EXPECT_EQ(ValidTopicName(c.name), c.valid) << c.name.toStdString();
  }
}

TEST(MqttTopics, AtMost65535BytesOfUtf8) {
  const QString euros(21845, QChar(0x20AC));  // three bytes each: 65535
  EXPECT_TRUE(ValidTopicName(euros));
  // Only 21846 characters, yet 65536 bytes: the limit goes by the UTF-8 length, not by QString's
  // size.
  EXPECT_FALSE(ValidTopicName(euros + QLatin1Char('a')));
  // With one byte per character, the edge lies at 65535 characters exactly.
  EXPECT_TRUE(ValidTopicName(QString(65535, QLatin1Char('a'))));
  EXPECT_FALSE(ValidTopicName(QString(65536, QLatin1Char('a'))));
}

// ---------------------------------------------------------------------------------------------
// Set payloads

struct SetCase {
  const char *name;
  Variable tag;
  QByteArray payload;
  // The words as they would be written, negative numbers in two's complement: -2 as an Int16 is
  // 0xFFFE.
  Words words;
  friend void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }
};

class MqttSetAccepted : public testing::TestWithParam<SetCase> {};

TEST_P(MqttSetAccepted, GivesTheWords) {
  const SetCase &c = GetParam();
  QString why;
  // ParseSet gives either the words or, with nothing returned, the reason in why.
  const std::optional<Words> words = ParseSet(c.payload, c.tag, why);
  // It has to be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(words.has_value()) << why.toStdString();
  EXPECT_EQ(*words, c.words);
  // Success must leave the reason empty, so that it says something only about a refusal.
  EXPECT_TRUE(why.isEmpty());
}

// The largest finite float, 3.4028235e+38 when shown. 3.40282356e38 is above it but still rounds
// down to it, being closer to it than halfway to 2^128, while -3.4028236e38 in the refused cases
// is past halfway on the negative side.
const float kFloatMax = std::numeric_limits<float>::max();

// A payload is divided by the scale and then rounded, halves away from zero. 0.3 / 0.1 comes to
// just under 3 in doubles and gives 3; 10 / -2 is -5, 0xFFFB; 2.5 gives 3 and -2.5 gives -3,
// 0xFFFD. The range is checked after rounding, so 65535.4 and -0.4 still fit a Uint16. A bare
// number may have a plus, leading zeros or no digit before its point, which JSON would not allow.
// The largest payload is 4095 spaces and a digit: 4096 bytes.
INSTANTIATE_TEST_SUITE_P(
    Sets, MqttSetAccepted,
    testing::Values(
        SetCase{"BareNumber", WordTag(DataType::Uint16), "1234", {1234}},
        SetCase{"BareWithSpaces", WordTag(DataType::Uint16), " 12 \r\n", {12}},
        SetCase{"BareWithPlusAndLeadingZeros", WordTag(DataType::Uint16), "+007", {7}},
        SetCase{"BarePointOnOneSide", WordTag(DataType::Float32), ".5", FloatWords(0.5f)},
        SetCase{"JsonObject", WordTag(DataType::Int16), R"( {"value": -2} )", {0xFFFE}},
        SetCase{
            "JsonObjectWithAnEscapedKey", WordTag(DataType::Int16), R"({"\u0076alue": 3})", {3}},
        SetCase{"ArrayForSeveral", WordTag(DataType::Uint16, 3), "[1, 2,3]", {1, 2, 3}},
        SetCase{"ObjectWithAnArray", WordTag(DataType::Uint16, 2), R"({"value": [4, 5]})", {4, 5}},
        SetCase{"ArrayOfOneForOne", WordTag(DataType::Uint16), "[9]", {9}},
        SetCase{"Int16Edges", WordTag(DataType::Int16, 2), "[-32768, 32767]", {0x8000, 0x7FFF}},
        SetCase{"Uint16Max", WordTag(DataType::Uint16), "65535", {0xFFFF}},
        SetCase{"Int32LowWordFirst", WordTag(DataType::Int32), "-2", {0xFFFE, 0xFFFF}},
        SetCase{"Int32HighWordFirst", WordTag(DataType::Int32, 1, 1.0, kHigh), "65536", {1, 0}},
        SetCase{"Int32Min", WordTag(DataType::Int32), "-2147483648", {0x0000, 0x8000}},
        SetCase{"Uint32Max", WordTag(DataType::Uint32), "4294967295", {0xFFFF, 0xFFFF}},
        SetCase{"Float32LowWordFirst", WordTag(DataType::Float32), "1.5", {0x0000, 0x3FC0}},
        SetCase{"Float32HighWordFirst",
                WordTag(DataType::Float32, 1, 1.0, kHigh),
                "1.5",
                {0x3FC0, 0x0000}},
        SetCase{"Float32RoundsToTheNearestFloat", WordTag(DataType::Float32), "0.1",
                FloatWords(0.1f)},
        SetCase{"Float32MaxAsShown", WordTag(DataType::Float32), "3.4028235e+38",
                FloatWords(kFloatMax)},
        SetCase{"Float32JustBelowRoundingToInfinity", WordTag(DataType::Float32), "3.40282356e38",
                FloatWords(kFloatMax)},
        SetCase{"Float32NegativeZero", WordTag(DataType::Float32), "-0", FloatWords(-0.0f)},
        SetCase{"Float32TooSmallIsZero", WordTag(DataType::Float32), "1e-50", FloatWords(0.0f)},
        // The scale: what is given is value x scale.
        SetCase{"ScaleDivides", WordTag(DataType::Uint16, 1, 0.1), "0.3", {3}},
        SetCase{"NegativeScale", WordTag(DataType::Int16, 1, -2), "10", {0xFFFB}},
        SetCase{
            "ScaledInt32", WordTag(DataType::Int32, 1, 0.001), "-2147483.648", {0x0000, 0x8000}},
        SetCase{"ScaledFloat", WordTag(DataType::Float32, 1, 0.5), "0.05", FloatWords(0.1f)},
        SetCase{
            "RoundsToTheNearest", WordTag(DataType::Int16, 3), "[1.4, 2.5, -2.5]", {1, 3, 0xFFFD}},
        SetCase{"RoundsIntoTheRange", WordTag(DataType::Uint16, 2), "[65535.4, -0.4]", {0xFFFF, 0}},
        SetCase{"NumberTooSmallForADoubleIsZero", WordTag(DataType::Int16), "-1e-400", {0}},
        SetCase{"HugeExponentOfZero", WordTag(DataType::Uint16), "0e99999999999999999999", {0}},
        SetCase{"ManyDigitsTimesATinyExponent",
                WordTag(DataType::Uint16),
                "12345678901234567890e-19",
                {1}},
        // Hex and bits take the words as numbers and as the strings a sample shows.
        SetCase{"HexAsANumber", WordTag(DataType::Hex), "255", {0x00FF}},
        SetCase{
            "HexAsShown", WordTag(DataType::Hex, 2), R"(["0x00FF", "0Xabcd"])", {0x00FF, 0xABCD}},
        SetCase{"HexWithLeadingZeros", WordTag(DataType::Hex), R"("0x00000001")", {1}},
        SetCase{"HexIgnoresTheScale", WordTag(DataType::Hex, 1, 10), "16", {16}},
        SetCase{
            "BitsAsShown", WordTag(DataType::Bits), R"({"value": "0000000011111111"})", {0x00FF}},
        SetCase{"BitsShort", WordTag(DataType::Bits), R"("101")", {5}},
        // Bits and contacts: 0 or 1.
        SetCase{"Bit", BitTag(1), "1", {1}}, SetCase{"Bits", BitTag(3), "[0, 1, 0]", {0, 1, 0}},
        SetCase{"BitAsADecimal", BitTag(1), "1.0e0", {1}},
        SetCase{"Contact", BitTag(1, ElementKind::Contact), "0", {0}},
        SetCase{"LargestPayload", WordTag(DataType::Uint16), QByteArray(4095, ' ') + '5', {5}}),
    [](const auto &p) { return std::string(p.param.name); });

// A payload and the exact reason for refusing it. The wording is part of the test, so changing a
// message in the parser means changing it here.
struct RefusedSet {
  const char *name;
  Variable tag;
  QByteArray payload;
  const char *why;
  friend void PrintTo(const RefusedSet &c, std::ostream *os) { *os << c.name; }
};

class MqttSetRefused : public testing::TestWithParam<RefusedSet> {};

// The reason is compared whole, with the text it quotes from the payload, the position of the
// value and the scale.
TEST_P(MqttSetRefused, SaysWhy) {
  const RefusedSet &c = GetParam();
  QString why;
  EXPECT_FALSE(ParseSet(c.payload, c.tag, why).has_value());
  EXPECT_EQ(why, QString::fromUtf8(c.why));
}

// 65535.5 rounds to 65536 and is refused, where 65535.4 was taken. 7000 / 0.1 is 70000, too much
// for a Uint16. 1.5e308 / 1e308 rounds to 2, which would fit, but 2 x 1e308 is infinite, so no
// sample could show it. U+0085, U+2028 and U+2029 are quoted as ?. Counts are of values, not
// words: [1, 2] is one too many for a single Int32, though that has two words. Long numbers are
// quoted cut short, and 4097 bytes are one over the limit.
INSTANTIATE_TEST_SUITE_P(
    Sets, MqttSetRefused,
    testing::Values(
        // Not numbers.
        RefusedSet{"Empty", WordTag(DataType::Uint16), "",
                   "the payload is empty: a number is needed"},
        RefusedSet{"Spaces", WordTag(DataType::Uint16), " \t\n",
                   "the payload is empty: a number is needed"},
        RefusedSet{"Word", WordTag(DataType::Uint16), "on", "not a number"},
        // true and false are a bit's, not a word's.
        RefusedSet{"TrueForAWord", WordTag(DataType::Uint16), "true", "not a number"},
        RefusedSet{"Null", WordTag(DataType::Uint16), R"({"value": null})", "not a number"},
        RefusedSet{"DecimalComma", WordTag(DataType::Float32), "1,5", "not a number"},
        RefusedSet{"TwoNumbers", WordTag(DataType::Uint16), "1 2", "not a number"},
        RefusedSet{"HexTextForANumber", WordTag(DataType::Uint16), "0x10", "not a number"},
        RefusedSet{"TrailingJunk", WordTag(DataType::Uint16), "12abc", "not a number"},
        RefusedSet{"NotANumberText", WordTag(DataType::Float32), "NaN", "not a finite number"},
        RefusedSet{"Infinity", WordTag(DataType::Float32), "-Infinity", "not a finite number"},
        RefusedSet{"NanAsShown", WordTag(DataType::Float32), R"("nan")", "not a finite number"},
        RefusedSet{"StringForANumber", WordTag(DataType::Uint16), R"({"value": "12"})",
                   "\"12\" is a string: a number is needed"},
        RefusedSet{"StringForABit", BitTag(1), R"("1")", "\"1\" is a string: a number is needed"},
        // What the reason quotes goes into the log: no line break of any kind reaches it.
        RefusedSet{"LineBreaksInAString", WordTag(DataType::Uint16),
                   "\"a\xC2\x85"
                   "b\xE2\x80\xA8"
                   "c\xE2\x80\xA9"
                   "d\"",
                   "\"a?b?c?d\" is a string: a number is needed"},
        RefusedSet{"NotHex", WordTag(DataType::Hex), R"("0xZZ")",
                   "\"0xZZ\" is not hex, as \"0x00FF\""},
        RefusedSet{"HexWithoutDigits", WordTag(DataType::Hex), R"("0x")",
                   "\"0x\" is not hex, as \"0x00FF\""},
        RefusedSet{"NotBits", WordTag(DataType::Bits), R"("012")",
                   "\"012\" is not bits, as \"0000000011111111\""},
        // Inside JSON, JSON's numbers only.
        RefusedSet{"PlusInsideJson", WordTag(DataType::Uint16), "[+5]",
                   "value 1 of 1: not a number"},
        RefusedSet{"LeadingZeroInsideJson", WordTag(DataType::Uint16), R"({"value": 05})",
                   "not a number"},
        RefusedSet{"NestedArray", WordTag(DataType::Uint16, 2), "[[1], 2]",
                   "value 1: not a number"},
        // Out of range.
        RefusedSet{"Uint16Above", WordTag(DataType::Uint16), "65536",
                   "65536 is out of range for uint16"},
        RefusedSet{"Uint16RoundsAbove", WordTag(DataType::Uint16), "65535.5",
                   "65535.5 is out of range for uint16"},
        RefusedSet{"Uint16Negative", WordTag(DataType::Uint16), "-1",
                   "-1 is out of range for uint16"},
        RefusedSet{"Int16Above", WordTag(DataType::Int16), "32768",
                   "32768 is out of range for int16"},
        RefusedSet{"Int16Below", WordTag(DataType::Int16), "-32769",
                   "-32769 is out of range for int16"},
        RefusedSet{"Int32Above", WordTag(DataType::Int32), "2147483648",
                   "2147483648 is out of range for int32"},
        RefusedSet{"Uint32Above", WordTag(DataType::Uint32), "4294967296",
                   "4294967296 is out of range for uint32"},
        RefusedSet{"Float32Above", WordTag(DataType::Float32), "1e39",
                   "1e39 is out of range for float32"},
        RefusedSet{"Float32RoundsToInfinity", WordTag(DataType::Float32), "-3.4028236e38",
                   "-3.4028236e38 is out of range for float32"},
        RefusedSet{"TooLargeForADouble", WordTag(DataType::Float32), "1e999",
                   "1e999 is out of range for float32"},
        RefusedSet{"ScaledAbove", WordTag(DataType::Uint16, 1, 0.1), "7000",
                   "7000 is out of range for uint16 with scale 0.1"},
        RefusedSet{"ScaledFloatAbove", WordTag(DataType::Float32, 1, 1e-10), "1e30",
                   "1e30 is out of range for float32 with scale 1e-10"},
        RefusedSet{"ShowsAsInfinite", WordTag(DataType::Uint16, 1, 1e308), "1.5e308",
                   "1.5e308 is out of range for uint16 with scale 1e+308"},
        RefusedSet{"HexAbove", WordTag(DataType::Hex), R"("0x10000")",
                   "\"0x10000\" is out of range for hex"},
        RefusedSet{"HexNumberAbove", WordTag(DataType::Hex), "65536",
                   "65536 is out of range for hex"},
        RefusedSet{"BitsAbove", WordTag(DataType::Bits), R"("10000000000000000")",
                   "\"10000000000000000\" is out of range for bits"},
        RefusedSet{"BitTwo", BitTag(1), "2", "2 is out of range for a bit: 0 or 1"},
        RefusedSet{"BitHalf", BitTag(1, ElementKind::Contact), "0.5",
                   "0.5 is out of range for a bit: 0 or 1"},
        RefusedSet{"LongNumberIsCut", WordTag(DataType::Uint16), QByteArray(40, '9'),
                   "99999999999999999999999999999999... is out of range for uint16"},
        // Counts.
        RefusedSet{"TooFew", WordTag(DataType::Uint16, 3), "[1, 2]", "expected 3 values, got 2"},
        RefusedSet{"TooMany", WordTag(DataType::Int32), "[1, 2]", "expected 1 value, got 2"},
        RefusedSet{"OneForSeveral", WordTag(DataType::Float32, 2), "1.5",
                   "expected 2 values, got 1"},
        RefusedSet{"NoneForOne", WordTag(DataType::Uint16), "[]", "expected 1 value, got 0"},
        RefusedSet{"ValueNamedInAnArray", WordTag(DataType::Uint16, 3), "[1, 65536, 3]",
                   "value 2 of 3: 65536 is out of range for uint16"},
        RefusedSet{"ValueNamedInAnObject", BitTag(2), R"({"value": [1, "x"]})",
                   "value 2 of 2: \"x\" is a string: a number is needed"},
        // Malformed JSON and objects.
        RefusedSet{"ArrayNotClosed", WordTag(DataType::Uint16, 2), "[1, 2",
                   "malformed JSON: the array is not closed"},
        RefusedSet{"ValueMissing", WordTag(DataType::Uint16, 2), "[1,]",
                   "malformed JSON: value 2 is missing"},
        RefusedSet{"NoComma", WordTag(DataType::Uint16, 2), "[1 2]",
                   "malformed JSON: a , or ] is needed after value 1"},
        RefusedSet{"TextAfterTheValue", WordTag(DataType::Uint16), R"({"value": 1} 2)",
                   "malformed JSON: text after the end of the value"},
        RefusedSet{"StringNotClosed", WordTag(DataType::Hex), R"("0x1)",
                   "malformed JSON: a string is not closed"},
        RefusedSet{"RawLineBreakInAString", WordTag(DataType::Hex), "\"0x\n1\"",
                   "malformed JSON: a control character inside a string"},
        RefusedSet{"ObjectNotClosed", WordTag(DataType::Uint16), R"({"value": 1)",
                   "malformed JSON: the object is not closed"},
        RefusedSet{"NoColon", WordTag(DataType::Uint16), R"({"value" 1})",
                   "malformed JSON: a : is needed after the key"},
        RefusedSet{"KeyNotQuoted", WordTag(DataType::Uint16), "{value: 1}",
                   "malformed JSON: a key in quotes is needed"},
        RefusedSet{"NoValueKey", WordTag(DataType::Uint16), "{}",
                   "no \"value\" key, as {\"value\": 1234}"},
        RefusedSet{"UnknownKey", WordTag(DataType::Uint16), R"({"value": 1, "time": "now"})",
                   "unknown key \"time\" (the key: value)"},
        RefusedSet{"UnknownKeyShownWithoutControls", WordTag(DataType::Uint16), R"({"a\nb": 1})",
                   "unknown key \"a?b\" (the key: value)"},
        RefusedSet{"ValueTwice", WordTag(DataType::Uint16), R"({"value": 1, "value": 2})",
                   "the key \"value\" comes twice"},
        RefusedSet{"TooLarge", WordTag(DataType::Uint16), QByteArray(4096, ' ') + '5',
                   "payload larger than 4096 bytes"}),
    [](const auto &p) { return std::string(p.param.name); });

// A tag the gateway could never have made is refused, not read past or divided by.
TEST(MqttSet, RefusesATagThatHoldsNoWholeValues) {
  Variable odd = WordTag(DataType::Int32);
  // Three words are one and a half Int32 values.
  odd.count = 3;
  Variable none = WordTag(DataType::Uint16);
  // With no values at all, the payload [] below would match the tag's count, so comparing counts
  // would not be enough to refuse it.
  none.count = 0;
  // Going from the value shown to the word divides by the scale, so a scale of 0 has no way back.
  Variable zeroScale = WordTag(DataType::Int16, 1, 0.0);
  QString why;
  EXPECT_FALSE(ParseSet("[1, 2]", odd, why));
  EXPECT_EQ(why, QStringLiteral("the tag holds no whole values"));
  EXPECT_FALSE(ParseSet("[]", none, why));
  EXPECT_EQ(why, QStringLiteral("the tag holds no whole values"));
  EXPECT_FALSE(ParseSet("1", zeroScale, why));
  // The same string has served all three calls, so the reason must replace what the call before
  // left in it.
  EXPECT_EQ(why, QStringLiteral("the tag's scale is not a number other than 0"));
}

// ---------------------------------------------------------------------------------------------
// Round trip: a set of what a sample shows writes the words it was made of

std::optional<Words> SetOfSample(const Variable &tag, const Words &words, QByteArray *shown) {
  *shown = SampleValue(tag, words.data(), static_cast<qsizetype>(words.size()));
  QString why;
  // The same tag serves both directions, so type, word order and scale agree, and any difference
  // comes from the formatting or the parsing.
  std::optional<Words> again = ParseSet(*shown, tag, why);
  // An EXPECT, because GoogleTest's ASSERT macros return without a value and so do not compile in
  // a function that returns one. After a refusal the caller gets an empty optional, which is
  // unequal to any words.
  EXPECT_TRUE(again.has_value()) << shown->toStdString() << ": " << why.toStdString();
  return again;
}

struct ShownCase {
  const char *name;
  Variable tag;
  // Both the payload and the text expected back, so it must be written just as samples write it: a
  // space after each comma, and -1.5e-05 with its two-digit exponent.
  const char *value;
  friend void PrintTo(const ShownCase &c, std::ostream *os) { *os << c.name; }
};

class MqttRoundTrip : public testing::TestWithParam<ShownCase> {};

// This runs the other way round from SetOfSample: from text to words and back to text, where that
// one starts from the words.
TEST_P(MqttRoundTrip, ASetOfAValueShowsThatValue) {
  const ShownCase &c = GetParam();
  QString why;
  const std::optional<Words> words = ParseSet(c.value, c.tag, why);
  ASSERT_TRUE(words.has_value()) << why.toStdString();
  EXPECT_EQ(SampleValue(c.tag, words->data(), static_cast<qsizetype>(words->size())),
            QByteArray(c.value));
}

INSTANTIATE_TEST_SUITE_P(
    Values, MqttRoundTrip,
    testing::Values(
        ShownCase{"Uint16", WordTag(DataType::Uint16, 3), "[0, 1234, 65535]"},
        ShownCase{"Int16", WordTag(DataType::Int16, 2), "[-32768, 32767]"},
        ShownCase{"Hex", WordTag(DataType::Hex, 2), "[\"0x0000\", \"0xFFFF\"]"},
        ShownCase{"Bits", WordTag(DataType::Bits), "\"1000000000000001\""},
        ShownCase{"Int32HighFirst", WordTag(DataType::Int32, 2, 1.0, kHigh),
                  "[-2147483648, 2147483647]"},
        ShownCase{"Uint32", WordTag(DataType::Uint32), "4294967295"},
        ShownCase{"Float32", WordTag(DataType::Float32, 6),
                  "[0.1, -1.5e-05, 3.4028235e+38, 1e-45, -0, 16777216]"},
        ShownCase{"Float32HighFirst", WordTag(DataType::Float32, 1, 1.0, kHigh), "-123.456"},
        ShownCase{"ScaledInt16", WordTag(DataType::Int16, 3, 0.1), "[-3276.8, 0.3, 3276.7]"},
        ShownCase{"ScaledUint32", WordTag(DataType::Uint32, 1, 0.001), "4294967.295"},
        ShownCase{"NegativeScale", WordTag(DataType::Int32, 1, -0.5), "1073741824"},
        ShownCase{"ScaledFloat32", WordTag(DataType::Float32, 1, 0.5), "0.05"},
        ShownCase{"BitsOfABitArea", BitTag(4), "[1, 0, 0, 1]"}),
    [](const auto &p) { return std::string(p.param.name); });

// Every word of each 16-bit type, and of a bit area, comes back as it went.
TEST(MqttRoundTripWords, EveryWordOfThe16BitTypes) {
  const Variable tags[] = {WordTag(DataType::Uint16), WordTag(DataType::Int16),
                           WordTag(DataType::Hex), WordTag(DataType::Bits)};
  for (const Variable &tag : tags) {
    // The counter is wider than a word on purpose: a quint16 would wrap from 0xFFFF back to 0, and
    // the loop would not end.
    for (quint32 w = 0; w <= 0xFFFF; ++w) {
      const Words words{static_cast<quint16>(w)};
      QByteArray shown;
      const std::optional<Words> again = SetOfSample(tag, words, &shown);
      // An empty optional is unequal to any words, so a refused set counts as a failure here as
      // well as a wrong word.
      if (again != words) {
        ADD_FAILURE() << host::DataTypeName(tag.type) << " " << w << " shown "
                      << shown.toStdString();
        // Leaves only the loop over words, so a broken type reports its first bad word instead of
        // up to 65536, and the next type is still tried.
        break;
      }
    }
  }
}

// Scaled integers, 32-bit values in both word orders, and floats: many words picked at random
// (the same each run), with the edges.
TEST(MqttRoundTripWords, ScaledAnd32BitValues) {
  // The fixed seed gives the same words each run, so a failure can be repeated.
  std::mt19937 random(20261223);
  // Reports a mismatch with the type, the scale and the text shown, and returns whether the words
  // came back, so that the loops below can stop at their first failure.
  const auto check = [&](const Variable &tag, const Words &words) {
    QByteArray shown;
    const std::optional<Words> again = SetOfSample(tag, words, &shown);
    EXPECT_EQ(again, words) << host::DataTypeName(tag.type) << " scale " << tag.scale << " shown "
                            << shown.toStdString();
    return again == words;
  };
  // The text shown need not be the exact product. Dividing it by the scale only has to land within
  // half a step of the old integer, and rounding does the rest. The scales run from 1e-9 to 1e9,
  // with a negative one among them, to test that.
  for (const double scale : {0.1, -2.0, 0.5, 1e-3, 3.0, 1e9, 1e-9}) {
    for (const DataType type : {DataType::Int16, DataType::Uint16}) {
      const Variable tag = WordTag(type, 1, scale);
      for (int i = 0; i < 3000; ++i) {
        // The first two turns give the edges: 0 x 0xFFFF is 0 and 1 x 0xFFFF is 0xFFFF, which is
        // -1 as an Int16. After that the cast keeps the low 16 bits of a random number.
        const auto w = static_cast<quint16>(i < 2 ? i * 0xFFFF : random());
        // Ends the words of this type and scale only; the other combinations still run.
        if (!check(tag, {w})) break;
      }
    }
  }
  for (const double scale : {1.0, 0.1, -2.0, 1e-3, 1e6}) {
    for (const DataType type : {DataType::Int32, DataType::Uint32}) {
      for (const WordOrder order : {kLow, kHigh}) {
        const Variable tag = WordTag(type, 1, scale, order);
        for (int i = 0; i < 2000; ++i) {
          // The first four turns go through both words at their extremes, using the two low bits
          // of i: (0, 0), (0xFFFF, 0), (0, 0xFFFF) and (0xFFFF, 0xFFFF).
          const auto low = static_cast<quint16>(i < 4 ? (i & 1) * 0xFFFF : random());
          const auto high = static_cast<quint16>(i < 4 ? (i >> 1) * 0xFFFF : random());
          // The words are passed in this order for both word orders. The same pair thus stands for
          // different numbers, and each has to come back in its own places.
          if (!check(tag, {low, high})) break;
        }
      }
    }
  }
  // Floats show as the shortest text that reads back as the same float: every finite one comes
  // back, the subnormals and the largest among them.
  for (const WordOrder order : {kLow, kHigh}) {
    const Variable tag = WordTag(DataType::Float32, 1, 1.0, order);
    for (int i = 0; i < 20000; ++i) {
      // Turns 0 and 1 give the largest float and its negative, as adding 0x80000000 sets the sign
      // bit: 0xFF7FFFFF. Turns 2 and 3 give the bits 1 and 2, the two smallest subnormals. The
      // rest are random bit patterns, which cover far more exponents than random values from a
      // range would.
      const std::uint32_t bits = i < 2   ? 0x7F7FFFFFu + 0x80000000u * static_cast<unsigned>(i)
                                 : i < 4 ? static_cast<std::uint32_t>(i - 1)
                                         : static_cast<std::uint32_t>(random());
      const float value = std::bit_cast<float>(bits);
      // Random bits can also be an infinity or a NaN. Those show as strings such as "nan", which a
      // set refuses, so they have no round trip to check.
      if (!std::isfinite(value)) continue;
      // The words are compared, not the floats: as floats, -0 equals 0, and a lost sign would go
      // unnoticed.
      if (!check(tag, FloatWords(value, order))) break;
    }
  }
}

}  // namespace
}  // namespace vantrel::gateway
