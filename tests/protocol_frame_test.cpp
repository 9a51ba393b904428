// Hex characters, the block check, the area address map and the validation of replies.
#include <gtest/gtest.h>

#include "protocol/area.h"
#include "protocol/constants.h"
#include "protocol/frame.h"
#include "protocol/hex.h"
#include "support/printers.h"

namespace vantrel {
namespace {

TEST(Hex, DigitsAreUpperCase) {
  QByteArray digits;
  for (unsigned v = 0; v < 16; ++v) digits.append(HexDigit(v));
  EXPECT_EQ(digits, QByteArray("0123456789ABCDEF"));
}

TEST(Hex, WordOrders) {
  QByteArray low;
  AppendHexWordLowFirst(low, 0x5C02);
  EXPECT_EQ(low, QByteArray("025C"));  // addresses, masks and data: low byte first
  QByteArray high;
  AppendHexWordHighFirst(high, 0x0014);
  EXPECT_EQ(high, QByteArray("0014"));  // byte counts: high byte first
  QByteArray byte;
  AppendHexByte(byte, 0xC8);
  EXPECT_EQ(byte, QByteArray("C8"));
}

struct BccCase {
  const char *name;
  QByteArray bytes;
  int first;
  int last;
  const char *expected;
  friend void PrintTo(const BccCase &c, std::ostream *os) { *os << c.name; }
};

class BccTest : public testing::TestWithParam<BccCase> {};

TEST_P(BccTest, SumsTheCoveredRange) {
  const BccCase &c = GetParam();
  const std::array<char, 2> bcc = ComputeBcc(c.bytes, c.first, c.last);
  EXPECT_EQ(QByteArray(bcc.data(), 2), QByteArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Examples, BccTest,
                         testing::Values(
                             // Read of D word 0, one word: offsets 1..10 sum to 0x241.
                             BccCase{"ReadD0", QByteArray("\x02rM00000002"), 1, 10, "41"},
                             // Read of D word 100, ten words.
                             BccCase{"ReadD100x10", QByteArray("\x02rMC8000014"), 1, 10, "5F"},
                             // The sum keeps its low 8 bits: 0xFF + 0x02 = 0x101.
                             BccCase{"Wraps", Bytes({0xFF, 0x02}), 0, 1, "01"},
                             BccCase{"EmptyRange", QByteArray("abc"), 2, 1, "00"},
                             // A range reaching past the array is clipped to it.
                             BccCase{"ClippedRange", QByteArray("\x01\x02"), -5, 40, "03"}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(AreaBase, EveryArea) {
  const struct {
    const char *name;
    std::uint16_t base;
  } kCases[] = {{"D", 0x0000}, {"TV", 0x5000}, {"CV", 0x5200}, {"P", 0x5C00}, {"M", 0x5D00},
                {"L", 0x5F00}, {"K", 0x6000},  {"T", 0x6100},  {"C", 0x6200}, {"F", 0x6300}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(AreaBase(QString::fromLatin1(c.name)).has_value());
    EXPECT_EQ(*AreaBase(QString::fromLatin1(c.name)), c.base);
  }
}

TEST(AreaBase, NamesOutsideTheTenHaveNone) {
  for (const char *name : {"", "tv", "Tv", "d", "X", "DV", "TVX", "D ", " D", "PM"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(AreaBase(QString::fromLatin1(name)).has_value());
    EXPECT_FALSE(FindArea(QString::fromLatin1(name)).has_value());
  }
}

// A reply as the controller sends it: ACK, the byte at offset 1, data, BCC, EOT.
QByteArray Reply(char second, const QByteArray &data) {
  QByteArray reply;
  reply.append(kAck).append(second).append(data);
  const std::array<char, 2> bcc = ComputeBcc(reply, 1, reply.size() - 1);
  reply.append(bcc[0]).append(bcc[1]).append(kEot);
  return reply;
}

QByteArray Replace(QByteArray bytes, int index, char value) {
  bytes[index] = value;
  return bytes;
}

// The same bytes with one hex character changed into another hex character.
QByteArray Damage(const QByteArray &bytes, int index) {
  return Replace(bytes, index, bytes[index] == '0' ? '1' : '0');
}

struct ReplyCase {
  const char *name;
  QByteArray reply;
  int op;
  ReplyOutcome expected;
  friend void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }
};

class CheckReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(CheckReplyTest, Judges) {
  const ReplyCase &c = GetParam();
  EXPECT_EQ(CheckReplyFrame(c.reply, c.reply.size(), c.op), c.expected);
}

const QByteArray kAckReply = Reply('0', {});           // 06 30 33 30 04
const QByteArray kReadReply = Reply('0', "3412CDAB");  // two words of data
// One byte whose BCC has a letter, so that a lower-case copy can be made: 0x3A gives "3A".
const QByteArray kLetterBcc = Reply(0x3A, {});

INSTANTIATE_TEST_SUITE_P(
    Replies, CheckReplyTest,
    testing::Values(
        ReplyCase{"WriteAck", kAckReply, 1, ReplyOutcome::WriteAck},
        ReplyCase{"ReadData", kReadReply, 0, ReplyOutcome::ReadData},
        ReplyCase{"AckForARead", kAckReply, 0, ReplyOutcome::ReadData},
        ReplyCase{"DataForAWrite", kReadReply, 1, ReplyOutcome::WriteAck},
        ReplyCase{"OperationTwo", kReadReply, 2, ReplyOutcome::BadReply},
        ReplyCase{"OperationMinusOne", kAckReply, -1, ReplyOutcome::BadReply},
        ReplyCase{"Empty", QByteArray(), 0, ReplyOutcome::BadReply},
        ReplyCase{"FourBytes", kAckReply.left(4), 1, ReplyOutcome::BadReply},
        ReplyCase{"FourFramedBytes", Bytes({0x06, 0x30, 0x30, 0x04}), 1, ReplyOutcome::BadReply},
        ReplyCase{"WrongFirstByte", Replace(kReadReply, 0, 0x15), 0, ReplyOutcome::BadReply},
        ReplyCase{"StxFirst", Replace(kAckReply, 0, kStx), 1, ReplyOutcome::BadReply},
        ReplyCase{"WrongLastByte", Replace(kReadReply, kReadReply.size() - 1, kEtx), 0,
                  ReplyOutcome::BadReply},
        ReplyCase{"WrongBccFirstCharacter", Damage(kReadReply, kReadReply.size() - 3), 0,
                  ReplyOutcome::BadReply},
        ReplyCase{"WrongBccSecondCharacter", Damage(kReadReply, kReadReply.size() - 2), 0,
                  ReplyOutcome::BadReply},
        ReplyCase{"DamagedData", Damage(kReadReply, 3), 0, ReplyOutcome::BadReply},
        ReplyCase{"UpperCaseBcc", kLetterBcc, 1, ReplyOutcome::WriteAck},
        ReplyCase{"LowerCaseBcc", Replace(kLetterBcc, 3, 'a'), 1, ReplyOutcome::BadReply}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(CheckReply, FiveByteReplyIsValidExactlyWhenTheBccIsTheUpperCaseHexOfItsByte) {
  const QByteArray digits("0123456789ABCDEFabcdefG:");
  for (int b = 0; b < 256; ++b) {
    const char expected[] = {HexDigit(static_cast<unsigned>(b) >> 4),
                             HexDigit(static_cast<unsigned>(b))};
    for (const char h : digits) {
      for (const char l : digits) {
        const QByteArray reply = Bytes({kAck, b, h, l, kEot});
        const bool valid = h == expected[0] && l == expected[1];
        ASSERT_EQ(CheckReplyFrame(reply, reply.size(), 1),
                  valid ? ReplyOutcome::WriteAck : ReplyOutcome::BadReply)
            << "byte " << b << " bcc " << h << l;
      }
    }
  }
}

TEST(CheckReply, LooksOnlyAtTheGivenLength) {
  // The length decides where EOT and the BCC must be; bytes beyond it are not looked at.
  QByteArray longer = kAckReply + QByteArray("garbage");
  EXPECT_EQ(CheckReplyFrame(longer, kAckReply.size(), 1), ReplyOutcome::WriteAck);
  EXPECT_EQ(CheckReplyFrame(longer, longer.size(), 1), ReplyOutcome::BadReply);
  // A length beyond the bytes received is never read past the array.
  EXPECT_EQ(CheckReplyFrame(kAckReply, kAckReply.size() + 1, 1), ReplyOutcome::BadReply);
  EXPECT_EQ(CheckReplyFrame(kAckReply, -1, 1), ReplyOutcome::BadReply);
}

// A reply judged against its request: the length comes first, then the frame.
struct JudgeCase {
  const char *name;
  int replyLen;
  int op;
  QByteArray reply;
  ReplyOutcome expected;
  friend void PrintTo(const JudgeCase &c, std::ostream *os) { *os << c.name; }
};

class JudgeReplyTest : public testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeReplyTest, Judges) {
  const JudgeCase &c = GetParam();
  ComFrame frame;
  frame.replyLen = c.replyLen;
  frame.var.op = c.op;
  EXPECT_EQ(JudgeReply(frame, c.reply), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, JudgeReplyTest,
    testing::Values(
        JudgeCase{"Ack", 5, kOpWrite, kAckReply, ReplyOutcome::WriteAck},
        JudgeCase{"Data", 13, kOpRead, kReadReply, ReplyOutcome::ReadData},
        JudgeCase{"Nothing", 13, kOpRead, QByteArray(), ReplyOutcome::NoReply},
        JudgeCase{"NothingWhereAnyLengthGoes", -1, kOpRead, QByteArray(), ReplyOutcome::NoReply},
        // Nothing expected and nothing came: the empty reply is still judged as a frame.
        JudgeCase{"NothingWhereNothingIsExpected", 0, kOpWrite, QByteArray(),
                  ReplyOutcome::BadReply},
        JudgeCase{"OneByteShort", 13, kOpRead, kReadReply.left(12), ReplyOutcome::WrongLength},
        JudgeCase{"AckForARead", 13, kOpRead, kAckReply, ReplyOutcome::WrongLength},
        JudgeCase{"AnyLength", -1, kOpRead, kReadReply, ReplyOutcome::ReadData},
        JudgeCase{"RightLengthBadFrame", 13, kOpRead, Damage(kReadReply, 3),
                  ReplyOutcome::BadReply}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(ResultBase, OfEachFailure) {
  EXPECT_EQ(ResultBase(ReplyOutcome::BadReply), 11);
  EXPECT_EQ(ResultBase(ReplyOutcome::NoReply), 41);
  EXPECT_EQ(ResultBase(ReplyOutcome::WrongLength), 71);
}

}  // namespace
}  // namespace vantrel
