// The site's local protocol (docs/site-protocol.md): each message's bytes as the page lays them
// out, round trips with the edge values, frames fed a byte at a time and in odd splits, a table
// of broken frames with what each end says of them, what the encoder refuses to send, and the
// channel's rule of order (Hello first and once).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gateway/site/channel_check.h"
#include "gateway/site/frame_encoder.h"
#include "gateway/site/frame_reader.h"
#include "gateway/site/site_message.h"

namespace vantrel::gateway::site {

// A message as its type and frame, hex, the first 64 bytes of it.
void PrintTo(const Message &message, std::ostream *os) {
  // AppendFrame's result is not looked at here. A message it refuses leaves frame empty and fills
  // why, so it prints as its type name, empty braces and the reason for the refusal.
  std::string frame, why;
  AppendFrame(message, frame, why);
  *os << TypeName(TypeOf(message)) << "{";
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < frame.size() && i < 64; ++i) {
    // Plain char may be signed. Without the cast a byte such as 0xBE could turn negative, and b >>
    // 4 would then index before the start of kDigits.
    const auto b = static_cast<unsigned char>(frame[i]);
    *os << kDigits[b >> 4] << kDigits[b & 0xF];
  }
  *os << (frame.size() > 64 ? "...}" : "}") << why;
}

namespace {

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t kMaxU16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

// Fields of a frame by hand, big-endian, to write what the encoder would never make.
std::string U8(unsigned v) {
  // The mask keeps the low byte, so a caller can pass a wider value as it is: U16(0x1234) passes
  // 0x12 and then 0x1234, which comes out as 0x34.
  return std::string(1, static_cast<char>(v & 0xFF));
}
std::string U16(unsigned v) {
  return U8(v >> 8) + U8(v);
}
std::string U32(std::uint32_t v) {
  // 0x01020304 splits into the halves 0x0102 and 0x0304, which come out as the bytes 01 02 03 04.
  return U16(v >> 16) + U16(v & 0xFFFF);
}
std::string Text(const std::string &s) {
  // The length takes two bytes, so a string past 65535 bytes would get a length cut to its low 16
  // bits. The frames written by hand here stay well under that.
  return U16(static_cast<unsigned>(s.size())) + s;
}
std::string Blob(const std::string &s) {
  // The length takes four bytes, against two in Text. An empty string is 00 00 there and 00 00 00
  // 00 here, so taking one helper for the other shifts the fields that follow.
  return U32(static_cast<std::uint32_t>(s.size())) + s;
}
// A frame: its length, the type, the body.
std::string Frame(unsigned type, const std::string &body) {
  // The length counts the type and the body but not its own four bytes: Frame(9, U32(1)) has
  // length 5 and is nine bytes long. As it is worked out from the body given, a body with a field
  // missing still makes a whole frame, which the reader must refuse rather than wait for more.
  return U32(static_cast<std::uint32_t>(body.size() + 1)) + U8(type) + body;
}

// Comparing hex instead of raw strings keeps zeros and other unprintable bytes readable when an
// expectation fails.
std::string Hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// EXPECT_TRUE is needed because a fatal ASSERT_TRUE works only in a function that returns void. A
// refused message therefore fails the test but still returns, and the caller goes on with whatever
// out holds.
std::string Encode(const Message &message) {
  std::string out, why;
  EXPECT_TRUE(AppendFrame(message, out, why)) << why;
  return out;
}

// No count is passed, since a block's count on the wire comes from the size of values. An empty
// vector is how a block of count 0 is made.
ImageBlock Block(Table table, std::uint16_t first, std::vector<std::uint16_t> values,
                 bool failed = false) {
  ImageBlock block;
  block.table = table;
  block.first = first;
  block.failed = failed;
  block.values = std::move(values);
  return block;
}

// The write range stands last and defaults to 0 because function 23 is the one that uses it. For
// functions such as 3 and 16 a write address or write count other than 0 is refused as a second
// range.
Request MakeRequest(std::uint32_t id, std::uint8_t function, std::uint16_t address,
                    std::uint16_t count, std::vector<std::uint16_t> values = {},
                    std::uint16_t writeAddress = 0, std::uint16_t writeCount = 0) {
  Request r;
  r.id = id;
  r.function = function;
  r.address = address;
  r.count = count;
  r.writeAddress = writeAddress;
  r.writeCount = writeCount;
  r.values = std::move(values);
  return r;
}

// What a reader made of a stream: the messages, in order, and its error.
struct Read {
  std::vector<Message> messages;
  std::string error;
};

// The stream fed in pieces of the sizes given, over and over (0: all at once).
Read ReadIn(const std::string &stream, const std::vector<std::size_t> &pieces = {0}) {
  // Each call needs its own reader, since an error stays with a reader for good. The list of
  // pieces must not be empty: the loop takes an index modulo its size.
  FrameReader reader;
  Read read;
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    const std::size_t piece = pieces[i % pieces.size()];
    // A piece is capped by what is left, so nine bytes cut by 7, 1, 13 are fed as 7, 1 and 1. A 0
    // takes the whole rest, which ends the loop.
    const std::size_t n = piece == 0 ? stream.size() - at : std::min(piece, stream.size() - at);
    reader.Feed(stream.data() + at, n);
    at += n;
    while (auto message = reader.Next()) read.messages.push_back(std::move(*message));
  }
  // The error is asked for after Next has run dry, because the reader holds it back until the
  // messages ahead of it have been taken. After a break the loop still feeds the remaining bytes,
  // and they must add no message.
  read.error = reader.Error();
  return read;
}

