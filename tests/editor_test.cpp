// The configuration editor's address functions: parsing, checking with messages in both
// languages, multi-copy, and the translation source that lists the messages.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QTranslator>
#include <QtCore/QXmlStreamReader>

#include <climits>

#include "editor/address_check.h"
#include "editor/address_copy.h"
#include "editor/address_parse.h"
#include "support/printers.h"

namespace vantrel {
namespace {

// Decodes as UTF-8 because half of the expected messages are Chinese; read as Latin-1 they would
// come out garbled and the comparisons would fail.
QString S(const char *utf8) {
  return QString::fromUtf8(utf8);
}

// An acceptable address has no message.
const char kAccepted[] = "";
// A language other than 0 and 1 has no messages at all.
const char kNoMessage[] = "";

// ---------------------------------------------------------------------------------------------
// AddrStringToInt

struct ParseCase {
  // Becomes the last part of the test's name through the lambda that ends the table, so it must be
  // unique in the table and made of letters, digits or underscores, or GoogleTest refuses it.
  const char *name;
  const char *area;
  const char *text;
  int expected;
  // GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
  // as the raw bytes of the struct.
  friend void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, TextToAddress) {
  const ParseCase &c = GetParam();
  EXPECT_EQ(AddrStringToInt(S(c.area), S(c.text)), c.expected);
}

// P, M, K, L and F take a decimal word followed by one hex digit for the bit, giving word x 16 +
// bit: 12A is 12 x 16 + 10 = 202. The other areas here read the whole text as decimal. The 32-bit
// limits are met exactly: 134217727F is 134217727 x 16 + 15 = 2147483647, and the next word is
// refused. The two adjacent literals of the smallest case join into word -134217728 and bit 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTest,
    testing::Values(
        ParseCase{"BitWordAndHexBit", "P", "12A", 202}, ParseCase{"LowerCaseBit", "P", "12a", 202},
        ParseCase{"BitAloneIsWordZero", "M", "A", 10}, ParseCase{"LeadingZeroWord", "K", "0A", 10},
        ParseCase{"LastBit", "L", "255F", 4095},
        ParseCase{"BeyondTheAreaIsNotCheckedHere", "F", "300F", 4815},
        ParseCase{"BitNotHex", "P", "12G", -1}, ParseCase{"WordNotDecimal", "P", "1.5A", -1},
        ParseCase{"EmptyBitText", "P", "", -1}, ParseCase{"SignInBitText", "P", "-", -1},
        ParseCase{"NegativeWord", "P", "-1A", -6},
        // The sign belongs to the word alone: -2 x 16 + 15.
        ParseCase{"NegativeWordKeepsItsBit", "P", "-2F", -17},
        ParseCase{"WordTooLargeFor32Bits", "P", "134217728A", -1},
        ParseCase{"LargestWordThatFits", "P", "134217727F", INT_MAX},
        ParseCase{"SmallestWordThatFits", "P",
                  "-134217728"
                  "0",
                  INT_MIN},
        ParseCase{"WordBelow32Bits", "P", "-1342177290", -1}, ParseCase{"Decimal", "D", "100", 100},
        ParseCase{"HexPrefixIsNoDecimal", "T", "0x10", -1},
        ParseCase{"BitFormIsNoDecimal", "TV", "12A", -1},
        ParseCase{"DecimalForUnknownArea", "X", "5", 5}, ParseCase{"SignedDecimal", "D", "-7", -7},
        ParseCase{"DecimalPastInt", "D", "2147483648", -1}, ParseCase{"EmptyDecimal", "C", "", -1},
        ParseCase{"AreaNamesAreCaseSensitive", "p", "12A", -1}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// CheckAddrCorrect

struct CheckCase {
  const char *name;
  const char *area;
  const char *text;
  // Counts in the range test but not in the parsed result: D 9999 with 1 is refused, yet value
  // still receives 9999.
  int extra;
  // P, M and K fit type 0, and D, TV and CV fit type 1. T and C fit type 0 although their
  // addresses are plain decimal numbers.
  int addressType;
  const char *chinese;  // the message for language 0, kAccepted when the address is acceptable
  const char *english;  // the message for language 1
  int value;            // what value receives; kUntouched when the call ends before parsing
  friend void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }
};

// Differs from each number the table's texts parse to and from the -1 of an unreadable text, so a
// call that wrote nothing can be told from one that wrote a failure.
constexpr int kUntouched = -12345;
// These texts are compared character for character with what the editor returns and with the
// entries of the translation source. A change of wording, even a corrected one, has to be made in
// all three places.
const char kTypeZh[] = "寄存器和地址类型不匹配!";
const char kTypeEn[] = "The register and address type isn't match!";
const char kEmptyZh[] = "寄存器地址不能为空!";
const char kEmptyEn[] = "The register address can not be null!";
const char kSpaceZh[] = "寄存器地址不能包含空格!";
const char kSpaceEn[] = "The register address can not contain spaces!";
// dddh is a decimal word with one hex digit for the bit, so the upper end 255f is 255 x 16 + 15 =
// 4095.
const char kBitZh[] = "地址格式:dddh, 范围:0~255f";
const char kBitEn[] = "Address Format:dddh, range:0~255f";
const char kByteZh[] = "地址格式:ddd, 范围:0~255";
const char kByteEn[] = "Address Format:ddd, range:0~255";
const char kWordZh[] = "地址格式:dddd, 范围:0~9999";
const char kWordEn[] = "Address Format:dddd, range:0~9999";
const char kNoneZh[] = "无此寄存器!";
const char kNoneEn[] = "Didn't have this register!";

class CheckTest : public testing::TestWithParam<CheckCase> {};

// The table fixes the order of the checks. The type is compared first, so D with type 0 and an
// empty text gets the type message and not the empty one. Empty texts and spaces are refused next,
// before value is written. Parsing writes value, and the range and the unknown area are judged
// after that, which is why refused addresses such as T 256 still deliver their number.
TEST_P(CheckTest, MessageInEitherLanguageAndNoneInOthers) {
  const CheckCase &c = GetParam();
  for (const int language : {0, 1, 2, -1}) {
    SCOPED_TRACE(language);
    // Set anew for each language; otherwise a number written in the first round would hide a
    // missing write in the later ones.
    int value = kUntouched;
    // The language comes before the address type here, while CheckCase holds the type right after
    // extra; both are int, so a swap would compile.
    const QString message =
        CheckAddrCorrect(S(c.area), S(c.text), &value, c.extra, language, c.addressType);
    // Languages 2 and -1 get an empty text for refused addresses too, so an empty message proves
    // acceptance only in languages 0 and 1.
    const char *expected = language == 0 ? c.chinese : language == 1 ? c.english : kNoMessage;
    EXPECT_EQ(message, S(expected));
    EXPECT_EQ(value, c.value);
  }
}

// The cases with extra sit on both sides of a limit: TV 250 + 6 = 256 is refused, CV 250 + 5 = 255
// is accepted. D 20000 with -10001 would land on 9999 if the negative extra were added, so its
// refusal shows that it is not. The tab case passes because the space check looks for the space
// character and Qt's number parsing skips leading whitespace.
INSTANTIATE_TEST_SUITE_P(
    Addresses, CheckTest,
    testing::Values(
        CheckCase{"LastBitAddress", "P", "255F", 0, 0, kAccepted, kAccepted, 4095},
        CheckCase{"LastBitPlusOne", "P", "255F", 1, 0, kBitZh, kBitEn, 4095},
        CheckCase{"BitNotAHexDigit", "M", "12G", 0, 0, kBitZh, kBitEn, -1},
        CheckCase{"NegativeBitAddress", "K", "-1A", 0, 0, kBitZh, kBitEn, -6},
        CheckCase{"ContactPastTheEnd", "T", "256", 0, 0, kByteZh, kByteEn, 256},
        CheckCase{"LastContact", "C", "255", 0, 0, kAccepted, kAccepted, 255},
        CheckCase{"TimerValuePastTheEnd", "TV", "250", 6, 1, kByteZh, kByteEn, 250},
        CheckCase{"CounterValue", "CV", "250", 5, 1, kAccepted, kAccepted, 250},
        CheckCase{"LastDataWord", "D", "9999", 0, 1, kAccepted, kAccepted, 9999},
        CheckCase{"DataWordPlusOne", "D", "9999", 1, 1, kWordZh, kWordEn, 9999},
        CheckCase{"DataNotANumber", "D", "1.5", 0, 1, kWordZh, kWordEn, -1},
        CheckCase{"HugeExtraDoesNotWrap", "D", "100", INT_MAX, 1, kWordZh, kWordEn, 100},
        // A negative extra counts as 0: it neither fails an address in the area nor pulls one
        // past the area back into it.
        CheckCase{"NegativeExtra", "D", "5", -10, 1, kAccepted, kAccepted, 5},
        CheckCase{"LastDataWordSmallestExtra", "D", "9999", INT_MIN, 1, kAccepted, kAccepted, 9999},
        CheckCase{"NegativeExtraPastTheEnd", "D", "20000", -10001, 1, kWordZh, kWordEn, 20000},
        CheckCase{"SmallestExtraFarPastTheEnd", "TV", "2000000000", INT_MIN, 1, kByteZh, kByteEn,
                  2000000000},
        // A signed text parses to its negative value, which lies below every area.
        CheckCase{"SignedDataWord", "D", "-5", 0, 1, kWordZh, kWordEn, -5},
        CheckCase{"WordTypeForABitArea", "P", "12A", 0, 1, kTypeZh, kTypeEn, kUntouched},
        CheckCase{"BitTypeForAWordArea", "D", "", 0, 0, kTypeZh, kTypeEn, kUntouched},
        CheckCase{"BitTypeForContacts", "T", "5", 0, 0, kAccepted, kAccepted, 5},
        CheckCase{"WordTypeForContacts", "T", "5", 0, 1, kTypeZh, kTypeEn, kUntouched},
        CheckCase{"UnknownAreaWithWordType", "X", "5", 0, 1, kNoneZh, kNoneEn, 5},
        CheckCase{"UnknownAreaWithBitType", "X", "5", 0, 0, kTypeZh, kTypeEn, kUntouched},
        CheckCase{"EmptyText", "D", "", 0, 1, kEmptyZh, kEmptyEn, kUntouched},
        CheckCase{"LeadingSpace", "D", " 5", 0, 1, kSpaceZh, kSpaceEn, kUntouched},
        CheckCase{"InnerSpace", "P", "1 2A", 0, 0, kSpaceZh, kSpaceEn, kUntouched},
        CheckCase{"TabIsNotASpace", "D", "\t5", 0, 1, kAccepted, kAccepted, 5}),
    [](const auto &p) { return std::string(p.param.name); });

// Tries an accepted and an out-of-range address, since value is written in both cases when a
// pointer is given.
TEST(CheckAddrCorrect, NullValuePointerIsNotWritten) {
  EXPECT_EQ(CheckAddrCorrect(S("D"), S("5"), nullptr, 0, 1, 1), S(kAccepted));
  EXPECT_EQ(CheckAddrCorrect(S("D"), S("99999"), nullptr, 0, 1, 1), S(kWordEn));
}

// The return value is 1 for a fit and -2 for a mismatch, also in language 7, where the message
// stays as it was. The return value, not the message, therefore tells the two apart. The call that
// does overwrite the message comes last, so that the earlier checks for the old text mean
// something.
TEST(CheckAddrTypeMatch, LeavesTheMessageWhenItFitsOrNoLanguageIsChosen) {
  QString message = S("before");
  EXPECT_EQ(CheckAddrTypeMatch(message, S("M"), 1, 0), 1);
  EXPECT_EQ(message, S("before"));
  EXPECT_EQ(CheckAddrTypeMatch(message, S("M"), 7, 1), -2);
  EXPECT_EQ(message, S("before"));
  EXPECT_EQ(CheckAddrTypeMatch(message, S("TV"), 1, 0), -2);
  EXPECT_EQ(message, S(kTypeEn));
}

// ---------------------------------------------------------------------------------------------
// AddrMutilCopy

const char kQuestionZh[] = "复制已超出地址最大限制, 是否继续复制?";
const char kQuestionEn[] =
    "Copy has exceeded the maximum limit of the address, and whether to continue copying?";
// No copy was kept at the area's limit, so nothing is asked.
const char kNoQuestion[] = "";

struct CopyCase {
  const char *name;
  const char *area;
  // The address being copied. It is not among the results: the first copy lies at start + step.
  int start;
  int copies;
  int step;
  int language;
  std::vector<const char *> texts;
  std::vector<int> values;
  // The question is expected when at least one copy had to be moved back to a limit. A copy that
  // lands exactly on the last address does not raise it.
  const char *result;
  friend void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }
};

class CopyTest : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyTest, AddressesOfTheCopies) {
  const CopyCase &c = GetParam();
  // Both lists start with an old entry, so the comparisons below also prove that the call empties
  // them, even with no copies or an unknown area.
  QList<QString> texts = {S("stale")};
  QVector<int> values = {-99};
  EXPECT_EQ(AddrMutilCopy(S(c.area), c.start, c.copies, c.step, texts, values, c.language),
            S(c.result));
  QList<QString> expectedTexts;
  for (const char *t : c.texts) expectedTexts.append(S(t));
  EXPECT_EQ(texts, expectedTexts);
  EXPECT_EQ(values, QVector<int>(c.values.begin(), c.values.end()));
}

