// The simulated controller: frames answered byte for byte, memory changed exactly as requests
// say, malformed frames left unanswered, the byte stream cut into frames, the memory layout of
// the areas, element names, presets, and the faults injected into replies.
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "protocol/area.h"
#include "sim/model/controller.h"
#include "sim/model/faults.h"
#include "sim/model/memory.h"
#include "support/printers.h"

namespace vantrel::sim {
namespace {

// Bytes written as hex pairs with spaces: "02 72 4D".
QByteArray Hex(const char *text) {
  // QByteArray::fromHex skips characters that are not hex digits, which is what lets the test
  // strings keep spaces between pairs. A mistyped letter would be dropped just as silently, so
  // count the pairs when adding a frame.
  return QByteArray::fromHex(QByteArray(text));
}

// A request frame around the characters between STX and the block check: STX, the characters,
// the low 8 bits of their sum as two upper-case hex characters, ETX.
QByteArray Framed(const QByteArray &inner) {
  unsigned sum = 0;
  // The cast keeps bytes of 0x80 and above positive where char is signed; without it they would be
  // subtracted from the sum.
  for (const char c : inner) sum += static_cast<unsigned char>(c);
  // Padding matters when the low 8 bits are below 0x10: a sum of 0x205 gives "5", which becomes
  // "05". For "rM00000002" the sum is 0x241, so the check is "41", the same as in the hand-written
  // D0 read frame.
  const QByteArray bcc = QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0');
  return QByteArray(1, '\x02') + inner + bcc + QByteArray(1, '\x03');
}

using Snapshot = std::array<std::uint8_t, 0x10000>;
using ByteMap = std::map<int, int>;  // controller byte address -> byte value

Snapshot Take(const Memory &memory) {
  Snapshot s{};
  // The counter is wider than 16 bits because it must reach 0x10000 to end the loop; a 16-bit
  // counter would wrap to 0 and run for ever.
  for (std::uint32_t a = 0; a < s.size(); ++a) s[a] = memory.Byte(a);
  return s;
}

// Every byte that differs from before, with its new value.
ByteMap Changes(const Snapshot &before, const Memory &memory) {
  // Only bytes whose value differs are listed, so writing a value that was already there leaves no
  // entry. Expected maps must therefore leave out such bytes, and the starting contents of memory
  // decide which those are.
  ByteMap changed;
  for (std::uint32_t a = 0; a < before.size(); ++a) {
    if (memory.Byte(a) != before[a]) changed[static_cast<int>(a)] = memory.Byte(a);
  }
  return changed;
}

// Memory in which every byte has a value of its own neighbourhood, so that a read from the
// wrong place or a stray write shows.
void FillPattern(Memory &memory) {
  for (std::uint32_t a = 0; a < 0x10000; ++a) {
    // Since 31 is odd, any 256 consecutive addresses get 256 different values: address 0 holds
    // 0x07, address 1 holds 0x26. The pattern repeats every 256 bytes.
    memory.SetByte(a, static_cast<std::uint8_t>((a * 31 + 7) & 0xFF));
  }
}

// ---------------------------------------------------------------------------------------------
// Whole frames answered as the driver expects.

struct FrameCase {
  const char *name;
  const char *request;
  ByteMap before;  // set into patterned memory before the request
  ByteMap after;   // the bytes the request changes, with their new values; no others change
  const char *reply;
  // GoogleTest finds this friend by argument-dependent lookup and prints the case by its name in
  // failure messages instead of dumping its members.
  friend void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }
};

class HandleFrameTest : public testing::TestWithParam<FrameCase> {};

TEST_P(HandleFrameTest, ReplyAndMemoryExactly) {
  const FrameCase &c = GetParam();
  Memory memory;
  FillPattern(memory);
  // The chosen bytes go in after the pattern, which would otherwise overwrite them, and before the
  // snapshot, so that they do not count as changes made by the request.
  for (const auto &[address, value] : c.before) {
    memory.SetByte(static_cast<std::uint32_t>(address), static_cast<std::uint8_t>(value));
  }
  const Snapshot before = Take(memory);
  Controller controller(memory);

  const QByteArray request = Hex(c.request);
  const Handled handled = controller.Handle(request);

  EXPECT_EQ(handled.request, request);
  // Reply and memory are checked together because a write is answered with a bare acknowledgement,
  // which says nothing about what was stored. For a read the expected change map is empty, so a
  // read that altered memory fails too.
  EXPECT_EQ(handled.reply, Hex(c.reply));
  EXPECT_FALSE(handled.malformed);
  EXPECT_FALSE(handled.meaning.isEmpty());
  EXPECT_EQ(Changes(before, memory), c.after);
  EXPECT_EQ(controller.counters().requests, 1);
  // A reply was built, yet this counter stays at 0: Handle on its own counts the request and
  // leaves the count of replies alone.
  EXPECT_EQ(controller.counters().replies, 0);
  EXPECT_EQ(controller.counters().malformed, 0);
  EXPECT_EQ(controller.counters().faults, 0);
}

// After STX a request has a command letter, 'M', four address characters with the low byte first,
// and for reads and writes a count of bytes with the high byte first. "C800" "0014" is thus 20
// bytes from 0x00C8. A read reply is 0x06, '0', the data as hex, the block check over '0' and the
// data, and 0x04. For D0 holding 0x1234 the data is "3412" and the sum is 0xFA.
std::vector<FrameCase> WorkedFrames() {
  ByteMap d100;
  // D100 begins at byte 200 (0xC8), two bytes to a word, and ten words take 20 bytes. They hold
  // 0xA0 to 0xB3, so a missing, repeated or swapped byte shows in the reply.
  for (int i = 0; i < 20; ++i) d100[0xC8 + i] = 0xA0 + i;
  // The bit commands carry "00" and then a 16-bit mask, low byte first. 'o' ORs its mask in:
  // "0800" is 0x0008, turning 0x71 at 0x5C02 into 0x79. 'n' ANDs, so it sends the complement:
  // "F7FF" is 0xFFF7 and turns 0xFF into 0xF7. P bit 19 is bit 3 of the word at 0x5C02, since 19 =
  // 16 + 3. Reads may also have an odd address and count, as with the single byte at 0x6101.
  return {
      {"ReadD0OneWord",
       "02 72 4D 30 30 30 30 30 30 30 32 34 31 03",
       {{0, 0x34}, {1, 0x12}},
       {},
       "06 30 33 34 31 32 46 41 04"},
      {"ReadD100TenWords",
       "02 72 4D 43 38 30 30 30 30 31 34 35 46 03",
       d100,
       {},
       "06 30 41 30 41 31 41 32 41 33 41 34 41 35 41 36 41 37 41 38 41 39 41 41 41 42 41 43 41 "
       "44 41 45 41 46 42 30 42 31 42 32 42 33 42 30 04"},
      {"ReadTV5TwoWords",
       "02 72 4D 30 41 35 30 30 30 30 34 35 39 03",
       {{0x500A, 0x10}, {0x500B, 0x27}, {0x500C, 0xFF}, {0x500D, 0x7F}},
       {},
       "06 30 31 30 32 37 46 46 37 46 30 33 04"},
      {"ReadPWord3TwoWords",
       "02 72 4D 30 36 35 43 30 30 30 34 36 31 03",
       {{0x5C06, 0x81}, {0x5C07, 0x42}, {0x5C08, 0x00}, {0x5C09, 0xC3}},
       {},
       "06 30 38 31 34 32 30 30 43 33 44 35 04"},
      {"ReadTContactByteAt8",
       "02 72 4D 30 31 36 31 30 30 30 31 34 38 03",
       {{0x6101, 0x5A}},
       {},
       "06 30 35 41 41 36 04"},
      {"WriteD0",
       "02 77 4D 30 30 30 30 30 30 30 32 33 34 31 32 31 30 03",
       {},
       {{0, 0x34}, {1, 0x12}},
       "06 30 33 30 04"},
      {"WriteD10TwoWords",
       "02 77 4D 31 34 30 30 30 30 30 34 30 31 30 30 46 46 37 46 31 37 03",
       {},
       {{0x14, 0x01}, {0x15, 0x00}, {0x16, 0xFF}, {0x17, 0x7F}},
       "06 30 33 30 04"},
      {"PBit19On",
       "02 6F 4D 30 32 35 43 30 30 30 38 30 30 42 45 03",
       {{0x5C02, 0x00}, {0x5C03, 0x00}},
       {{0x5C02, 0x08}},
       "06 30 33 30 04"},
      {"PBit19OnKeepsOtherBits",
       "02 6F 4D 30 32 35 43 30 30 30 38 30 30 42 45 03",
       {{0x5C02, 0x71}, {0x5C03, 0xA5}},
       {{0x5C02, 0x79}},
       "06 30 33 30 04"},
      {"PBit19Off",
       "02 6E 4D 30 32 35 43 30 30 46 37 46 46 46 45 03",
       {{0x5C02, 0xFF}, {0x5C03, 0xFF}},
       {{0x5C02, 0xF7}},
       "06 30 33 30 04"},
      {"TContact5On",
       "02 6F 4D 30 30 36 31 30 30 32 30 30 30 41 35 03",
       {{0x6100, 0x00}, {0x6101, 0x00}},
       {{0x6100, 0x20}},
       "06 30 33 30 04"},
  };
}

// The generator makes the case name part of the test name, so names must be unique within the list
// and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(WorkedFrames, HandleFrameTest, testing::ValuesIn(WorkedFrames()),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Frames that are not well formed get no reply and leave memory alone.

struct MalformedCase {
  const char *name;
  // Kept as bytes, not as a hex string like the worked frames, because the cases are made by
  // framing text or by altering a good frame.
  QByteArray frame;
  friend void PrintTo(const MalformedCase &c, std::ostream *os) {
    *os << c.name << " ";
    PrintTo(c.frame, os);
  }
};

class MalformedFrameTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedFrameTest, NoReplyCountedMemoryUnchanged) {
  const MalformedCase &c = GetParam();
  Memory memory;
  FillPattern(memory);
  const Snapshot before = Take(memory);
  Controller controller(memory);