// ---- Each message's bytes, as the page lays them out.

struct Layout {
  const char *name;
  Message message;
  // Built with the helpers above and not by the encoder, so a mistake that the encoder and the
  // reader share still shows.
  std::string bytes;
};

// There is at least one row for each of the types 1 to 10. Values such as 0x0102030405060708 have
// a different byte in each place, so swapped or shifted bytes are noticed. A negative number goes
// out as two's complement, here in two halves: -2 is FFFFFFFF and then FFFFFFFE.
std::vector<Layout> Layouts() {
  return {
      {"Hello", Hello{1, 7, "line-a"}, Frame(1, U16(1) + U8(7) + Text("line-a"))},
      {"LineState", LineState{LineHealth::NotAnswering, 0x0102030405060708, "no reply"},
       Frame(2, U8(1) + U32(0x01020304) + U32(0x05060708) + Text("no reply"))},
      {"LineState negative since", LineState{LineHealth::Lost, -2, ""},
       Frame(2, U8(2) + U32(0xFFFFFFFF) + U32(0xFFFFFFFE) + Text(""))},
      {"Image",
       Image{
           {Block(Table::Coils, 16, {1, 0}), Block(Table::InputRegisters, 0x1234, {0xBEEF}, true)}},
       Frame(3, U16(2) + U8(0) + U16(16) + U16(2) + U8(0) + U16(1) + U16(0) + U8(3) + U16(0x1234) +
                    U16(1) + U8(1) + U16(0xBEEF))},
      {"Request", MakeRequest(0xA1B2C3D4, 23, 10, 2, {0x1111, 0x2222}, 20, 2),
       Frame(4, U32(0xA1B2C3D4) + U8(23) + U16(10) + U16(2) + U16(20) + U16(2) + U16(2) +
                    U16(0x1111) + U16(0x2222))},
      {"Reply", Reply{9, 0, {0xFFFF, 0}}, Frame(5, U32(9) + U8(0) + U16(2) + U16(0xFFFF) + U16(0))},
      {"Reply exception", Reply{9, 0x0B, {}}, Frame(5, U32(9) + U8(0x0B) + U16(0))},
      {"Sample", Sample{3, "Temp", "{\"value\":1}"},
       Frame(6, U32(3) + Text("Temp") + Blob("{\"value\":1}"))},
      {"Set", Set{4, "Valve", "1"}, Frame(7, U32(4) + Text("Valve") + Blob("1"))},
      {"SetResult", SetResult{4, "Valve", "done"}, Frame(8, U32(4) + Text("Valve") + Blob("done"))},
      {"MetricsAsk", MetricsAsk{0x01020304}, Frame(9, U32(0x01020304))},
      {"Metrics", Metrics{5, "a 1\n"}, Frame(10, U32(5) + Blob("a 1\n"))},
  };
}

TEST(SiteProtocolLayout, EachMessageIsTheBytesThePageSays) {
  for (const Layout &layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    EXPECT_EQ(Hex(Encode(layout.message)), Hex(layout.bytes));
    // The reader gets the bytes written by hand, not Encode's output, so reading is checked by
    // itself even when encoding has gone wrong.
    const Read read = ReadIn(layout.bytes);
    EXPECT_EQ(read.error, "");
    // This has to be an ASSERT because the next line takes messages[0]. It also ends the test, so
    // the rows after a failing one are not tried.
    ASSERT_EQ(read.messages.size(), 1u);
    EXPECT_EQ(read.messages[0], layout.message);
  }
}

// An encoder that cleared or overwrote its output would lose "kept" or the first frame. The other
// half of this rule, that a refused message leaves the buffer as it was, is checked with the
// encoder's refusals further down.
TEST(SiteProtocolLayout, FramesAreAppendedToWhatTheBufferHolds) {
  std::string out = "kept";
  std::string why;
  ASSERT_TRUE(AppendFrame(MetricsAsk{1}, out, why));
  ASSERT_TRUE(AppendFrame(MetricsAsk{2}, out, why));
  EXPECT_EQ(Hex(out), Hex("kept" + Frame(9, U32(1)) + Frame(9, U32(2))));
}

// ---- Round trips with the edge values.