// Copy i, counted from 1, is start + i x step, held between 0 and the area's last address. T from
// 250 by 3 gives 253, then 256 and 259, both held at 255. P from 4090 by 4 gives 4094 (255E), then
// 4098, held at 4095 (255F). Bit texts are the unpadded decimal word and an upper-case hex digit,
// so M address 10 is 0A. In 32 bits the second copy of the last case, 2 x INT_MIN, would wrap to 0
// and look valid.
INSTANTIATE_TEST_SUITE_P(
    Copies, CopyTest,
    testing::Values(
        CopyCase{
            "DataWords", "D", 100, 3, 2, 1, {"102", "104", "106"}, {102, 104, 106}, kNoQuestion},
        CopyCase{"ContactsPastTheEnd",
                 "T",
                 250,
                 3,
                 3,
                 1,
                 {"253", "255", "255"},
                 {253, 255, 255},
                 kQuestionEn},
        CopyCase{"BitWords", "P", 202, 2, 16, 1, {"13A", "14A"}, {218, 234}, kNoQuestion},
        CopyCase{"BitsPastTheEndInChinese",
                 "P",
                 4090,
                 2,
                 4,
                 0,
                 {"255E", "255F"},
                 {4094, 4095},
                 kQuestionZh},
        CopyCase{"LastAddressItself", "P", 4087, 1, 8, 0, {"255F"}, {4095}, kNoQuestion},
        CopyCase{"BitTextKeepsTheWordsLeadingZeroOut",
                 "M",
                 0,
                 2,
                 5,
                 1,
                 {"05", "0A"},
                 {5, 10},
                 kNoQuestion},
        CopyCase{"NoCopies", "D", 100, 0, 2, 1, {}, {}, kNoQuestion},
        CopyCase{"NegativeCopies", "D", 100, -4, 2, 1, {}, {}, kNoQuestion},
        CopyCase{"UnknownArea", "X", 1, 3, 1, 1, {}, {}, kNoQuestion},
        CopyCase{
            "OtherLanguageNoQuestion", "TV", 254, 2, 1, 2, {"255", "255"}, {255, 255}, kNoMessage},
        CopyCase{"LastDataWord", "D", 9998, 2, 1, 1, {"9999", "9999"}, {9999, 9999}, kQuestionEn},
        // Below 0 a copy is kept at 0, as past the end it is kept at the last address.
        CopyCase{"NegativeStep", "D", 3, 3, -2, 1, {"1", "0", "0"}, {1, 0, 0}, kQuestionEn},
        CopyCase{"NegativeBitAddress", "P", -20, 1, 1, 1, {"00"}, {0}, kQuestionEn},
        CopyCase{"NegativeStart", "CV", INT_MIN, 1, 1, 1, {"0"}, {0}, kQuestionEn},
        // start + i x step in 64 bits: no wrap into range.
        CopyCase{
            "HugeStep", "D", INT_MAX, 2, INT_MAX, 1, {"9999", "9999"}, {9999, 9999}, kQuestionEn},
        CopyCase{"HugeNegativeStep", "D", 0, 2, INT_MIN, 0, {"0", "0"}, {0, 0}, kQuestionZh}),
    [](const auto &p) { return std::string(p.param.name); });