  const Handled handled = controller.Handle(c.frame);

  // No reply at all is expected, not a refusal, so the driver sees silence. The request is still
  // handed back unchanged with a meaning, and it counts both as a request and as malformed.
  EXPECT_TRUE(handled.reply.isEmpty()) << testing::PrintToString(handled.reply);
  EXPECT_TRUE(handled.malformed);
  EXPECT_FALSE(handled.meaning.isEmpty());
  EXPECT_EQ(handled.request, c.frame);
  EXPECT_EQ(Changes(before, memory), ByteMap{});
  EXPECT_EQ(controller.counters().requests, 1);
  EXPECT_EQ(controller.counters().malformed, 1);
  EXPECT_EQ(controller.counters().replies, 0);
}

// The frame is taken by value, so the good frame it is made from stays intact for the other cases.
QByteArray Without(QByteArray frame, int at) {
  return frame.remove(at, 1);
}

QByteArray Replaced(QByteArray frame, int at, char c) {
  frame[at] = c;
  return frame;
}

std::vector<MalformedCase> MalformedFrames() {
  // In this frame the block check stands at offsets 11 and 12 and ETX at 13. Replacing offset 12
  // turns "41" into "42" and leaves everything else good. In the longer write frame the last check
  // character is at offset 16.
  const QByteArray readD0 = Hex("02 72 4D 30 30 30 30 30 30 30 32 34 31 03");
  // This frame is used for the lower-case check because its block check is "5F": it has a letter,
  // so "5f" differs from it in case alone. The check "41" of the D0 read has no letter to change.
  const QByteArray readD100 = Hex("02 72 4D 43 38 30 30 30 30 31 34 35 46 03");
  const QByteArray writeD0 = Hex("02 77 4D 30 30 30 30 30 30 30 32 33 34 31 32 31 30 03");
  // Framed computes a matching block check for whatever text it is given, so a case such as an
  // unknown command or a wrong count is refused for that reason and not for its check. For
  // example, "wM000000043412" announces 4 bytes but carries 2, and "wM0000000234120100" announces
  // 2 but carries 4.
  return {
      {"WrongBcc", Replaced(readD0, 12, '2')},
      {"WrongBccOnWrite", Replaced(writeD0, 16, '1')},
      {"LowerCaseBcc", Replaced(readD100, 12, 'f')},
      {"ReadOf15Bytes", Framed("rM000000020")},
      {"ReadOf13Bytes", Framed("rM00000002").remove(3, 1)},
      {"WriteCountAboveItsData", Framed("wM000000043412")},
      {"WriteCountBelowItsData", Framed("wM0000000234120100")},
      {"WriteWithoutData", Framed("wM00000002")},
      {"WriteDataNotHex", Framed("wM0000000234G2")},
      {"BitFrameOf15Bytes", Framed("oM025C00080")},
      {"BitFrameOf17Bytes", Framed("oM025C0008000")},
      {"BitFrameNot00BeforeMask", Framed("oM025C010800")},
      {"UnknownCommand", Framed("xM00000002")},
      {"NotMAtOffset2", Framed("rX00000002")},
      {"LowerCaseM", Framed("rm00000002")},
      {"MissingStx", Without(writeD0, 0)},
      {"StxReplaced", Replaced(readD0, 0, '\x01')},
      {"MissingEtx", Without(writeD0, writeD0.size() - 1)},
      {"EtxReplaced", Replaced(readD0, readD0.size() - 1, '\x04')},
      {"AddressNotHex", Framed("rM00G00002")},
      {"AddressWithSpace", Framed("rM 0000002")},
      {"CountNotHex", Framed("rM0000000Z")},
      {"Empty", QByteArray()},
      {"StxEtxOnly", Bytes({0x02, 0x03})},
  };
}