// A Metrics whose frame is exactly length bytes long (type and body).
Metrics MetricsOfFrame(std::size_t length) {
  // The frame spends 1 byte on the type, 4 on the id and 4 on the blob's length, and the rest is
  // text: a length of 4194304 leaves 4194295 letters. A length below 9 would wrap around, as the
  // arithmetic is unsigned.
  return Metrics{kMaxU32, std::string(length - 1 - 4 - 4, 'm')};
}

std::vector<std::uint16_t> Values(std::size_t n, std::uint16_t value) {
  // The parentheses matter: they ask for n copies of value, while braces would mean a list of two
  // elements.
  return std::vector<std::uint16_t>(n, value);
}

// The message with the largest frame must stay last, because SmallMessages drops it by position.
// Several Requests end exactly on the last address: 65411 + 125, 65413 + 123 and 65415 + 121 each
// come to 65536, one past 65535. A block's count has 16 bits, so holding the whole address space
// takes a block of 65535 values from 0 and a second block for address 65535. The touching blocks
// cover 8 to 9, 10 to 11 and 12.
std::vector<Message> EdgeMessages() {
  std::string allBytes;
  // The counter is an int because a byte would wrap before it reached 256 and the loop would not
  // end. The result is used as a Sample's payload, which takes any byte; a text field would refuse
  // its NUL and its broken UTF-8.
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  // 65535 bytes is the longest text a two-byte length can carry; one byte more is among the
  // encoder's refusals.
  const std::string longName(kMaxU16, 'n');
  return {
      Hello{1, 0, ""},
      Hello{1, 255, "ligne é ✓ 𝄞"},
      Hello{kMaxU16, 1, "another version still decodes"},
      LineState{LineHealth::Up, 0, ""},
      LineState{LineHealth::NotAnswering, kMaxI64, "no reply to 3 requests"},
      LineState{LineHealth::Lost, kMinI64, longName},
      Image{},
      Image{{Block(Table::Coils, 0, {0, 1, 1}), Block(Table::DiscreteInputs, 0, {1}),
             Block(Table::HoldingRegisters, 0, {0, kMaxU16, 2}),
             Block(Table::InputRegisters, kMaxU16, {kMaxU16}, true)}},
      // Blocks that touch without overlapping, out of order.
      Image{{Block(Table::HoldingRegisters, 10, {1, 2}), Block(Table::HoldingRegisters, 8, {3, 4}),
             Block(Table::HoldingRegisters, 12, {5})}},
      // A table's whole address space in one block.
      Image{{Block(Table::HoldingRegisters, 0, Values(kMaxU16, 7)),
             Block(Table::HoldingRegisters, kMaxU16, {8})}},
      MakeRequest(0, 1, 0, 2000),
      MakeRequest(kMaxU32, 2, 65535, 1),
      MakeRequest(1, 3, 65411, 125),
      MakeRequest(2, 4, 0, 1),
      MakeRequest(3, 5, kMaxU16, 1, {1}),
      MakeRequest(4, 6, 0, 1, {kMaxU16}),
      MakeRequest(5, 15, 0, 1968, Values(1968, 1)),
      MakeRequest(6, 16, 65413, 123, Values(123, 0xABCD)),
      MakeRequest(7, 23, 0, 125, Values(121, 3), 65415, 121),
      Reply{0, 0, {}},
      Reply{kMaxU32, 0, Values(kMaxU16, 0x5A5A)},
      Reply{1, 0xFF, {}},
      Sample{0, "", ""},
      Sample{kMaxU32, longName, allBytes},
      // The edges of well-formed UTF-8: U+007F, U+0080, U+0800, U+D7FF, U+E000, U+FFFF,
      // U+10000, U+10FFFF.
      Sample{1,
             "\x7F\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F"
             "\xBF\xBF",
             ""},
      Set{0, "", ""},
      Set{kMaxU32, "a/b", std::string("\0\0", 2)},
      SetResult{0, "", ""},
      SetResult{kMaxU32, "x", "failed: why"},
      MetricsAsk{0},
      MetricsAsk{kMaxU32},
      Metrics{0, ""},
      MetricsOfFrame(kMaxFrameLength),
  };
}

TEST(SiteProtocolRoundTrip, EveryMessageWithItsEdgeValuesComesBackTheSame) {
  for (const Message &message : EdgeMessages()) {
    SCOPED_TRACE(TypeName(TypeOf(message)));
    const std::string frame = Encode(message);
    const Read read = ReadIn(frame);
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.messages.size(), 1u);
    EXPECT_TRUE(read.messages[0] == message);
  }
}

TEST(SiteProtocolRoundTrip, TheLargestFrameIsFourMebibytes) {
  const std::string frame = Encode(MetricsOfFrame(kMaxFrameLength));
  // The limit covers the type and the body. The length field comes on top, which makes 4194308
  // bytes in all.
  EXPECT_EQ(frame.size(), kLengthBytes + 4 * 1024 * 1024);
  // 00400000 is 4194304 in big-endian hex, and 0a is type 10, a Metrics.
  EXPECT_EQ(Hex(frame.substr(0, 5)), "004000000a");
}

// ---- Bytes as they come.