// Step 0 keeps each copy at address 0, so the number of copies alone is under test. INT_MAX and
// one above the limit are both cut to kMaxCopies, and one below passes unchanged. Reusing the
// lists also shows that a call replaces their contents; appending would make the later sizes too
// large.
TEST(AddrMutilCopy, ProducesAtMostTheLimitOfCopies) {
  QList<QString> texts;
  QVector<int> values;
  AddrMutilCopy(S("D"), 0, INT_MAX, 0, texts, values, 1);
  EXPECT_EQ(texts.size(), kMaxCopies);
  EXPECT_EQ(values.size(), kMaxCopies);
  AddrMutilCopy(S("D"), 0, kMaxCopies + 1, 0, texts, values, 1);
  EXPECT_EQ(values.size(), kMaxCopies);
  AddrMutilCopy(S("D"), 0, kMaxCopies - 1, 0, texts, values, 1);
  EXPECT_EQ(values.size(), kMaxCopies - 1);
}

// ---------------------------------------------------------------------------------------------
// Translation

// A translator that marks every text it is asked for, as a host's would replace it.
class MarkingTranslator : public QTranslator {
 public:
  // For another context the null string tells Qt that there is no translation, and it falls back
  // to the source text. A message looked up outside QObject would thus come back without its marks
  // and fail the test.
  QString translate(const char *context, const char *sourceText, const char *, int) const override {
    if (QByteArray(context) != "QObject") return {};
    return QStringLiteral("<") + QString::fromUtf8(sourceText) + QStringLiteral(">");
  }
  // No translation file is loaded, so the base class would report an empty translator and
  // installTranslator would return false.
  bool isEmpty() const override { return false; }
};