INSTANTIATE_TEST_SUITE_P(Malformed, MalformedFrameTest, testing::ValuesIn(MalformedFrames()),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// The byte stream from the line, cut into frames.

const char kReadD0[] = "02 72 4D 30 30 30 30 30 30 30 32 34 31 03";
// The data "3412" is word 0 as the fixture sets it, 0x1234 with the low byte first; changing that
// word means changing this reply and its check "FA".
const char kReadD0Reply[] = "06 30 33 34 31 32 46 41 04";
// Writes 01 00 FF 7F to the four bytes from 0x14, that is 0x0001 to D10 and 0x7FFF to D11.
const char kWriteD10[] = "02 77 4D 31 34 30 30 30 30 30 34 30 31 30 30 46 46 37 46 31 37 03";
const char kAckReply[] = "06 30 33 30 04";

class ReceiveTest : public testing::Test {
 protected:
  ReceiveTest() {
    // The members are built before this body runs, so the word is stored after the controller has
    // been given the memory. The expected replies hold only because the controller works on this
    // same memory.
    memory_.SetWord(0, 0x1234);
    // Taken after the word is set, so the tests see only what the controller changes.
    snapshot_ = Take(memory_);
  }

  // Declared before the controller because members are initialised in declaration order, and the
  // controller's initialiser uses this one.
  Memory memory_;
  Snapshot snapshot_{};
  Controller controller_{memory_};
};

TEST_F(ReceiveTest, FrameSplitAtEveryPoint) {
  for (const char *text : {kReadD0, kWriteD10}) {
    const QByteArray frame = Hex(text);
    // Both parts are non-empty at every split: 13 splits for the 14-byte read and 21 for the
    // 22-byte write. One controller serves them all, so anything left over from one split would
    // disturb the next.
    for (int at = 1; at < frame.size(); ++at) {
      SCOPED_TRACE(testing::Message() << text << " split at " << at);
      // Even when only ETX is still to come, nothing is handed over; the frame must be kept until
      // the next call.
      EXPECT_TRUE(controller_.Receive(frame.left(at)).empty());
      const std::vector<Handled> handled = controller_.Receive(frame.mid(at));
      ASSERT_EQ(handled.size(), 1u);
      EXPECT_EQ(handled[0].request, frame);
      EXPECT_FALSE(handled[0].malformed);
      EXPECT_FALSE(handled[0].reply.isEmpty());
    }
  }
  EXPECT_EQ(controller_.counters().malformed, 0);
}

TEST_F(ReceiveTest, FrameFedByteByByte) {
  const QByteArray frame = Hex(kWriteD10);
  // Stops one byte short, leaving ETX for the call below, which is the one that must deliver the
  // frame.
  for (int i = 0; i + 1 < frame.size(); ++i) {
    EXPECT_TRUE(controller_.Receive(frame.mid(i, 1)).empty()) << "byte " << i;
  }
  const std::vector<Handled> handled = controller_.Receive(frame.right(1));
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].reply, Hex(kAckReply));
  // The frame also writes 0x00 to 0x15, but that byte was zero already, so it is no change. In the
  // patterned memory of the worked frames the same write does list 0x15.
  EXPECT_EQ(Changes(snapshot_, memory_), (ByteMap{{0x14, 0x01}, {0x16, 0xFF}, {0x17, 0x7F}}));
}

TEST_F(ReceiveTest, TwoFramesInOneCallAnsweredInOrder) {
  const std::vector<Handled> handled = controller_.Receive(Hex(kReadD0) + Hex(kWriteD10));
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[0].reply, Hex(kReadD0Reply));
  EXPECT_EQ(handled[1].reply, Hex(kAckReply));
  EXPECT_EQ(controller_.counters().requests, 2);
  EXPECT_EQ(controller_.counters().malformed, 0);
}

TEST_F(ReceiveTest, NoiseBeforeStxIgnored) {
  // The noise holds ETX, 0x06, 0x04 and letters from a request, but no STX. None of it may open a
  // frame, end one or be counted.
  const QByteArray noise = Bytes({0x00, 0x03, 0x06, 0x04, 'r', 'M', '0', 0xFF, 0x03});
  const std::vector<Handled> handled = controller_.Receive(noise + Hex(kReadD0));
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].request, Hex(kReadD0));
  EXPECT_EQ(handled[0].reply, Hex(kReadD0Reply));
  EXPECT_EQ(controller_.counters().requests, 1);
  EXPECT_EQ(controller_.counters().malformed, 0);
}

TEST_F(ReceiveTest, FrameCutShortByNewStx) {
  // 15 bytes end in the middle of the data: the count says 4 bytes but only 01 00 have arrived,
  // with no block check or ETX.
  const QByteArray cut = Hex(kWriteD10).left(15);
  const std::vector<Handled> handled = controller_.Receive(cut + Hex(kReadD0));
  // The second STX closes the unfinished frame as malformed and also starts the next one, so one
  // call gives two results in the order of the stream. If that STX were used up by the first
  // frame, the good read behind it would be lost.
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_TRUE(handled[0].malformed);
  EXPECT_TRUE(handled[0].reply.isEmpty());
  EXPECT_EQ(handled[0].request, cut);
  EXPECT_FALSE(handled[1].malformed);
  EXPECT_EQ(handled[1].reply, Hex(kReadD0Reply));
  EXPECT_EQ(controller_.counters().requests, 2);
  EXPECT_EQ(controller_.counters().malformed, 1);
  // The two data bytes that did arrive are not stored; a write takes effect only as a whole frame.
  EXPECT_EQ(Changes(snapshot_, memory_), ByteMap{});
}