std::string Stream(const std::vector<Message> &messages) {
  std::string out;
  // Nothing separates the frames, so a reader finds the next one by the length of the one before.
  for (const Message &message : messages) out += Encode(message);
  return out;
}

// Every message but the 4 MiB one, which the splits test alone.
std::vector<Message> SmallMessages() {
  std::vector<Message> messages = EdgeMessages();
  // This relies on the largest message being the last in EdgeMessages. A row added after it there
  // would be dropped instead, and the 4 MiB frame would be fed a byte at a time.
  messages.pop_back();
  return messages;
}

TEST(SiteProtocolSplits, MessagesComeWholeAndInOrderHoweverTheBytesAreCut) {
  const std::vector<Message> messages = SmallMessages();
  const std::string stream = Stream(messages);
  // Pieces of 1 to 3 cut inside the first length, 4 ends right after it and 5 takes in the type
  // too. The large pieces bring many frames in one Feed, so Next has to be called until it gives
  // nothing.
  const std::vector<std::vector<std::size_t>> splits = {
      {0}, {1}, {2}, {3}, {4}, {5}, {7, 1, 13}, {4095, 3}, {65537}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  for (const auto &split : splits) {
    SCOPED_TRACE(::testing::PrintToString(split));
    const Read read = ReadIn(stream, split);
    EXPECT_EQ(read.error, "");
    EXPECT_TRUE(read.messages == messages);
  }
  // The C++ standard fixes the sequence mt19937 gives for a seed, so the splits are the same on
  // each run and a failure can be repeated.
  std::mt19937 random(29);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> split;
    // Sizes run from 1 to 300. A 0 must not get in, since ReadIn would take it as the whole rest
    // of the stream and the cutting would stop there.
    for (int i = 0; i < 50; ++i) split.push_back(1 + random() % 300);
    const Read read = ReadIn(stream, split);
    EXPECT_EQ(read.error, "");
    EXPECT_TRUE(read.messages == messages);
  }
}

TEST(SiteProtocolSplits, TheLargestFrameComesInPiecesAmongSmallOnes) {
  // The small frames on either side show that the reader keeps its place around the large one.
  // With pieces of 10, the first piece holds the whole nine-byte MetricsAsk and the first byte of
  // the large frame's length.
  const std::vector<Message> messages = {MetricsAsk{1}, MetricsOfFrame(kMaxFrameLength),
                                         MetricsAsk{2}};
  const std::string stream = Stream(messages);
  for (const std::vector<std::size_t> &split :
       std::vector<std::vector<std::size_t>>{{0}, {10}, {65536 + 3}, {1000003, 1}}) {
    const Read read = ReadIn(stream, split);
    EXPECT_EQ(read.error, "");
    EXPECT_TRUE(read.messages == messages);
  }
}

TEST(SiteProtocolSplits, AFrameComesOutOnlyOnceItsLastByteIsIn) {
  const std::string frame = Encode(Sample{1, "t", "p"});
  FrameReader reader;
  // The loop stops one byte short of the end, and Next is asked after each byte, so a reader that
  // gives out a message early is caught at the exact byte.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    reader.Feed(&frame[i], 1);
    ASSERT_FALSE(reader.Next().has_value()) << "after byte " << i;
  }
  reader.Feed(&frame.back(), 1);
  EXPECT_TRUE(reader.Next().has_value());
  // One frame gives one message: the reader must not hand out the same one again.
  EXPECT_FALSE(reader.Next().has_value());
  EXPECT_EQ(reader.Error(), "");
}

// ---- Broken frames.

struct Broken {
  // Compared in full with the reader's error, so a change of wording in the reader needs the same
  // change in these rows.
  const char *error;
  std::string bytes;
};

// A block of an image: table, first, count, status, values.
std::string BlockBytes(unsigned table, unsigned first, unsigned count, unsigned status,
                       const std::vector<unsigned> &values) {
  // The count is written as given and not taken from values, so a block can claim more or fewer
  // values than it carries: a count of 2 with one value is how an image is cut short.
  std::string out = U8(table) + U16(first) + U16(count) + U8(status);
  for (unsigned v : values) out += U16(v);
  return out;
}

// A Request's body: id, function, address, count, write address, write count, values.
std::string RequestBytes(unsigned function, unsigned address, unsigned count,
                         const std::vector<unsigned> &values, unsigned writeAddress = 0,
                         unsigned writeCount = 0) {
  // The last count is the true number of values, so a mismatch in these rows is with what the
  // function asks for: function 15 of count 3 carrying two values. The fixed fields take 15 bytes.
  // With two values the body is 19, and cutting it to 18 breaks the second value in half.
  std::string out = U32(1) + U8(function) + U16(address) + U16(count) + U16(writeAddress) +
                    U16(writeCount) + U16(static_cast<unsigned>(values.size()));
  for (unsigned v : values) out += U16(v);
  return out;
}

