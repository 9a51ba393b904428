#include "decode/read_reply.h"

#include <cstdint>
#include <span>

#include "protocol/area.h"

namespace vantrel {

namespace {

int Byte(const char *p) {
  return DigitValue(p[0]) * 16 + DigitValue(p[1]);
}

// Stores groups of width characters from frame.dataPos into area from element first:
// element first + j takes group j while the group lies inside the reply and the element
// inside the area.
template <typename Element, typename Value>
void DecodeBlock(const QByteArray &reply, const ComFrame &frame, std::span<Element> area,
                 std::int64_t first, int width, Value value) {
  const std::int64_t groups = frame.dataLen / width;
  const std::int64_t size = static_cast<std::int64_t>(area.size());
  const char *chars = reply.constData();
  for (std::int64_t j = 0; j < groups; ++j) {
    const std::int64_t p = std::int64_t{frame.dataPos} + width * j;
    const std::int64_t element = first + j;
    if (element >= size || p + width > reply.size()) break;
    if (p < 0 || element < 0) continue;
    area[static_cast<std::size_t>(element)] = static_cast<Element>(value(chars + p));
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
