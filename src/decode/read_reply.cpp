#include "decode/read_reply.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "protocol/area.h"

namespace vantrel {

namespace {

// DigitValue of every code, looked up: decoding is the bulk of a polling step.
constexpr std::array<std::uint8_t, 256> kDigits = [] {
  std::array<std::uint8_t, 256> digits{};
  for (int c = 0; c < 256; ++c) {
    digits[static_cast<std::size_t>(c)] =
        static_cast<std::uint8_t>(DigitValue(static_cast<char>(c)));
  }
  return digits;
}();

int Byte(const char *p) {
  return kDigits[static_cast<unsigned char>(p[0])] * 16 + kDigits[static_cast<unsigned char>(p[1])];
}

// Stores groups of width characters from frame.dataPos into area from element first:
// element first + j takes group j while the group lies inside the reply and the element
// inside the area.
template <typename Element, typename Value>
void DecodeBlock(const QByteArray &reply, const ComFrame &frame, std::span<Element> area,
                 std::int64_t first, int width, Value value) {
  const std::int64_t size = static_cast<std::int64_t>(area.size());
  const std::int64_t pos = frame.dataPos;
  // Groups j in [begin, end): inside the data, the reply and the area; all in 64 bits.
  std::int64_t end = frame.dataLen / width;
  end = std::min(end, size - first);
  end = std::min(end, (std::int64_t{reply.size()} - pos) / width);
  std::int64_t begin = std::max<std::int64_t>(0, -first);
  if (pos < 0) begin = std::max(begin, (-pos + width - 1) / width);
  const char *chars = reply.constData();
  for (std::int64_t j = begin; j < end; ++j) {
    area[static_cast<std::size_t>(first + j)] =
        static_cast<Element>(value(chars + pos + width * j));
  }
}

}  // namespace

void DecodeReadReply(const QByteArray &reply, const ComFrame &frame, LocalRegister &image,
                     bool multiStation) {
  const std::optional<Area> area = FindArea(frame.var.area);
  if (!area) return;
  const bool contacts = Info(*area).kind == AreaKind::Contact;
  const int width = contacts ? 2 : 4;
  if (frame.dataLen / width <= 0) return;

  AreaBank &bank = image.BankFor(multiStation, frame.var.station);
  if (contacts) {
    // Floor division, so that no negative address lands on byte 0.
    DecodeBlock(reply, frame, bank.Contacts(*area), std::int64_t{frame.var.addr} >> 3, width,
                [](const char *p) { return Byte(p); });
  } else {
    // A word goes low byte first: "3412" is 0x1234.
    DecodeBlock(reply, frame, bank.Words(*area), frame.var.addr, width,
                [](const char *p) { return Byte(p) | (Byte(p + 2) << 8); });
  }
}

}  // namespace vantrel