TEST(Translation, EveryMessageGoesThroughTheHostsTranslator) {
  int argc = 1;
  // A writable array, because argv takes char pointers that are not const. It must outlive app, as
  // must argc, which QCoreApplication keeps by reference.
  char name[] = "editor_test";
  char *argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  MarkingTranslator translator;
  ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
  EXPECT_EQ(CheckAddrCorrect(S("D"), S(""), nullptr, 0, 1, 1), S("<") + S(kEmptyEn) + S(">"));
  EXPECT_EQ(CheckAddrCorrect(S("T"), S("300"), nullptr, 0, 0, 0), S("<") + S(kByteZh) + S(">"));
  QList<QString> texts;
  QVector<int> values;
  // 255 + 1 = 256 is past the last contact, which forces the question.
  EXPECT_EQ(AddrMutilCopy(S("T"), 255, 1, 1, texts, values, 1), S("<") + S(kQuestionEn) + S(">"));
  QCoreApplication::removeTranslator(&translator);
}

TEST(Translation, SourceListsEveryMessage) {
  QFile file(QStringLiteral(VANTREL_TRANSLATION_SOURCE));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << VANTREL_TRANSLATION_SOURCE;
  QXmlStreamReader xml(&file);
  QSet<QString> sources;
  QString context;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    // A context's name precedes its messages in a Qt translation source, so the value kept here
    // applies to the source elements that follow until the next name.
    if (xml.name() == QLatin1String("name")) context = xml.readElementText();
    if (xml.name() == QLatin1String("source") && context == QLatin1String("QObject")) {
      sources.insert(xml.readElementText());
    }
  }
  // The loop also ends on malformed XML, because atEnd is true after an error. Without this check
  // a damaged file would show up merely as missing messages.
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  for (const char *message :
       {kTypeZh, kTypeEn, kEmptyZh, kEmptyEn, kSpaceZh, kSpaceEn, kBitZh, kBitEn, kByteZh, kByteEn,
        kWordZh, kWordEn, kNoneZh, kNoneEn, kQuestionZh, kQuestionEn}) {
    EXPECT_TRUE(sources.contains(S(message))) << message;
  }
  // Catches entries in the file that the list above lacks. A new message needs its text in that
  // list and this count raised.
  EXPECT_EQ(sources.size(), 16);
}

}  // namespace
}  // namespace vantrel
