/*
 * Cuts the areas out of the bank's two shared arrays and routes value-array reads and writes by
 * the kind of area. Write and Read choose the slice and the bit or word routine; limiting the
 * request to the area is left to that routine.
 */
#include "image/area_bank.h"

#include "image/value_array.h"

namespace vantrel {

// Only for bit and word areas: Offset counts within the area's own array, so a contact area's
// offset means nothing in words_.
std::span<std::uint16_t> AreaBank::Words(Area area) {
  return std::span<std::uint16_t>(words_).subspan(bank_layout::Offset(area), Info(area).elements);
}

std::span<const std::uint16_t> AreaBank::Words(Area area) const {
  return std::span<const std::uint16_t>(words_).subspan(bank_layout::Offset(area),
                                                        Info(area).elements);
}

std::span<std::uint8_t> AreaBank::Contacts(Area area) {
  return std::span<std::uint8_t>(contacts_).subspan(bank_layout::Offset(area), Info(area).elements);
}

std::span<const std::uint8_t> AreaBank::Contacts(Area area) const {
  return std::span<const std::uint8_t>(contacts_).subspan(bank_layout::Offset(area),
                                                          Info(area).elements);
}

// The unit of first follows the kind: 20 is bit 4 of byte 2 in a contact area, bit 4 of word 1 in
// a bit area, and word 20 in a word area.
void AreaBank::Write(Area area, std::int64_t first, const QByteArray &values, std::int64_t count) {
  switch (Info(area).kind) {
    case AreaKind::Contact:
      WriteBits(Contacts(area), first, values, count);
      break;
    case AreaKind::Bit:
      WriteBits(Words(area), first, values, count);
      break;
    case AreaKind::Word:
      WriteWords(Words(area), first, values, count);
      break;
  }
}

void AreaBank::Read(Area area, std::int64_t first, std::int64_t count, QByteArray &out) const {
  switch (Info(area).kind) {
    case AreaKind::Contact:
      ReadBits(Contacts(area), first, count, out);
      break;
    case AreaKind::Bit:
      ReadBits(Words(area), first, count, out);
      break;
    case AreaKind::Word:
      ReadWords(Words(area), first, count, out);
      break;
  }
}

}  // namespace vantrel
