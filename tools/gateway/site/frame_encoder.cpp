/*
 * Turns a message into a frame appended to out: a length, a type byte, then the body's fields,
 * numbers with the high byte first. AppendFrame checks the message's own rules, then writes
 * straight into out through a Writer, which notes a field that does not fit instead of stopping.
 * The length is filled in last, and on failure out is cut back to where it began.
 */
#include "gateway/site/frame_encoder.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "gateway/site/message_rules.h"

namespace vantrel::gateway::site {

namespace {

constexpr std::size_t kMaxU16 = std::numeric_limits<std::uint16_t>::max();

// Appends fields to a frame, and remembers the first that cannot be carried.
class Writer {
 public:
  explicit Writer(std::string &out) : out_(out) {}

  void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v >> 8));
    U8(static_cast<std::uint8_t>(v));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v >> 16));
    U16(static_cast<std::uint16_t>(v));
  }
  void I64(std::int64_t v) {
    // Shifting the unsigned bits keeps the two's complement pattern: -1 goes out as eight 0xFF
    // bytes.
    const auto bits = static_cast<std::uint64_t>(v);
    U32(static_cast<std::uint32_t>(bits >> 32));
    U32(static_cast<std::uint32_t>(bits));
  }
  void Text(const std::string &text, const char *what) {
    // A failed field writes nothing, yet the fields after it are still appended; AppendFrame
    // discards them all.
    if (text.size() > kMaxU16) return Fail(std::string("a ") + what + " past 65535 bytes");
    U16(static_cast<std::uint16_t>(text.size()));
    out_ += text;
  }
  // A bytes field past 4 MiB makes a frame past it, which the length's check says.
  void Bytes(const std::string &bytes) {
    // Checked before the copy, so an oversized field is never appended and the cast below cannot
    // lose bits.
    if (bytes.size() > kMaxFrameLength) return Fail(FrameTooLong(bytes.size()));
    U32(static_cast<std::uint32_t>(bytes.size()));
    out_ += bytes;
  }
  // A u16 count, then the values.
  void Values(const std::vector<std::uint16_t> &values, const char *what) {
    if (values.size() > kMaxU16) return Fail(std::string("more than 65535 ") + what);
    U16(static_cast<std::uint16_t>(values.size()));
    for (std::uint16_t v : values) U16(v);
  }

  void Fail(std::string why) {
    if (why_.empty()) why_ = std::move(why);
  }
  const std::string &Why() const { return why_; }

  static std::string FrameTooLong(std::size_t length) {
    return "frame length " + std::to_string(length) + " out of range";
  }

 private:
  std::string &out_;
  std::string why_;
};

// AppendFrame's visit picks the overload by the message's type; the order of the calls in each is
// the order of the fields in the frame.
void Body(Writer &w, const Hello &m) {
  w.U16(m.version);
  w.U8(m.unit);
  w.Text(m.line, "line name");
}
void Body(Writer &w, const LineState &m) {
  w.U8(static_cast<std::uint8_t>(m.state));
  w.I64(m.since);
  w.Text(m.reason, "reason");
}
void Body(Writer &w, const Image &m) {
  // Counts are checked before their casts, which would wrap: 65536 blocks would be written as 0.
  if (m.blocks.size() > kMaxU16) return w.Fail("more than 65535 image blocks");
  w.U16(static_cast<std::uint16_t>(m.blocks.size()));
  for (const ImageBlock &block : m.blocks) {
    if (block.values.size() > kMaxU16) return w.Fail("an image block past address 65535");
    w.U8(static_cast<std::uint8_t>(block.table));
    w.U16(block.first);
    w.U16(static_cast<std::uint16_t>(block.values.size()));
    // A failed block still carries its count and values, so its layout is the same as any other's.
    w.U8(block.failed ? 1 : 0);
    for (std::uint16_t v : block.values) w.U16(v);
  }
}
void Body(Writer &w, const Request &m) {
  w.U32(m.id);
  w.U8(m.function);
  w.U16(m.address);
  w.U16(m.count);
  w.U16(m.writeAddress);
  w.U16(m.writeCount);
  w.Values(m.values, "values");
}
void Body(Writer &w, const Reply &m) {
  w.U32(m.id);
  w.U8(m.exception);
  w.Values(m.values, "values");
}
void Body(Writer &w, const Sample &m) {
  w.U32(m.tag);
  w.Text(m.name, "tag name");
  w.Bytes(m.payload);
}
void Body(Writer &w, const Set &m) {
  w.U32(m.id);
  w.Text(m.name, "tag name");
  w.Bytes(m.payload);
}
void Body(Writer &w, const SetResult &m) {
  w.U32(m.id);
  w.Text(m.name, "tag name");
  w.Bytes(m.payload);
}
void Body(Writer &w, const MetricsAsk &m) {
  w.U32(m.id);
}
void Body(Writer &w, const Metrics &m) {
  w.U32(m.id);
  w.Bytes(m.text);
}

}  // namespace

bool AppendFrame(const Message &message, std::string &out, std::string &why) {
  // This also empties why, whatever the caller left in it, when no rule is broken.
  why = BrokenRule(message);
  if (!why.empty()) return false;
  const std::size_t start = out.size();
  Writer w(out);
  w.U32(0);  // the length, once it is known
  w.U8(TypeOf(message));
  std::visit([&w](const auto &m) { Body(w, m); }, message);
  // Counts the type byte and the body but not the length field itself: a MetricsAsk is 1 + 4, so
  // 5.
  const std::size_t length = out.size() - start - kLengthBytes;
  // Needed besides the check in Bytes: a payload exactly at the limit passes there, but the type
  // byte and other fields take the frame past it.
  if (w.Why().empty() && length > kMaxFrameLength) w.Fail(Writer::FrameTooLong(length));
  if (!w.Why().empty()) {
    why = w.Why();
    // Frames already in out before this call are left whole.
    out.resize(start);
    return false;
  }
  // Overwrites the placeholder, the most significant byte first: a length of 5 ends as 00 00 00
  // 05.
  for (std::size_t i = 0; i < kLengthBytes; ++i)
    out[start + i] = static_cast<char>((length >> (8 * (kLengthBytes - 1 - i))) & 0xFF);
  return true;
}

}  // namespace vantrel::gateway::site