// Some rows break more than one rule, and the text shows which is told first: function 15 of count
// 1969 also lacks its values, but the count is what the error names. For overlapping blocks the
// address named is where the overlap begins, whatever their order: a block at 3 followed by one
// covering 0 to 9 gives address 3.
std::vector<Broken> BrokenFrames() {
  // A LineState without its text, used both cut short and with bytes added. Its state is 1 because
  // state 0 with a since of 5 is an error of its own.
  const std::string lineState = U8(1) + U32(0) + U32(5);
  return {
      // Frames.
      {"frame length 0 out of range", U32(0)},
      {"frame length 4194305 out of range", U32(kMaxFrameLength + 1)},
      {"frame length 4294967295 out of range", U32(kMaxU32)},
      {"unknown message type 0", Frame(0, "")},
      {"unknown message type 11", Frame(11, U32(0))},
      {"unknown message type 42", Frame(42, "")},
      {"unknown message type 255", Frame(255, "")},
      // Fields cut short, of every kind.
      {"a Hello cut short", Frame(1, "")},
      {"a Hello cut short", Frame(1, U16(1) + U8(1) + U8(0))},
      {"a Hello cut short", Frame(1, U16(1) + U8(1) + U16(3) + "ab")},
      {"a LineState cut short", Frame(2, U8(0) + U32(0) + U16(0))},
      {"a LineState cut short", Frame(2, lineState)},
      {"an Image cut short", Frame(3, U8(0))},
      {"an Image cut short", Frame(3, U16(1) + BlockBytes(2, 0, 2, 0, {1}))},
      {"an Image cut short", Frame(3, U16(2) + BlockBytes(2, 0, 1, 0, {1}))},
      {"an Image cut short", Frame(3, U16(kMaxU16) + BlockBytes(2, 0, 1, 0, {1}))},
      {"an Image cut short", Frame(3, U16(1) + BlockBytes(2, 0, kMaxU16, 0, {1, 2}))},
      {"a Request cut short", Frame(4, U32(1) + U8(3) + U16(0) + U16(1) + U16(0) + U16(0))},
      {"a Request cut short", Frame(4, RequestBytes(16, 0, 2, {1, 2}).substr(0, 18))},
      {"a Reply cut short", Frame(5, U32(1) + U8(0) + U16(1))},
      {"a Reply cut short", Frame(5, U16(1))},
      {"a Sample cut short", Frame(6, U32(1) + Text("t") + U32(2) + "x")},
      {"a Sample cut short", Frame(6, U32(1) + Text("t") + U32(kMaxU32))},
      {"a Sample cut short", Frame(6, U32(1) + U16(kMaxU16))},
      {"a Set cut short", Frame(7, U32(1) + Text("t"))},
      {"a SetResult cut short", Frame(8, U32(1) + Text("t") + U16(0))},
      {"a MetricsAsk cut short", Frame(9, U16(1))},
      {"a Metrics cut short", Frame(10, U32(1) + U32(1))},
      // Bytes left over, after every kind of message.
      {"bytes left over in a Hello", Frame(1, U16(1) + U8(1) + Text("a") + U8(0))},
      {"bytes left over in a LineState", Frame(2, lineState + Text("") + "x")},
      {"bytes left over in an Image", Frame(3, U16(0) + U8(0))},
      {"bytes left over in an Image", Frame(3, U16(1) + BlockBytes(2, 0, 1, 0, {1, 2}))},
      {"bytes left over in a Request", Frame(4, RequestBytes(3, 0, 1, {}) + U8(0))},
      {"bytes left over in a Reply", Frame(5, U32(1) + U8(0) + U16(0) + U16(0))},
      {"bytes left over in a Sample", Frame(6, U32(1) + Text("t") + Blob("p") + "p")},
      {"bytes left over in a Set", Frame(7, U32(1) + Text("t") + Blob("") + U8(0))},
      {"bytes left over in a SetResult", Frame(8, U32(1) + Text("t") + Blob("") + U8(0))},
      {"bytes left over in a MetricsAsk", Frame(9, U32(1) + U8(0))},
      {"bytes left over in a Metrics", Frame(10, U32(1) + Blob("") + U8(0))},
      // Texts: UTF-8 and no NUL.
      {"invalid UTF-8 in a line name", Frame(1, U16(1) + U8(1) + Text("\xC0\x80"))},
      {"invalid UTF-8 in a line name", Frame(1, U16(1) + U8(1) + Text("a\xE2\x82"))},
      {"invalid UTF-8 in a reason", Frame(2, U8(1) + U32(0) + U32(5) + Text("\xED\xA0\x80"))},
      {"invalid UTF-8 in a tag name", Frame(6, U32(1) + Text("\xF4\x90\x80\x80") + Blob(""))},
      {"invalid UTF-8 in a tag name", Frame(7, U32(1) + Text("\x80") + Blob(""))},
      {"invalid UTF-8 in a tag name", Frame(8, U32(1) + Text("\xF5\x80\x80\x80") + Blob(""))},
      {"invalid UTF-8 in a tag name", Frame(6, U32(1) + Text("\xE0\x9F\xBF") + Blob(""))},
      {"invalid UTF-8 in a tag name", Frame(6, U32(1) + Text("\xF0\x8F\xBF\xBF") + Blob(""))},
      {"invalid UTF-8 in a tag name", Frame(6, U32(1) + Text("\xFF") + Blob(""))},
      {"a NUL in a tag name", Frame(6, U32(1) + Text(std::string("a\0b", 3)) + Blob(""))},
      {"a NUL in a line name", Frame(1, U16(1) + U8(1) + Text(std::string(1, '\0')))},
      // LineState.
      {"a line state of 3", Frame(2, U8(3) + U32(0) + U32(5) + Text(""))},
      {"a LineState up since 5 (0 while up)", Frame(2, U8(0) + U32(0) + U32(5) + Text(""))},
      // Image.
      {"an image table of 4", Frame(3, U16(1) + BlockBytes(4, 0, 1, 0, {0}))},
      {"an image block of count 0", Frame(3, U16(1) + BlockBytes(2, 0, 0, 0, {}))},
      {"an image block status of 2", Frame(3, U16(1) + BlockBytes(2, 0, 1, 2, {0}))},
      {"a bit value of 2", Frame(3, U16(1) + BlockBytes(0, 0, 2, 0, {1, 2}))},
      {"a bit value of 65535", Frame(3, U16(1) + BlockBytes(1, 0, 1, 1, {0xFFFF}))},
      {"an image block past address 65535", Frame(3, U16(1) + BlockBytes(3, 65535, 2, 0, {1, 2}))},
      {"overlapping image blocks of table 2 at address 11",
       Frame(3, U16(2) + BlockBytes(2, 10, 2, 0, {1, 2}) + BlockBytes(2, 11, 1, 0, {3}))},
      {"overlapping image blocks of table 0 at address 5",
       Frame(3, U16(3) + BlockBytes(0, 9, 1, 0, {0}) + BlockBytes(0, 5, 1, 0, {1}) +
                    BlockBytes(0, 5, 1, 0, {1}))},
      {"overlapping image blocks of table 3 at address 3",
       Frame(3, U16(2) + BlockBytes(3, 3, 1, 0, {0}) +
                    BlockBytes(3, 0, 10, 0, std::vector<unsigned>(10, 0)))},
      // Request: the functions the gateway serves, laid out as its server parses them.
      {"a Request of function 7, which the gateway does not serve",
       Frame(4, RequestBytes(7, 0, 1, {}))},
      {"a Request of function 22, which the gateway does not serve",
       Frame(4, RequestBytes(22, 0, 1, {}))},
      {"a Request of function 3 of count 0", Frame(4, RequestBytes(3, 0, 0, {}))},
      {"a Request of function 1 of count 2001", Frame(4, RequestBytes(1, 0, 2001, {}))},
      {"a Request of function 4 of count 126", Frame(4, RequestBytes(4, 0, 126, {}))},
      {"a Request of function 3 past address 65535", Frame(4, RequestBytes(3, 65535, 2, {}))},
      {"a Request of function 3 with a second range", Frame(4, RequestBytes(3, 0, 1, {}, 5, 0))},
      {"a Request of function 16 with a second range", Frame(4, RequestBytes(16, 0, 1, {1}, 0, 1))},
      {"a Request of function 3 with 1 values, not 0", Frame(4, RequestBytes(3, 0, 1, {9}))},
      {"a Request of function 6 of count 2", Frame(4, RequestBytes(6, 0, 2, {1}))},
      {"a Request of function 6 with 0 values, not 1", Frame(4, RequestBytes(6, 0, 1, {}))},
      {"a bit value of 2", Frame(4, RequestBytes(5, 0, 1, {2}))},
      {"a Request of function 15 of count 1969", Frame(4, RequestBytes(15, 0, 1969, {}))},
      {"a Request of function 15 with 2 values, not 3", Frame(4, RequestBytes(15, 0, 3, {1, 0}))},
      {"a bit value of 256", Frame(4, RequestBytes(15, 0, 2, {1, 256}))},
      {"a Request of function 16 of count 124", Frame(4, RequestBytes(16, 0, 124, {}))},
      {"a Request of function 16 past address 65535", Frame(4, RequestBytes(16, 65535, 2, {1, 2}))},
      {"a Request of function 23 of write count 0", Frame(4, RequestBytes(23, 0, 1, {}, 0, 0))},
      {"a Request of function 23 of write count 122", Frame(4, RequestBytes(23, 0, 1, {}, 0, 122))},
      {"a Request of function 23 writing past address 65535",
       Frame(4, RequestBytes(23, 0, 1, {1, 2}, 65535, 2))},
      {"a Request of function 23 with 1 values, not 2",
       Frame(4, RequestBytes(23, 0, 1, {1}, 0, 2))},
      // Reply.
      {"an exception Reply with values", Frame(5, U32(1) + U8(2) + U16(1) + U16(0))},
  };
}

