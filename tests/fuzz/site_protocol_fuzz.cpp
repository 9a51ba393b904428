// The site's local protocol (tools/gateway/site) from any bytes. The first byte picks the run:
//
// - below 0x80, the rest is a channel's stream, fed to one reader whole and to another in
//   pieces whose sizes the byte seeds. Promises: both give the same messages and the same
//   error; each message encodes again, and the frames it makes are the stream's very bytes, up
//   to where the error's frame or an unfinished frame begins; after an error the reader takes
//   nothing more; the channel's check, once broken, stays broken for the same reason.
// - from 0x80, the rest makes a message field by field. Promise: the encoder either refuses it
//   (leaving the buffer as it was, saying why) or makes a frame that the reader gives back as
//   the same message, so that one end never sends what the other refuses.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "gateway/site/channel_check.h"
#include "gateway/site/frame_encoder.h"
#include "gateway/site/frame_reader.h"
#include "gateway/site/site_message.h"

namespace {

using namespace vantrel::gateway;
using namespace vantrel::gateway::site;

struct Read {
  std::vector<Message> messages;
  std::string error;
};

Read Drain(FrameReader &reader, Read read) {
  while (std::optional<Message> message = reader.Next()) read.messages.push_back(*message);
  read.error = reader.Error();
  return read;
}

void Check(ChannelCheck check, const std::vector<Message> &messages) {
  std::string broken;
  for (const Message &message : messages) {
    const std::string why = check.See(message);
    if (!broken.empty()) FUZZ_REQUIRE(why == broken);
    broken = why;
  }
}

void Stream(std::uint8_t seed, const std::uint8_t *data, std::size_t size) {
  FrameReader whole;
  whole.Feed(data, size);
  const Read once = Drain(whole, {});

  FrameReader pieces;
  Read split;
  std::minstd_rand random(seed + 1u);
  const unsigned most = (seed & 1) != 0 ? 8 : 300;
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min<std::size_t>(1 + random() % most, size - at);
    pieces.Feed(data + at, n);
    at += n;
    split = Drain(pieces, std::move(split));
  }
  FUZZ_REQUIRE(split.messages == once.messages);
  FUZZ_REQUIRE(split.error == once.error);

  std::string again, why;
  for (const Message &message : once.messages) FUZZ_REQUIRE(AppendFrame(message, again, why));
  FUZZ_REQUIRE(again.size() <= size);
  FUZZ_REQUIRE(again.compare(0, again.size(), reinterpret_cast<const char *>(data), again.size()) ==
               0);
  if (once.error.empty()) {
    // What is left is the beginning of a frame the reader still waits for: its length's field,
    // or less of it than the length says.
    const std::size_t left = size - again.size();
    if (left >= kLengthBytes) {
      const std::uint8_t *head = data + again.size();
      const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                   (std::uint32_t{head[2]} << 8) | head[3];
      FUZZ_REQUIRE(length >= 1 && length <= kMaxFrameLength);
      FUZZ_REQUIRE(left - kLengthBytes < length);
    }
  } else {
    // The channel is over.
    whole.Feed(again.data(), again.size());
    FUZZ_REQUIRE(!whole.Next().has_value());
    FUZZ_REQUIRE(whole.Error() == once.error);
  }

  Check(ChannelCheck::AtSupervisor(1, "line"), once.messages);
  Check(ChannelCheck::AtWorker(), once.messages);
}

// A value of a field, the edges and the bits 0 and 1 more often than by chance.
std::uint16_t Word(vantrel::fuzz::FuzzInput &in) {
  switch (in.U8() % 4) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 0xFFFF;
    default:
      return static_cast<std::uint16_t>(in.U32());
  }
}

std::vector<std::uint16_t> Words(vantrel::fuzz::FuzzInput &in, int most) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(in.Int(0, most)));
  for (std::uint16_t &v : out) v = Word(in);
  return out;
}

std::string Chars(vantrel::fuzz::FuzzInput &in, int most) {
  return in.Bytes(most).toStdString();
}

Message Made(vantrel::fuzz::FuzzInput &in) {
  switch (in.Int(1, kLastType)) {
    case 1:
      return Hello{Word(in), in.U8(), Chars(in, 64)};
    case 2: {
      LineState m;
      m.state = static_cast<LineHealth>(in.Int(0, 3));
      m.since = in.Bool() ? 0 : in.AnyInt32() * std::int64_t{in.AnyInt32()};
      m.reason = Chars(in, 64);
      return m;
    }
    case 3: {
      Image m;
      m.blocks.resize(static_cast<std::size_t>(in.Int(0, 8)));
      for (ImageBlock &block : m.blocks) {
        block.table = static_cast<Table>(in.Int(0, 4));
        block.first = Word(in);
        block.failed = in.Bool();
        block.values = Words(in, 16);
      }
      return m;
    }
    case 4: {
      Request m;
      m.id = in.U32();
      m.function = in.U8() % 25;
      m.address = Word(in);
      m.count = Word(in) % 130;
      m.writeAddress = Word(in);
      m.writeCount = Word(in) % 130;
      m.values = Words(in, 130);
      return m;
    }
    case 5:
      return Reply{in.U32(), static_cast<std::uint8_t>(in.Bool() ? 0 : in.U8()), Words(in, 64)};
    case 6:
      return Sample{in.U32(), Chars(in, 64), Chars(in, 256)};
    case 7:
      return Set{in.U32(), Chars(in, 64), Chars(in, 256)};
    case 8:
      return SetResult{in.U32(), Chars(in, 64), Chars(in, 256)};
    case 9:
      return MetricsAsk{in.U32()};
    default:
      return Metrics{in.U32(), Chars(in, 512)};
  }
}

void Made(const std::uint8_t *data, std::size_t size) {
  vantrel::fuzz::FuzzInput in(data, size);
  const Message message = Made(in);
  const std::string before = "kept";
  std::string out = before;
  std::string why;
  if (!AppendFrame(message, out, why)) {
    FUZZ_REQUIRE(!why.empty());
    FUZZ_REQUIRE(out == before);
    return;
  }
  FrameReader reader;
  reader.Feed(out.data() + before.size(), out.size() - before.size());
  const Read read = Drain(reader, {});
  FUZZ_REQUIRE(read.error.empty());
  FUZZ_REQUIRE(read.messages.size() == 1);
  FUZZ_REQUIRE(read.messages[0] == message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] < 0x80)
    Stream(data[0], data + 1, size - 1);
  else
    Made(data + 1, size - 1);
  return 0;
}
