// One controller's ten register areas, zero-filled: the single-station image, and the image of
// each station in the multi-station form.
#ifndef VANTREL_IMAGE_AREA_BANK_H
#define VANTREL_IMAGE_AREA_BANK_H

#include <QtCore/QByteArray>

#include <array>
#include <cstdint>
#include <span>

#include "protocol/area.h"

namespace vantrel {

// Word-organised areas (bit and word areas) share one array of 16-bit words, contact areas one
// array of bytes; each area is a slice of its array, in table order.
namespace bank_layout {

constexpr bool IsContacts(const AreaInfo &info) {
  return info.kind == AreaKind::Contact;
}

constexpr int Offset(Area area) {
  int offset = 0;
  for (const AreaInfo &info : kAreas) {
    if (info.area == area) break;
    if (IsContacts(info) == IsContacts(Info(area))) offset += info.elements;
  }
  return offset;
}

constexpr int Total(bool contacts) {
  int total = 0;
  for (const AreaInfo &info : kAreas) {
    if (IsContacts(info) == contacts) total += info.elements;
  }
  return total;
}

}  // namespace bank_layout

class AreaBank {
 public:
  // Applies a value array from address first (the area's own units: bit, contact or word).
  void Write(Area area, std::int64_t first, const QByteArray &values, std::int64_t count);
  // Stores count values at positions 0 .. of out (0 for elements outside the area).
  void Read(Area area, std::int64_t first, std::int64_t count, QByteArray &out) const;

  // Raw storage, for decoding read replies: the 16-bit words of a bit or word area, or the
  // contact bytes of T and C.
  std::span<std::uint16_t> Words(Area area);
  std::span<const std::uint16_t> Words(Area area) const;
  std::span<std::uint8_t> Contacts(Area area);
  std::span<const std::uint8_t> Contacts(Area area) const;

 private:
  std::array<std::uint16_t, bank_layout::Total(false)> words_{};
  std::array<std::uint8_t, bank_layout::Total(true)> contacts_{};
};

}  // namespace vantrel

#endif  // VANTREL_IMAGE_AREA_BANK_H