TEST(SiteProtocolBroken, EachBrokenFrameEndsTheChannelSayingWhy) {
  for (const Broken &broken : BrokenFrames()) {
    SCOPED_TRACE(broken.error);
    // The error must not depend on how the bytes are cut, so each row is read whole, byte by byte
    // and in threes.
    for (const std::vector<std::size_t> &split :
         std::vector<std::vector<std::size_t>>{{0}, {1}, {3}}) {
      const Read read = ReadIn(broken.bytes, split);
      EXPECT_EQ(read.error, broken.error);
      EXPECT_TRUE(read.messages.empty());
    }
  }
}

TEST(SiteProtocolBroken, MessagesBeforeTheBreakComeOutAndNoneAfterIt) {
  const std::string good = Encode(MetricsAsk{1});
  for (const Broken &broken : BrokenFrames()) {
    SCOPED_TRACE(broken.error);
    FrameReader reader;
    // The good frame behind the broken one must not come out: the reader does not look for a new
    // start after a break.
    const std::string stream = good + broken.bytes + good;
    reader.Feed(stream.data(), stream.size());
    // The error waits until the message before it has been taken.
    EXPECT_EQ(reader.Error(), "");
    auto first = reader.Next();
    // The optional is dereferenced on the next line, so the test has to stop here if it is empty.
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, Message(MetricsAsk{1}));
    EXPECT_FALSE(reader.Next().has_value());
    EXPECT_EQ(reader.Error(), broken.error);
    // Feeding after the break is allowed but changes nothing: no message comes, and the first
    // error stays.
    reader.Feed(good.data(), good.size());
    EXPECT_FALSE(reader.Next().has_value());
    EXPECT_EQ(reader.Error(), broken.error);
  }
}

