// Decoding of read replies into the register image: digit values, word and contact layouts,
// area bounds, short replies and the per-station image.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "decode/read_reply.h"
#include "image/area_bank.h"
#include "image/local_register.h"
#include "protocol/area.h"
#include "support/printers.h"

namespace vantrel {
namespace {

static_assert(DigitValue('F') == 15 && DigitValue('f') == 15 && DigitValue('G') == 0);

// Codes that are no hex digit, at the edges of each range the decoder treats alike.
TEST(Digits, OtherCodes) {
  const struct {
    int code;  // as the line carries it, 0..255
    int value;
  } kCases[] = {
      // Below '0', and from 0x80 up (negative as signed characters): 0.
      {0x00, 0},
      {'/', 0},
      {0x80, 0},
      {0xFF, 0},
      // Past '9' up to '?': the low four bits.
      {':', 10},
      {';', 11},
      {'?', 15},
      // '@' alone gives 0.
      {'@', 0},
      // From 'A' up the values count on from 10, wrapping past 15.
      {'G', 0},
      {'P', 9},
      {'V', 15},
      {'W', 0},
      {'`', 9},
      {'a', 10},
      {'g', 0},
      {'z', 3},
      {0x7F, 8},
  };
  for (const auto &c : kCases) {
    EXPECT_EQ(DigitValue(static_cast<char>(c.code)), c.value) << "code 0x" << std::hex << c.code;
  }
}

TEST(Digits, HexDigitsInBothCases) {
  const char upper[] = "0123456789ABCDEF";
  const char lower[] = "0123456789abcdef";
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(DigitValue(upper[v]), v) << upper[v];
    EXPECT_EQ(DigitValue(lower[v]), v) << lower[v];
  }
  EXPECT_EQ(DigitValue('G'), 0);
  EXPECT_EQ(DigitValue('H'), 1);
  EXPECT_EQ(DigitValue('@'), 0);
  EXPECT_EQ(DigitValue(':'), 10);
  EXPECT_EQ(DigitValue('\xB5'), 0);
}

// ACK, one byte, the data characters, two BCC characters (not checked by the decoder), EOT.
QByteArray Reply(const QByteArray &chars) {
  return Bytes({0x06, '0'}) + chars + QByteArray("7F") + Bytes({0x04});
}

ComFrame Block(const char *area, int addr, int dataLen, int station = 6) {
  ComFrame frame;
  frame.var.area = QString::fromLatin1(area);
  frame.var.addr = addr;
  frame.var.station = station;
  frame.dataPos = 2;
  frame.dataLen = dataLen;
  return frame;
}

bool IsContacts(const AreaInfo &info) {
  return info.kind == AreaKind::Contact;
}

int ElementAt(const AreaBank &bank, const AreaInfo &info, int i) {
  return IsContacts(info) ? bank.Contacts(info.area)[i] : bank.Words(info.area)[i];
}

void SetElement(AreaBank &bank, Area area, int i, int value) {
  if (IsContacts(Info(area))) {
    bank.Contacts(area)[i] = static_cast<std::uint8_t>(value);
  } else {
    bank.Words(area)[i] = static_cast<std::uint16_t>(value);
  }
}

// Every element nonzero, and unlike any value the cases decode, so that a change shows.
void Preset(AreaBank &bank) {
  for (const AreaInfo &info : kAreas) {
    for (int i = 0; i < info.elements; ++i) {
      SetElement(bank, info.area, i, IsContacts(info) ? 0xC0 | (i & 0x1F) : 0xF000 | (i & 0xFFF));
    }
  }
}

// The first elements, over all ten areas, where actual is not expected ("" when none).
std::string Differences(const AreaBank &actual, const AreaBank &expected) {
  std::ostringstream out;
  int shown = 0;
  for (const AreaInfo &info : kAreas) {
    for (int i = 0; i < info.elements && shown < 8; ++i) {
      const int a = ElementAt(actual, info, i);
      const int e = ElementAt(expected, info, i);
      if (a == e) continue;
      out << ' ' << info.name << '[' << i << "] 0x" << std::hex << a << " not 0x" << e << std::dec;
      ++shown;
    }
  }
  return out.str();
}

struct Stored {
  Area area;
  int index;  // word, or contact byte
  int value;
};

struct DecodeCase {
  const char *name;
  const char *area;
  int addr;
  int dataLen;
  QByteArray reply;
  std::vector<Stored> stored;  // the only elements that change
  friend void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }
};

// A preset single-station image: after the decode every element of every area is as before,
// except the elements the case stores.
class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, StoresOnlyItsElements) {
  const DecodeCase &c = GetParam();
  LocalRegister image;
  Preset(image.Fixed());
  AreaBank expected = image.Fixed();
  for (const Stored &s : c.stored) SetElement(expected, s.area, s.index, s.value);