TEST_F(ReceiveTest, LongRunWithoutEtxIsBounded) {
  // 300 KB with no ETX: the controller gives up on the frame long before its end instead of
  // keeping it all, and then answers the next good frame.
  const std::vector<Handled> run =
      controller_.Receive(QByteArray(1, '\x02') + QByteArray(300000, '0'));
  // The length at which the controller gives up is left open. The test asks only for at least one
  // malformed result, each shorter than the run, so the limit can change without breaking it.
  ASSERT_FALSE(run.empty());
  for (const Handled &h : run) {
    EXPECT_TRUE(h.malformed);
    EXPECT_TRUE(h.reply.isEmpty());
    EXPECT_LT(h.request.size(), 300000);
  }
  EXPECT_EQ(controller_.counters().malformed, static_cast<long>(run.size()));

  const std::vector<Handled> handled = controller_.Receive(Hex(kReadD0));
  // Exactly one result: the abandoned run leaves nothing pending that this frame's STX would close
  // as another malformed one.
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].reply, Hex(kReadD0Reply));
}

TEST_F(ReceiveTest, BytesAfterAnAbandonedRunAreNotAFrame) {
  // The rest of an over-long frame, ETX included, is outside any frame.
  controller_.Receive(QByteArray(1, '\x02') + QByteArray(300000, '0'));
  // Remembered here because the run itself has already raised the count; what matters is that the
  // bytes below do not raise it further.
  const long malformed = controller_.counters().malformed;
  // Dropping the STX leaves "rM", address, count, check and ETX. After the controller has given up
  // on a frame, these must be skipped like noise, neither answered nor reported.
  EXPECT_TRUE(controller_.Receive(Hex(kReadD0).mid(1)).empty());
  EXPECT_EQ(controller_.counters().malformed, malformed);
}

// ---------------------------------------------------------------------------------------------
// Memory: elements of the areas and the bytes that hold them.

struct ElementCase {
  const char *name;
  Area area;
  // The number of the element within its area, not a byte address. Bits are numbered straight
  // through the words, so bit 10 of word 12 of M is 12 * 16 + 10 = 202.
  std::uint32_t address;
  int value;
  ByteMap bytes;  // the bytes of otherwise zero memory holding the value
  friend void PrintTo(const ElementCase &c, std::ostream *os) { *os << c.name; }
};

class ElementLayoutTest : public testing::TestWithParam<ElementCase> {};

TEST_P(ElementLayoutTest, SetValueWritesTheseBytes) {
  const ElementCase &c = GetParam();
  Memory memory;
  const Snapshot zero = Take(memory);
  memory.SetValue(c.area, c.address, c.value);
  // Comparing the whole memory catches stray writes as well as wrong bytes, and reading back
  // through Value shows that both directions agree.
  EXPECT_EQ(Changes(zero, memory), c.bytes);
  EXPECT_EQ(memory.Value(c.area, c.address), c.value);
}

// Sets the bytes directly instead of through SetValue. A layout mistake shared by SetValue and
// Value would survive a round trip, but not this.
TEST_P(ElementLayoutTest, ValueReadsTheseBytes) {
  const ElementCase &c = GetParam();
  Memory memory;
  for (const auto &[address, value] : c.bytes) {
    memory.SetByte(static_cast<std::uint32_t>(address), static_cast<std::uint8_t>(value));
  }
  EXPECT_EQ(memory.Value(c.area, c.address), c.value);
}

std::vector<ElementCase> BitCases() {
  // M202 worked through: 202 / 16 is word 12, at 0x5D00 + 24 = 0x5D18, and the remainder is bit
  // 10. That is bit 2 of the high byte, hence 0x04 at 0x5D19. Contacts are counted by bytes: T13
  // is byte 1, bit 5, so 0x20 at 0x6101.
  return {
      // Bit n of P..F: bit n % 16 of the word at base + 2 (n / 16), the word low byte first.
      {"P0", Area::P, 0, 1, {{0x5C00, 0x01}}},
      {"P19", Area::P, 19, 1, {{0x5C02, 0x08}}},
      {"M202", Area::M, 202, 1, {{0x5D18 + 1, 0x04}}},
      {"L16", Area::L, 16, 1, {{0x5F02, 0x01}}},
      {"K15", Area::K, 15, 1, {{0x6001, 0x80}}},
      {"F40", Area::F, 40, 1, {{0x6305, 0x01}}},
      // Contact n of T, C: bit n % 8 of byte base + n / 8.
      {"T0", Area::T, 0, 1, {{0x6100, 0x01}}},
      {"T13", Area::T, 13, 1, {{0x6101, 0x20}}},
      {"C255", Area::C, 255, 1, {{0x621F, 0x80}}},
  };
}