TEST(SiteProtocolBroken, AFrameLengthIsJudgedOnceItsFourBytesAreIn) {
  FrameReader reader;
  // The bytes are 00 40 00 01. The first three are the same as in the largest length allowed, 00
  // 40 00 00, so the fourth decides.
  const std::string head = U32(kMaxFrameLength + 1);
  reader.Feed(head.data(), 3);
  EXPECT_EQ(reader.Error(), "");
  reader.Feed(head.data() + 3, 1);
  // No call to Next is needed here, as no message is waiting ahead of the error.
  EXPECT_EQ(reader.Error(), "frame length 4194305 out of range");
}

// ---- What the encoder refuses: what the other end would refuse, said as it would say it.

TEST(SiteProtocolEncoder, RefusesWhatTheOtherEndWouldAndLeavesTheBufferAlone) {
  // The last Sample is one byte too long: type, id and the two lengths take 11 bytes, and 4194294
  // of payload make 4194305. The Sample before it would come to 4194316, yet the same 4194305 is
  // expected, so the number told is not always the full length. The holding register block starts
  // at 2 and has 65535 values, which would reach address 65536.
  const struct {
    const char *why;
    Message message;
  } refused[] = {
      {"a tag name past 65535 bytes", Sample{1, std::string(65536, 'n'), ""}},
      {"a line name past 65535 bytes", Hello{1, 1, std::string(65536, 'n')}},
      {"invalid UTF-8 in a tag name", Set{1, "\xC3", ""}},
      {"a NUL in a reason", LineState{LineHealth::Lost, 1, std::string(1, '\0')}},
      {"a line state of 3", LineState{static_cast<LineHealth>(3), 1, ""}},
      {"a LineState up since -1 (0 while up)", LineState{LineHealth::Up, -1, ""}},
      {"an image table of 9", Image{{Block(static_cast<Table>(9), 0, {1})}}},
      {"an image block of count 0", Image{{Block(Table::Coils, 0, {})}}},
      {"a bit value of 3", Image{{Block(Table::DiscreteInputs, 0, {1, 3})}}},
      {"an image block past address 65535",
       Image{{Block(Table::HoldingRegisters, 2, Values(65535, 0))}}},
      {"overlapping image blocks of table 1 at address 0",
       Image{{Block(Table::DiscreteInputs, 0, {1}), Block(Table::DiscreteInputs, 0, {1})}}},
      {"a Request of function 8, which the gateway does not serve", MakeRequest(1, 8, 0, 1)},
      {"a Request of function 16 with 1 values, not 2", MakeRequest(1, 16, 0, 2, {1})},
      {"an exception Reply with values", Reply{1, 4, {1}}},
      {"more than 65535 values", Reply{1, 0, Values(65536, 0)}},
      {"frame length 4194305 out of range", MetricsOfFrame(kMaxFrameLength + 1)},
      {"frame length 4194305 out of range", Sample{1, "", std::string(kMaxFrameLength + 1, 'p')}},
      {"frame length 4194305 out of range", Sample{1, "", std::string(kMaxFrameLength - 10, 'p')}},
  };
  for (const auto &[why, message] : refused) {
    SCOPED_TRACE(why);
    std::string out = "kept";
    std::string said;
    EXPECT_FALSE(AppendFrame(message, out, said));
    EXPECT_EQ(said, why);
    // EXPECT_EQ would print the whole buffer on a failure, which could be megabytes, so the size
    // is given instead.
    EXPECT_TRUE(out == "kept") << out.size() << " bytes";
  }
}