  DecodeReadReply(c.reply, Block(c.area, c.addr, c.dataLen), image, false);

  EXPECT_EQ(Differences(image.Fixed(), expected), "");
  EXPECT_EQ(image.StationCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DecodeTest,
    testing::Values(
        // Words: "3412" is 0x1234, low byte first.
        DecodeCase{"DTwoWords",
                   "D",
                   100,
                   8,
                   Reply("3412CDAB"),
                   {{Area::D, 100, 0x1234}, {Area::D, 101, 0xABCD}}},
        DecodeCase{"LowerCaseDigits",
                   "D",
                   100,
                   8,
                   Reply("3412cdab"),
                   {{Area::D, 100, 0x1234}, {Area::D, 101, 0xABCD}}},
        DecodeCase{"DigitG", "D", 0, 4, Reply("00G1"), {{Area::D, 0, 0x0100}}},
        DecodeCase{"TVWord", "TV", 3, 4, Reply("1027"), {{Area::TV, 3, 0x2710}}},
        DecodeCase{"CVWord", "CV", 0, 4, Reply("0100"), {{Area::CV, 0, 0x0001}}},
        // Bit areas are read as words, from word addr.
        DecodeCase{"MWord5", "M", 5, 4, Reply("0F80"), {{Area::M, 5, 0x800F}}},
        DecodeCase{"PWord", "P", 2, 4, Reply("5A00"), {{Area::P, 2, 0x005A}}},
        DecodeCase{
            "KWord", "K", 0, 8, Reply("01000200"), {{Area::K, 0, 0x0001}, {Area::K, 1, 0x0002}}},
        DecodeCase{"LWord", "L", 7, 4, Reply("0000"), {{Area::L, 7, 0x0000}}},
        DecodeCase{"FWord", "F", 16, 4, Reply("FFEE"), {{Area::F, 16, 0xEEFF}}},
        // Contacts: one byte per two characters, from byte addr / 8.
        DecodeCase{"TTwoBytes", "T", 8, 4, Reply("A501"), {{Area::T, 1, 0xA5}, {Area::T, 2, 0x01}}},
        DecodeCase{"CByte", "C", 16, 2, Reply("3C"), {{Area::C, 2, 0x3C}}},
        DecodeCase{
            "CodeAbove7FIsZero", "C", 16, 2, Reply(Bytes({0xC1, '7'})), {{Area::C, 2, 0x07}}},
        // Only whole groups of characters are stored.
        DecodeCase{"DataLen7OneWord", "D", 20, 7, Reply("3412CDA"), {{Area::D, 20, 0x1234}}},
        DecodeCase{"DataLen3Nothing", "D", 20, 3, Reply("341"), {}},
        DecodeCase{"ContactDataLen1Nothing", "T", 8, 1, Reply("A"), {}},
        DecodeCase{"DataLen0Nothing", "D", 20, 0, Reply(""), {}},
        // Names outside the ten, exact and case-sensitive.
        DecodeCase{"LowerCaseD", "d", 0, 4, Reply("3412"), {}},
        DecodeCase{"MixedCaseTV", "Tv", 0, 4, Reply("3412"), {}},
        DecodeCase{"UnknownArea", "X", 0, 4, Reply("3412"), {}},
        DecodeCase{"EmptyArea", "", 0, 4, Reply("3412"), {}},
        // A group whose last character lies at or past the reply's end keeps its old value.
        DecodeCase{"ReplyShortOfSecondWord",
                   "D",
                   0,
                   8,
                   Bytes({0x06, '0'}) + "3412CDA",
                   {{Area::D, 0, 0x1234}}},
        DecodeCase{"ReplyJustHoldsSecondWord",
                   "D",
                   0,
                   8,
                   Bytes({0x06, '0'}) + "3412CDAB",
                   {{Area::D, 0, 0x1234}, {Area::D, 1, 0xABCD}}}),
    [](const auto &p) { return std::string(p.param.name); });

// Elements past the end of the area are dropped; the storage that follows it (another area,
// or nothing) is never written.
INSTANTIATE_TEST_SUITE_P(
    AreaBounds, DecodeTest,
    testing::Values(
        DecodeCase{"DPastLastWord",
                   "D",
                   9998,
                   16,
                   Reply("3412CDAB01000200"),
                   {{Area::D, 9998, 0x1234}, {Area::D, 9999, 0xABCD}}},
        DecodeCase{"TVPastLastWord",
                   "TV",
                   254,
                   16,
                   Reply("3412CDAB01000200"),
                   {{Area::TV, 254, 0x1234}, {Area::TV, 255, 0xABCD}}},
        DecodeCase{"CVPastLastWord", "CV", 255, 8, Reply("3412CDAB"), {{Area::CV, 255, 0x1234}}},
        DecodeCase{"PPastLastWord", "P", 255, 8, Reply("3412CDAB"), {{Area::P, 255, 0x1234}}},
        DecodeCase{"FPastLastWord", "F", 255, 8, Reply("3412CDAB"), {{Area::F, 255, 0x1234}}},
        DecodeCase{"TPastLastByte", "T", 248, 6, Reply("A501B2"), {{Area::T, 31, 0xA5}}},
        DecodeCase{"CPastLastByte", "C", 248, 6, Reply("A501B2"), {{Area::C, 31, 0xA5}}},
        DecodeCase{"DStartsPastEnd", "D", 10000, 8, Reply("3412CDAB"), {}},
        DecodeCase{"CStartsPastEnd", "C", 256, 4, Reply("A501"), {}},
        DecodeCase{"DLargestAddr", "D", INT_MAX, 8, Reply("3412CDAB"), {}},
        DecodeCase{"TLargestAddr", "T", INT_MAX, 4, Reply("A501"), {}}),
    [](const auto &p) { return std::string(p.param.name); });

// The stored words and bytes as the value arrays of the image: bit n of a word area is bit
// n % 16 of word n / 16, contact n bit n % 8 of byte n / 8.
TEST(DecodeValues, BitAreaWordReadsAsSixteenBits) {
  LocalRegister image;
  DecodeReadReply(Reply("0F80"), Block("M", 5, 4), image, false);  // word 5 = 0x800F
  QByteArray bits;
  image.Fixed().Read(Area::M, 80, 16, bits);
  EXPECT_EQ(bits, Bytes({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(DecodeValues, ContactBytesReadAsEightContacts) {
  LocalRegister image;
  DecodeReadReply(Reply("A501"), Block("T", 8, 4), image, false);  // bytes 1 and 2
  QByteArray contacts;
  image.Fixed().Read(Area::T, 8, 16, contacts);
  EXPECT_EQ(contacts, Bytes({1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(contacts[1], 0);  // contact 9
  EXPECT_EQ(contacts[8], 1);  // contact 16
}

TEST(DecodeValues, WordsReadLowByteFirst) {
  LocalRegister image;
  Preset(image.Fixed());
  DecodeReadReply(Reply("3412CDAB"), Block("D", 100, 8), image, false);
  QByteArray words;
  image.Fixed().Read(Area::D, 99, 4, words);  // D99 and D102 keep their preset 0xF063, 0xF066
  EXPECT_EQ(words, Bytes({0x63, 0xF0, 0x34, 0x12, 0xCD, 0xAB, 0x66, 0xF0}));
}

// The multi-station form: a block goes to the areas of its station only.
TEST(DecodeStations, BlockChangesOnlyItsStation) {
  LocalRegister image;
  Preset(image.Fixed());
  Preset(image.FindStationRegister(4));
  const AreaBank fixed = image.Fixed();
  const AreaBank other = image.StationForRead(4);

  DecodeReadReply(Reply("3412CDAB"), Block("D", 100, 8, 3), image, true);
  DecodeReadReply(Reply("A501"), Block("T", 8, 4, 3), image, true);

  AreaBank expected;  // a new station starts zero-filled
  SetElement(expected, Area::D, 100, 0x1234);
  SetElement(expected, Area::D, 101, 0xABCD);
  SetElement(expected, Area::T, 1, 0xA5);
  SetElement(expected, Area::T, 2, 0x01);
  EXPECT_EQ(Differences(image.StationForRead(3), expected), "");
  EXPECT_EQ(Differences(image.Fixed(), fixed), "");
  EXPECT_EQ(Differences(image.StationForRead(4), other), "");
  EXPECT_EQ(image.StationCount(), 2u);
}

TEST(DecodeStations, BlocksWithoutElementsCreateNoStation) {
  const ComFrame blocks[] = {Block("d", 0, 4, 3), Block("Tv", 0, 4, 3), Block("X", 0, 4, 3),
                             Block("", 0, 4, 3),  Block("D", 0, 0, 3),  Block("D", 0, 3, 3),
                             Block("T", 8, 1, 3)};
  for (const ComFrame &block : blocks) {
    SCOPED_TRACE(block.var.area.toStdString() + " dataLen " + std::to_string(block.dataLen));
    LocalRegister image;
    DecodeReadReply(Reply("3412"), block, image, true);
    EXPECT_EQ(image.StationCount(), 0u);
    EXPECT_EQ(Differences(image.Fixed(), AreaBank()), "");
  }
}

}  // namespace
}  // namespace vantrel
