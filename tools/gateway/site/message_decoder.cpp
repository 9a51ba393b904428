/*
 * Turns one frame into a typed message in three stages: the type byte picks an empty alternative
 * of Message, the matching Read fills its fields in wire order, and BrokenRule judges the result.
 * The Read functions check almost nothing themselves: Reader remembers the first read that ran
 * short, and DecodeFrame asks for that once at the end. An Image alone can also refuse in its own
 * words, through its return value and why.
 */
#include "gateway/site/message_decoder.h"

#include <type_traits>
#include <vector>

#include "gateway/site/message_rules.h"

namespace vantrel::gateway::site {

namespace {

// Reads fields off a body; once one is cut short every later read fails too, and the body is
// read no further.
class Reader {
 public:
  Reader(const std::uint8_t *data, std::size_t size) : data_(data), left_(size) {}

  bool Short() const { return short_; }
  void CutShort() { short_ = true; }
  std::size_t Left() const { return left_; }

  std::uint8_t U8() {
    if (!Have(1)) return 0;
    --left_;
    return *data_++;
  }
  std::uint16_t U16() {
    if (!Have(2)) return 0;
    const auto v = static_cast<std::uint16_t>((data_[0] << 8) | data_[1]);
    data_ += 2;
    left_ -= 2;
    return v;
  }
  std::uint32_t U32() {
    // The high half is read in a statement of its own: the operands of | may be evaluated in
    // either order, so two U16 calls in one expression could swap the halves.
    const std::uint32_t high = U16();
    return (high << 16) | U16();
  }
  std::int64_t I64() {
    const std::uint64_t high = U32();
    // Two's complement: C++20 converts modulo 2^64.
    return static_cast<std::int64_t>((high << 32) | U32());
  }
  std::string Chars(std::size_t n) {
    if (!Have(n)) return {};
    std::string out(reinterpret_cast<const char *>(data_), n);
    data_ += n;
    left_ -= n;
    return out;
  }
  std::string Text() { return Chars(U16()); }
  std::string Bytes() { return Chars(U32()); }
  // A u16 count, then that many u16 values.
  std::vector<std::uint16_t> Values() { return Words(U16()); }
  std::vector<std::uint16_t> Words(std::size_t n) {
    std::vector<std::uint16_t> out;
    if (!Have(2 * n)) return out;
    out.resize(n);
    for (std::uint16_t &v : out) v = U16();
    return out;
  }

 private:
  // The failure sticks: after one, even Have(0) says no, so a text whose length was cut short
  // comes back empty and nothing more is read.
  bool Have(std::size_t n) {
    if (short_ || n > left_) short_ = true;
    return !short_;
  }

  const std::uint8_t *data_;
  std::size_t left_;
  bool short_ = false;
};

void Read(Reader &r, Hello &m) {
  m.version = r.U16();
  m.unit = r.U8();
  m.line = r.Text();
}
void Read(Reader &r, LineState &m) {
  // Any byte is taken here; a state out of range is refused later by BrokenRule.
  m.state = static_cast<LineHealth>(r.U8());
  m.since = r.I64();
  m.reason = r.Text();
}
// A status other than 0 or 1 is told from a cut-short block before the rules are asked.
bool Read(Reader &r, Image &m, std::string &why) {
  const std::uint16_t blocks = r.U16();
  // Each block takes 6 bytes at least: a count past that is a body cut short.
  if (std::size_t{blocks} * 6 > r.Left()) {
    // Three blocks need 18 bytes, so with 17 left this stops before the resize; returning true
    // lets DecodeFrame word the refusal as cut short.
    r.CutShort();
    return true;
  }
  m.blocks.resize(blocks);
  for (ImageBlock &block : m.blocks) {
    block.table = static_cast<Table>(r.U8());
    block.first = r.U16();
    const std::uint16_t count = r.U16();
    const std::uint8_t status = r.U8();
    if (!r.Short() && status > 1) {
      why = "an image block status of " + std::to_string(status);
      return false;
    }
    block.failed = status == 1;
    block.values = r.Words(count);
    if (r.Short()) break;
  }
  return true;
}
void Read(Reader &r, Request &m) {
  m.id = r.U32();
  m.function = r.U8();
  m.address = r.U16();
  m.count = r.U16();
  m.writeAddress = r.U16();
  m.writeCount = r.U16();
  m.values = r.Values();
}
void Read(Reader &r, Reply &m) {
  m.id = r.U32();
  m.exception = r.U8();
  m.values = r.Values();
}
void Read(Reader &r, Sample &m) {
  m.tag = r.U32();
  m.name = r.Text();
  m.payload = r.Bytes();
}
void Read(Reader &r, Set &m) {
  m.id = r.U32();
  m.name = r.Text();
  m.payload = r.Bytes();
}
void Read(Reader &r, SetResult &m) {
  m.id = r.U32();
  m.name = r.Text();
  m.payload = r.Bytes();
}
void Read(Reader &r, MetricsAsk &m) {
  m.id = r.U32();
}
void Read(Reader &r, Metrics &m) {
  m.id = r.U32();
  m.text = r.Bytes();
}

// The message of the type'th alternative of Message (type 1 to kLastType).
template <std::size_t I = 0>
Message Make(std::size_t index) {
  if constexpr (I + 1 < std::variant_size_v<Message>) {
    if (index != I) return Make<I + 1>(index);
  }
  return Message(std::in_place_index<I>);
}

}  // namespace

std::optional<Message> DecodeFrame(const std::uint8_t *frame, std::size_t length,
                                   std::string &why) {
  const std::uint8_t type = frame[0];
  if (type < 1 || type > kLastType) {
    why = "unknown message type " + std::to_string(type);
    return std::nullopt;
  }
  Message message = Make(type - 1u);
  Reader r(frame + 1, length - 1);
  bool read = true;
  std::visit(
      [&](auto &m) {
        if constexpr (std::is_same_v<std::decay_t<decltype(m)>, Image>)
          read = Read(r, m, why);
        else
          Read(r, m);
      },
      message);
  if (!read) return std::nullopt;
  // Asked before the leftover bytes, since a failed read consumes nothing: a U32 field with one
  // byte left would otherwise be reported as bytes left over.
  if (r.Short()) {
    why = ANamed(type) + " cut short";
    return std::nullopt;
  }
  if (r.Left() != 0) {
    why = "bytes left over in " + ANamed(type);
    return std::nullopt;
  }
  why = BrokenRule(message);
  if (!why.empty()) return std::nullopt;
  return message;
}

}  // namespace vantrel::gateway::site