TEST(SiteProtocolEncoder, RefusesAnImageOfMoreBlocksThanItsCountCarries) {
  // Two tables of 32768 blocks make 65536, one more than a two-byte count can carry. Each block
  // has one value at its own address, so no overlap is there to be refused first.
  Image image;
  for (int table = 0; table < 2; ++table) {
    for (std::uint32_t first = 0; first < 0x8000; ++first)
      image.blocks.push_back(
          Block(static_cast<Table>(table), static_cast<std::uint16_t>(first), {0}));
  }
  std::string out, why;
  EXPECT_FALSE(AppendFrame(image, out, why));
  EXPECT_EQ(why, "more than 65535 image blocks");
  EXPECT_TRUE(out.empty());
  // With 65535 blocks the count just fits. At 8 bytes a block the frame is about half a mebibyte,
  // so the frame limit does not come into it.
  image.blocks.pop_back();
  EXPECT_TRUE(AppendFrame(image, out, why)) << why;
  const Read read = ReadIn(out);
  ASSERT_EQ(read.messages.size(), 1u);
  EXPECT_TRUE(read.messages[0] == Message(image));
}

// ---- The channel's rule of order.

const Message kHello = Hello{1, 3, "line-3"};

TEST(SiteProtocolChannel, TheSupervisorTakesHelloFirstThenTheWorkersMessages) {
  // The unit id and the line name given here are what Hello must repeat. See returns an empty
  // string for a message that keeps the rule and the reason for one that breaks it.
  ChannelCheck check = ChannelCheck::AtSupervisor(3, "line-3");
  EXPECT_EQ(check.See(kHello), "");
  // Messages with default contents are enough, as the check after Hello goes by type here. These
  // six and Hello are the types a worker sends.
  for (const Message &message :
       std::vector<Message>{LineState{}, Image{}, Reply{}, Sample{}, SetResult{}, Metrics{}}) {
    EXPECT_EQ(check.See(message), "") << TypeName(TypeOf(message));
  }
}

TEST(SiteProtocolChannel, WhatBreaksTheRuleAtTheSupervisor) {
  // The MetricsAsk row has no Hello in front, yet the error speaks of who sends it: a message
  // going the wrong way is told as such before a missing Hello is.
  const struct {
    const char *why;
    std::vector<Message> messages;  // the last one breaks it
  } cases[] = {
      {"a LineState before Hello", {LineState{}}},
      {"a Metrics before Hello", {Metrics{}}},
      {"a second Hello", {kHello, Sample{}, kHello}},
      {"Hello of version 2, not 1", {Hello{2, 3, "line-3"}}},
      {"Hello of version 0, not 1", {Hello{0, 3, "line-3"}}},
      {"Hello of unit id 4, not 3", {Hello{1, 4, "line-3"}}},
      {"Hello of line \"line-4\", not \"line-3\"", {Hello{1, 3, "line-4"}}},
      {"Hello of line \"\", not \"line-3\"", {Hello{1, 3, ""}}},
      {"a Request, which the supervisor sends", {kHello, Request{}}},
      {"a Set, which the supervisor sends", {kHello, Set{}}},
      {"a MetricsAsk, which the supervisor sends", {MetricsAsk{}}},
  };
  for (const auto &[why, messages] : cases) {
    SCOPED_TRACE(why);
    ChannelCheck check = ChannelCheck::AtSupervisor(3, "line-3");
    // The messages before the last must pass, or the reason found at the end would belong to an
    // earlier one. Each case has its own check, because a broken one stays broken.
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) ASSERT_EQ(check.See(messages[i]), "");
    EXPECT_EQ(check.See(messages.back()), why);
    // The channel is over: a good message later is refused the same.
    EXPECT_EQ(check.See(Sample{}), why);
  }
}

TEST(SiteProtocolChannel, AWorkerTakesTheSupervisorsMessagesOnly) {
  // A worker's check expects no Hello: the first Request passes straight away, and a Hello is
  // itself a break.
  ChannelCheck check = ChannelCheck::AtWorker();
  for (const Message &message : std::vector<Message>{Request{}, Set{}, MetricsAsk{}, Request{}})
    EXPECT_EQ(check.See(message), "");
  EXPECT_EQ(check.See(kHello), "a Hello, which a worker sends");
  EXPECT_EQ(check.See(Set{}), "a Hello, which a worker sends");
  // The first check keeps repeating its Hello error, so a second kind of break needs a new one.
  ChannelCheck other = ChannelCheck::AtWorker();
  EXPECT_EQ(other.See(Reply{}), "a Reply, which a worker sends");
}

}  // namespace
}  // namespace vantrel::gateway::site