std::vector<ElementCase> WordCases() {
  // A word n sits at its base + 2n: D9999 is at 19998 = 0x4E1E. Values with the top bit set,
  // 0xABCD and 0x8000, must read back as positive numbers, not sign-extended. The two single-byte
  // cases list one byte because the other half is zero and so unchanged.
  return {
      // Words, low byte first.
      {"D0", Area::D, 0, 0x1234, {{0x0000, 0x34}, {0x0001, 0x12}}},
      {"D9999", Area::D, 9999, 0xABCD, {{0x4E1E, 0xCD}, {0x4E1F, 0xAB}}},
      {"TV3", Area::TV, 3, 10000, {{0x5006, 0x10}, {0x5007, 0x27}}},
      {"CV255LowByteOnly", Area::CV, 255, 1, {{0x53FE, 0x01}}},
      {"CV0HighByteOnly", Area::CV, 0, 0x8000, {{0x5201, 0x80}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Bits, ElementLayoutTest, testing::ValuesIn(BitCases()),
                         [](const auto &p) { return std::string(p.param.name); });
INSTANTIATE_TEST_SUITE_P(Words, ElementLayoutTest, testing::ValuesIn(WordCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// Clearing one bit or contact in memory full of ones clears that bit alone.
class BitLayoutTest : public ElementLayoutTest {};

TEST_P(BitLayoutTest, ClearingLeavesNeighbours) {
  const ElementCase &c = GetParam();
  Memory memory;
  for (std::uint32_t a = 0; a < 0x10000; ++a) memory.SetByte(a, 0xFF);
  const Snapshot full = Take(memory);
  memory.SetValue(c.area, c.address, 0);
  ByteMap cleared;
  // Each expected byte is 0xFF with the case's bit taken out: for P19 the 0x08 at 0x5C02 leaves
  // 0xF7. The mask with 0xFF is needed because ~value is a negative int.
  for (const auto &[address, value] : c.bytes) cleared[address] = 0xFF & ~value;
  EXPECT_EQ(Changes(full, memory), cleared);
  EXPECT_EQ(memory.Value(c.area, c.address), 0);
}

INSTANTIATE_TEST_SUITE_P(Bits, BitLayoutTest, testing::ValuesIn(BitCases()),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(MemoryWords, LowByteFirst) {
  Memory memory;
  memory.SetWord(0x1000, 0xBEEF);
  EXPECT_EQ(memory.Byte(0x1000), 0xEF);
  EXPECT_EQ(memory.Byte(0x1001), 0xBE);
  memory.SetByte(0x2000, 0x01);
  // The high byte has its top bit set, so this also shows that Word joins the bytes without sign
  // extension.
  memory.SetByte(0x2001, 0x80);
  EXPECT_EQ(memory.Word(0x2000), 0x8001);
}

// ---------------------------------------------------------------------------------------------
// Presets.

const char kExamplePresets[] = R"({"D100": 1234, "M12A": 1, "TV3": 10000, "T5": 1})";

TEST(Presets, ExampleLandsAtItsBytes) {
  Memory memory;
  const Snapshot zero = Take(memory);
  // LoadPresets returns an error message on failure and nullopt on success.
  EXPECT_EQ(LoadPresets(kExamplePresets, memory), std::nullopt);
  // D100 = 1234 (0x04D2) at 200; M12A bit 10 of the word at 0x5D18; TV3 = 10000 (0x2710) at
  // 0x5006; T5 bit 5 of 0x6100.
  EXPECT_EQ(Changes(zero, memory), (ByteMap{{0x00C8, 0xD2},
                                            {0x00C9, 0x04},
                                            {0x5D19, 0x04},
                                            {0x5006, 0x10},
                                            {0x5007, 0x27},
                                            {0x6100, 0x20}}));
}

// The keys and integer values of a JSON object, for comparing and printing.
std::map<std::string, long long> Entries(const QJsonObject &object) {
  std::map<std::string, long long> entries;
  for (auto it = object.begin(); it != object.end(); ++it) {
    // QJsonValue gives 0 for a value that is not a number, so a preset saved as text would fail
    // the comparison instead of passing unseen.
    entries[it.key().toStdString()] = static_cast<long long>(it.value().toDouble());
  }
  return entries;
}

TEST(Presets, SavedExampleHasExactlyItsKeys) {
  Memory memory;
  ASSERT_EQ(LoadPresets(kExamplePresets, memory), std::nullopt);
  // Only elements that are not zero are saved, which is why the four keys that were loaded are the
  // only ones expected.
  const QByteArray saved = SavePresets(memory);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(saved, &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << saved.toStdString();
  ASSERT_TRUE(document.isObject());
  const std::map<std::string, long long> expected = {
      {"D100", 1234}, {"M12A", 1}, {"TV3", 10000}, {"T5", 1}};
  // The map sorts its keys, so this compares contents only; the order of the lines is settled by
  // the text comparison below.
  EXPECT_EQ(Entries(document.object()), expected);
  // An element a line, in area order, and the text ends with its line.
  EXPECT_EQ(saved.toStdString(),
            "{\n  \"T5\": 1,\n  \"M12A\": 1,\n  \"D100\": 1234,\n  \"TV3\": 10000\n}\n");
}

TEST(Presets, SavedTextLoadsToTheSameBytes) {
  Memory memory;
  ASSERT_EQ(LoadPresets(kExamplePresets, memory), std::nullopt);
  // These add the last element of D, C and CV and a bit in the second word of F, so that a save
  // loop that ends one element early is noticed.
  memory.SetValue(Area::D, 9999, 0xFFFF);
  memory.SetValue(Area::F, 17, 1);
  memory.SetValue(Area::C, 255, 1);
  memory.SetValue(Area::CV, 255, 1);
  // Starts as zero memory, which the test needs: zero elements are not in the saved text, so
  // loading does not clear whatever was there before.
  Memory loaded;
  EXPECT_EQ(LoadPresets(SavePresets(memory), loaded), std::nullopt);
  EXPECT_EQ(Changes(Take(memory), loaded), ByteMap{});
}

TEST(Presets, EmptyMemorySavesAnEmptyObject) {
  const QByteArray saved = SavePresets(Memory());
  const QJsonDocument document = QJsonDocument::fromJson(saved);
  ASSERT_TRUE(document.isObject());
  EXPECT_TRUE(document.object().isEmpty());
  // The braces stay on lines of their own even with nothing between them, and no comma appears.
  EXPECT_EQ(saved.toStdString(), "{\n}\n");
}

TEST(Presets, NegativeWordIsTwosComplement) {
  Memory memory;
  EXPECT_EQ(LoadPresets(R"({"D7": -1})", memory), std::nullopt);
  // D7 occupies bytes 14 and 15. Words accept negative numbers, but the error cases below refuse
  // -32769.
  EXPECT_EQ(memory.Byte(14), 0xFF);
  EXPECT_EQ(memory.Byte(15), 0xFF);
}

struct PresetErrorCase {
  const char *name;
  const char *json;
  const char *starts;  // the message starts with this
  const char *names;   // and names this, when not null
  friend void PrintTo(const PresetErrorCase &c, std::ostream *os) { *os << c.name; }
};

class PresetErrorTest : public testing::TestWithParam<PresetErrorCase> {};

TEST_P(PresetErrorTest, MessageNamesLineAndKey) {
  const PresetErrorCase &c = GetParam();
  Memory memory;
  const std::optional<QString> error = LoadPresets(c.json, memory);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->startsWith(QLatin1String(c.starts))) << error->toStdString();
  // The syntax errors and the top-level array have no key at fault, so their cases leave this null
  // and check only the line.
  if (c.names != nullptr) {
    EXPECT_TRUE(error->contains(QLatin1String(c.names))) << error->toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, PresetErrorTest,
    testing::Values(
        PresetErrorCase{"BadKeyOnLine3", "{\n  \"D1\": 1,\n  \"Q7\": 2\n}\n", "line 3", "Q7"},
        PresetErrorCase{"OutOfRangeKey", "{\n  \"D10000\": 1\n}\n", "line 2", "D10000"},
        PresetErrorCase{"BitValue2", "{\n  \"D1\": 1,\n  \"M12A\": 2\n}\n", "line 3", "M12A"},
        PresetErrorCase{"ContactValueMinus1", "{\"T5\": -1}", "line 1", "T5"},
        PresetErrorCase{"Word70000", "{\n\n\n  \"TV3\": 70000\n}\n", "line 4", "TV3"},
        PresetErrorCase{"WordFraction", "{\n  \"D5\": 1.5\n}\n", "line 2", "D5"},
        PresetErrorCase{"WordText", "{\n  \"D5\": \"text\"\n}\n", "line 2", "D5"},
        PresetErrorCase{"WordBelowRange", "{\"D5\": -32769}", "line 1", "D5"},
        PresetErrorCase{"MissingComma", "{\n  \"D1\": 1\n  \"D2\": 2\n}\n", "line 3", nullptr},
        PresetErrorCase{"Unterminated", "{\n  \"D1\": 1,\n", "line ", nullptr},
        PresetErrorCase{"Array", "[1, 2]", "line 1", nullptr}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Faults: the schedule, their effect on a reply, and random decisions.

TEST(FaultSchedule, DecisionsByRequestNumber) {
  // In a schedule "corrupt" and "badbcc" mean the same fault. A delay is not a fault: request 9
  // has Fault::None with 1500 ms, so its reply goes out late but whole.
  FaultPlan plan;
  ASSERT_EQ(plan.LoadSchedule("3 drop\n5 corrupt\n# comment\n7 truncate\n9 delay 1500\n"
                              "11 damage\n12 badbcc  # a comment after\n"),
            std::nullopt);
  EXPECT_EQ(plan.Decide(3).fault, Fault::Drop);
  EXPECT_EQ(plan.Decide(5).fault, Fault::BadBcc);
  EXPECT_EQ(plan.Decide(7).fault, Fault::Truncate);
  EXPECT_EQ(plan.Decide(9).fault, Fault::None);
  EXPECT_EQ(plan.Decide(9).delayMs, 1500);
  EXPECT_EQ(plan.Decide(11).fault, Fault::Damage);
  EXPECT_EQ(plan.Decide(12).fault, Fault::BadBcc);
  // Requests that the schedule does not mention fall back to the plan's settings, which by default
  // give no fault and no delay.
  for (const long n : {1L, 2L, 4L, 6L, 8L, 10L, 13L}) {
    EXPECT_EQ(plan.Decide(n).fault, Fault::None) << "request " << n;
    EXPECT_EQ(plan.Decide(n).delayMs, 0) << "request " << n;
  }
}

TEST(FaultSchedule, TheLineFaultsAddUpByRequest) {
  FaultPlan plan;
  // Different effects named for one request are gathered into a single decision, while a repeated
  // effect replaces the earlier one: request 3 ends with 5 pieces and a gap of 1 ms, not 2 pieces.
  ASSERT_EQ(plan.LoadSchedule("2 echo\n2 split 3:9\n2 noise 4\n2 late 700\n2 badbcc\n"
                              "3 split 2\n3 split 5:1  # the later wins\n4 noise 1024\n"),
            std::nullopt);
  const Decision d = plan.Decide(2);
  EXPECT_TRUE(d.echo);
  EXPECT_EQ(d.splitPieces, 3);
  EXPECT_EQ(d.splitGapMs, 9);
  EXPECT_EQ(d.noiseBytes, 4);
  EXPECT_EQ(d.lateMs, 700);
  EXPECT_EQ(d.fault, Fault::BadBcc);
  EXPECT_EQ(plan.Decide(3).splitPieces, 5);
  EXPECT_EQ(plan.Decide(3).splitGapMs, 1);
  EXPECT_EQ(plan.Decide(3).noiseBytes, 0);
  EXPECT_FALSE(plan.Decide(3).echo);
  EXPECT_EQ(plan.Decide(4).noiseBytes, 1024);
  // Zero pieces stands for a reply that is not split.
  EXPECT_EQ(plan.Decide(4).splitPieces, 0);
  // Echoes answers for the echo alone, by request number, and must agree with what Decide puts in
  // its decision.
  EXPECT_TRUE(plan.Echoes(2));
  EXPECT_FALSE(plan.Echoes(3));
  // The line's echo and split hold for every request, the schedule's split first.
  plan.settings().echo = true;
  plan.settings().splitPieces = 4;
  plan.settings().splitGapMs = 2;
  EXPECT_EQ(plan.Decide(3).splitPieces, 5);
  EXPECT_TRUE(plan.Decide(3).echo);
  // Request 4 is in the schedule, but only for noise, so it still takes the split from the
  // settings. Falling back is decided for each effect, not for the whole request.
  EXPECT_EQ(plan.Decide(4).splitPieces, 4);
  EXPECT_EQ(plan.Decide(4).splitGapMs, 2);
  EXPECT_EQ(plan.Decide(9).splitPieces, 4);
  EXPECT_TRUE(plan.Echoes(9));
}

struct ScheduleErrorCase {
  const char *name;
  const char *badLine;
  friend void PrintTo(const ScheduleErrorCase &c, std::ostream *os) { *os << c.name; }
};

class ScheduleErrorTest : public testing::TestWithParam<ScheduleErrorCase> {};

TEST_P(ScheduleErrorTest, NamesTheLine) {
  const ScheduleErrorCase &c = GetParam();
  FaultPlan plan;
  const std::optional<QString> error =
      plan.LoadSchedule(QByteArray("# faults\n1 drop\n") + c.badLine + "\n2 drop\n");
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->startsWith(QLatin1String("line 3"))) << error->toStdString();
}

// "4 delay 10:5" is refused because a schedule takes a fixed delay only; the typed delay command
// does accept the jitter after the colon. Request numbers start at 1, so 0 is refused as well.
INSTANTIATE_TEST_SUITE_P(Errors, ScheduleErrorTest,
                         testing::Values(ScheduleErrorCase{"NumberNotANumber", "x drop"},
                                         ScheduleErrorCase{"NumberZero", "0 drop"},
                                         ScheduleErrorCase{"NumberNegative", "-1 drop"},
                                         ScheduleErrorCase{"UnknownFault", "4 explode"},
                                         ScheduleErrorCase{"NoFault", "4"},
                                         ScheduleErrorCase{"DelayWithoutTime", "4 delay"},
                                         ScheduleErrorCase{"DelayNegative", "4 delay -5"},
                                         ScheduleErrorCase{"DelayNotANumber", "4 delay soon"},
                                         ScheduleErrorCase{"DelayWithJitter", "4 delay 10:5"},
                                         ScheduleErrorCase{"WordAfterFault", "4 drop now"}),
                         [](const auto &p) { return std::string(p.param.name); });

const char kReply[] = "06 30 41 30 41 31 41 32 41 33 46 41 04";  // data A0 A1 A2 A3, BCC "FA"

TEST(FaultApply, NoneDropAndBadBcc) {
  FaultPlan plan;
  const QByteArray reply = Hex(kReply);
  EXPECT_EQ(plan.Apply(Fault::None, reply), reply);
  EXPECT_TRUE(plan.Apply(Fault::Drop, reply).isEmpty());
  const QByteArray bad = plan.Apply(Fault::BadBcc, reply);
  ASSERT_EQ(bad.size(), reply.size());
  // The block check takes the two characters before the final 0x04, so size - 2 is its second one,
  // offset 11 here. The next two checks show that nothing else changed, which leaves the check as
  // the only sign of a bad reply.
  EXPECT_NE(bad[reply.size() - 2], reply[reply.size() - 2]);
  EXPECT_EQ(bad.left(reply.size() - 2), reply.left(reply.size() - 2));
  EXPECT_EQ(bad.right(1), reply.right(1));
  const QByteArray ack = Hex(kAckReply);
  const QByteArray badAck = plan.Apply(Fault::BadBcc, ack);
  ASSERT_EQ(badAck.size(), ack.size());
  // The acknowledgement has no data, only '0' and its check "30"; offset 3 is again size - 2.
  EXPECT_NE(badAck[3], ack[3]);
}

TEST(FaultApply, DamageChangesOneCharacterBeforeTheBcc) {
  FaultPlan plan(3);
  const QByteArray reply = Hex(kReply);
  // The place of the damage is random, so many runs are needed to meet the ends of the range; the
  // fixed seed keeps a failure repeatable.
  for (int run = 0; run < 200; ++run) {
    const QByteArray damaged = plan.Apply(Fault::Damage, reply);
    // The size must match before the loop below indexes both arrays by the length of the reply.
    ASSERT_EQ(damaged.size(), reply.size());
    std::vector<int> differ;
    for (int i = 0; i < reply.size(); ++i) {
      if (damaged[i] != reply[i]) differ.push_back(i);
    }
    ASSERT_EQ(differ.size(), 1u) << "run " << run;
    // Offset 0 is the leading 0x06 and the check starts at size - 3. Only offsets 1 to size - 4,
    // here 1 to 9, may change, so the framing and the check stay whole while the check no longer
    // fits the content.
    EXPECT_GE(differ[0], 1);
    EXPECT_LE(differ[0], reply.size() - 4);
  }
}

TEST(FaultApply, TruncateKeepsAShorterPrefix) {
  FaultPlan plan(5);
  const QByteArray reply = Hex(kReply);
  for (int run = 0; run < 200; ++run) {
    const QByteArray cut = plan.Apply(Fault::Truncate, reply);
    // Strictly shorter on every run: a cut that kept the whole reply would be no fault at all.
    ASSERT_LT(cut.size(), reply.size()) << "run " << run;
    EXPECT_TRUE(reply.startsWith(cut)) << "run " << run;
  }
}

TEST(FaultDecide, SameSeedSameDecisions) {
  FaultPlan a(7);
  FaultPlan b(7);
  for (FaultPlan *plan : {&a, &b}) {
    plan->settings().drop = 0.3;
    plan->settings().corrupt = 0.3;
    plan->settings().truncate = 0.2;
    plan->settings().delayMs = 10;
    plan->settings().jitterMs = 50;
  }
  std::map<Fault, int> seen;
  for (long n = 1; n <= 1000; ++n) {
    // Both plans are asked about the same requests in the same order, so two plans with equal
    // seeds and settings stay in step throughout.
    const Decision da = a.Decide(n);
    const Decision db = b.Decide(n);
    ASSERT_EQ(da.fault, db.fault) << "request " << n;
    ASSERT_EQ(da.delayMs, db.delayMs) << "request " << n;
    EXPECT_GE(da.delayMs, 10);
    // Jitter is added on top of the delay and never shortens it: 10 ms with 50 ms of jitter gives
    // 10 to 60, both ends allowed.
    EXPECT_LE(da.delayMs, 60);
    ++seen[da.fault];
  }
  // Every kind of fault, and none, turns up in a thousand requests with these odds.
  for (const Fault f : {Fault::None, Fault::Drop, Fault::BadBcc, Fault::Damage, Fault::Truncate}) {
    // Only the odds for drop, corrupt and truncate are set, yet BadBcc and Damage must both turn
    // up: random corruption covers the two kinds. A kind that never occurred reads as 0 from the
    // map and fails here.
    EXPECT_GT(seen[f], 0) << FaultName(f).toStdString();
  }
}

TEST(FaultDecide, CertainDropAndNoFaults) {
  FaultPlan pulled;
  // Odds of 1 must mean every request, with no rare exception from how the random draw is
  // compared; a thousand requests test that.
  pulled.settings().drop = 1;
  FaultPlan clean;
  for (long n = 1; n <= 1000; ++n) {
    ASSERT_EQ(pulled.Decide(n).fault, Fault::Drop) << "request " << n;
    const Decision d = clean.Decide(n);
    ASSERT_EQ(d.fault, Fault::None) << "request " << n;
    ASSERT_EQ(d.delayMs, 0) << "request " << n;
  }
}

TEST(FaultDecide, ScheduleOverridesRandomSettings) {
  FaultPlan plan;
  plan.settings().drop = 1;
  ASSERT_EQ(plan.LoadSchedule("2 delay 30\n"), std::nullopt);
  EXPECT_EQ(plan.Decide(1).fault, Fault::Drop);
  // A request named in the schedule is exempt from the random faults even when its line gives only
  // a delay, so the certain drop does not reach it. The echo and split settings behave differently
  // and still apply to scheduled requests.
  EXPECT_EQ(plan.Decide(2).fault, Fault::None);
  EXPECT_EQ(plan.Decide(2).delayMs, 30);
}

// ---------------------------------------------------------------------------------------------
// Commands typed while the simulator runs.

FaultSettings Start() {
  FaultSettings s;
  s.drop = 0.1;
  s.corrupt = 0.2;
  s.truncate = 0.3;
  s.delayMs = 40;
  s.jitterMs = 5;
  return s;
}

// Compares setting by setting so that a failure names the one that differs. A setting added to
// FaultSettings must be added here too, or the command tests will not notice changes to it.
void ExpectSettings(const FaultSettings &actual, const FaultSettings &expected) {
  EXPECT_DOUBLE_EQ(actual.drop, expected.drop);
  EXPECT_DOUBLE_EQ(actual.corrupt, expected.corrupt);
  EXPECT_DOUBLE_EQ(actual.truncate, expected.truncate);
  EXPECT_EQ(actual.delayMs, expected.delayMs);
  EXPECT_EQ(actual.jitterMs, expected.jitterMs);
  EXPECT_EQ(actual.splitPieces, expected.splitPieces);
  EXPECT_EQ(actual.splitGapMs, expected.splitGapMs);
  EXPECT_DOUBLE_EQ(actual.noise, expected.noise);
  EXPECT_EQ(actual.noiseMax, expected.noiseMax);
  EXPECT_EQ(actual.echo, expected.echo);
  EXPECT_DOUBLE_EQ(actual.late, expected.late);
  EXPECT_EQ(actual.lateMs, expected.lateMs);
  EXPECT_EQ(actual.pulled, expected.pulled);
}

FaultSettings Pulled(FaultSettings s) {
  s.pulled = true;
  return s;
}

struct CommandCase {
  const char *name;
  const char *line;
  // Filled by position: drop, corrupt, truncate, delayMs, jitterMs, splitPieces, splitGapMs,
  // noise, noiseMax, echo, late, lateMs. Values left out take the defaults, so inserting a member
  // into FaultSettings would shift these lists.
  FaultSettings after;  // from Start()
  friend void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }
};

class ApplyCommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(ApplyCommandTest, ChangesSettings) {
  const CommandCase &c = GetParam();
  FaultSettings settings = Start();
  QString said;
  EXPECT_EQ(ApplyCommand(QString::fromUtf8(c.line), settings, said), std::nullopt);
  EXPECT_FALSE(said.isEmpty());
  // Comparing all the settings, not just the one named, shows that a command leaves the others as
  // Start set them.
  ExpectSettings(settings, c.after);
}

// Some commands reset what they are not given: "delay 7" sets the jitter to 0, "split 3" gives a
// gap of 5 and "noise 0.5" a maximum of 8. One piece is no split, so "split 1:9" stores 0 pieces
// but keeps the gap 9. "pull" and "deaf" both set drop to 1, but only "pull" marks the line as
// pulled. "plug" sets drop to 0 and does not bring back the earlier 0.1.
INSTANTIATE_TEST_SUITE_P(
    Commands, ApplyCommandTest,
    testing::Values(CommandCase{"Drop", "drop 0.5", {0.5, 0.2, 0.3, 40, 5}},
                    CommandCase{"Corrupt", "corrupt 1", {0.1, 1, 0.3, 40, 5}},
                    CommandCase{"Truncate", "truncate 0", {0.1, 0.2, 0, 40, 5}},
                    CommandCase{"DelayAndJitter", "delay 100:20", {0.1, 0.2, 0.3, 100, 20}},
                    CommandCase{"DelayOnly", "delay 7", {0.1, 0.2, 0.3, 7, 0}},
                    CommandCase{"Pull", "pull", Pulled({1, 0.2, 0.3, 40, 5})},
                    CommandCase{"Deaf", "deaf", {1, 0.2, 0.3, 40, 5}},
                    CommandCase{"Plug", "plug", {0, 0.2, 0.3, 40, 5}},
                    CommandCase{"Clear", "clear", {0, 0, 0, 0, 0}},
                    CommandCase{"ExtraSpaces", "  drop   0.25 ", {0.25, 0.2, 0.3, 40, 5}},
                    CommandCase{"Split", "split 3", {0.1, 0.2, 0.3, 40, 5, 3, 5}},
                    CommandCase{"SplitWithGap", "split 1024:0", {0.1, 0.2, 0.3, 40, 5, 1024, 0}},
                    CommandCase{"SplitOne", "split 1:9", {0.1, 0.2, 0.3, 40, 5, 0, 9}},
                    CommandCase{"SplitZero", "split 0", {0.1, 0.2, 0.3, 40, 5, 0, 5}},
                    CommandCase{"Noise", "noise 0.5", {0.1, 0.2, 0.3, 40, 5, 0, 5, 0.5, 8}},
                    CommandCase{"NoiseMax", "noise 1:3", {0.1, 0.2, 0.3, 40, 5, 0, 5, 1, 3}},
                    CommandCase{"EchoOn", "echo on", {0.1, 0.2, 0.3, 40, 5, 0, 5, 0, 8, true}},
                    CommandCase{"EchoOff", "echo off", {0.1, 0.2, 0.3, 40, 5}},
                    CommandCase{"Late",
                                "late 0.25:1500",
                                {0.1, 0.2, 0.3, 40, 5, 0, 5, 0, 8, false, 0.25, 1500}}),
    [](const auto &p) { return std::string(p.param.name); });

struct RefusedCommandCase {
  const char *name;
  const char *line;
  friend void PrintTo(const RefusedCommandCase &c, std::ostream *os) { *os << c.name; }
};

class RefusedCommandTest : public testing::TestWithParam<RefusedCommandCase> {};

TEST_P(RefusedCommandTest, ErrorAndSettingsUnchanged) {
  const RefusedCommandCase &c = GetParam();
  FaultSettings settings = Start();
  QString said = QStringLiteral("before");
  const std::optional<QString> error = ApplyCommand(QString::fromUtf8(c.line), settings, said);
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->isEmpty());
  // Nothing may be applied halfway: "delay 10:-1" has a good delay before its bad jitter, and the
  // delay must still be 40 afterwards.
  ExpectSettings(settings, Start());
}

// "nan" has a case of its own because it parses as a number and every ordered comparison with it
// is false, so a test for below 0 or above 1 would not catch it. An empty or blank line is an
// error too, not a command that does nothing.
INSTANTIATE_TEST_SUITE_P(Refused, RefusedCommandTest,
                         testing::Values(RefusedCommandCase{"DropAboveOne", "drop 2"},
                                         RefusedCommandCase{"DropNegative", "drop -0.1"},
                                         RefusedCommandCase{"DropNotANumber", "drop x"},
                                         RefusedCommandCase{"DropNaN", "drop nan"},
                                         RefusedCommandCase{"DropWithoutValue", "drop"},
                                         RefusedCommandCase{"DelayNegative", "delay -1"},
                                         RefusedCommandCase{"JitterNegative", "delay 10:-1"},
                                         RefusedCommandCase{"DelayThreeParts", "delay 1:2:3"},
                                         RefusedCommandCase{"Unknown", "explode"},
                                         RefusedCommandCase{"PullWithArgument", "pull 1"},
                                         RefusedCommandCase{"DeafWithArgument", "deaf 1"},
                                         RefusedCommandCase{"Empty", ""},
                                         RefusedCommandCase{"Blank", "   "}),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel::sim
