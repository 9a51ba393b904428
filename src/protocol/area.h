// The controller's ten register areas: their names, how they are organised, where they start in
// the controller's byte address space, and how large they are.
#ifndef VANTREL_PROTOCOL_AREA_H
#define VANTREL_PROTOCOL_AREA_H

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <array>
#include <cstdint>
#include <optional>

namespace vantrel {

// In the order the cyclic read list is built and kept: contacts, bit areas, word areas.
enum class Area : std::uint8_t { T, C, P, M, K, L, F, D, TV, CV };
inline constexpr int kAreaCount = 10;

enum class AreaKind : std::uint8_t {
  Contact,  // T, C: contacts eight to a byte; addresses are contact numbers
  Bit,      // P, M, K, L, F: 16-bit words of bits; addresses are word x 16 + bit
  Word,     // D, TV, CV: 16-bit words; addresses are word numbers
};

// How the configuration editor writes an area's addresses, and so which range message it gives.
enum class AddressForm : std::uint8_t {
  WordAndBit,  // "dddh": decimal word 0 to 255, hex bit
  Small,       // "ddd": 0 to 255
  Large,       // "dddd": 0 to 9999
};

struct AreaInfo {
  Area area;
  const char *name;
  AreaKind kind;
  std::uint16_t base;      // controller byte address of the area's first byte
  std::int32_t elements;   // storage elements: contact bytes, or 16-bit words
  std::int32_t addresses;  // valid host addresses 0 .. addresses - 1 (bits, contacts or words)
  // The cyclic read list cuts a variable into pieces of at most readPiece x B units (contacts,
  // or words), B being the host's blockSize: contacts go eight to a byte, and D, the large
  // area, is read in longer runs than the other word areas.
  std::int32_t readPiece;
  AddressForm form;
};

// The controller's address map does not follow the usual listing order: L lies below K, and no
// area starts at 0x5E00.
//
// The bit areas hold 256 words (512 bytes) each, but their bases lie only 0x100 bytes apart, so
// in the controller's flat memory the areas overlap: P words 128 to 255 are M words 0 to 127;
// M's upper half is the gap at 0x5E00; L's upper half is K's lower half; K's upper half
// (0x6100 to 0x61FF) begins with T's 32 bytes. C (0x6200) lies past K's end, alone before F
// (0x6300). The driver's image keeps every area apart (4096 bits each).
inline constexpr std::array<AreaInfo, kAreaCount> kAreas = {{
    {Area::T, "T", AreaKind::Contact, 0x6100, 32, 256, 8, AddressForm::Small},
    {Area::C, "C", AreaKind::Contact, 0x6200, 32, 256, 8, AddressForm::Small},
    {Area::P, "P", AreaKind::Bit, 0x5C00, 256, 4096, 1, AddressForm::WordAndBit},
    {Area::M, "M", AreaKind::Bit, 0x5D00, 256, 4096, 1, AddressForm::WordAndBit},
    {Area::K, "K", AreaKind::Bit, 0x6000, 256, 4096, 1, AddressForm::WordAndBit},
    {Area::L, "L", AreaKind::Bit, 0x5F00, 256, 4096, 1, AddressForm::WordAndBit},
    {Area::F, "F", AreaKind::Bit, 0x6300, 256, 4096, 1, AddressForm::WordAndBit},
    {Area::D, "D", AreaKind::Word, 0x0000, 10000, 10000, 8, AddressForm::Large},
    {Area::TV, "TV", AreaKind::Word, 0x5000, 256, 256, 1, AddressForm::Small},
    {Area::CV, "CV", AreaKind::Word, 0x5200, 256, 256, 1, AddressForm::Small},
}};

constexpr const AreaInfo &Info(Area area) {
  return kAreas[static_cast<int>(area)];
}

// Exact, case-sensitive match of one of the ten names; anything else is no area.
std::optional<Area> FindArea(QStringView name);

// The controller byte address of the area's first byte; none for a name outside the ten.
std::optional<std::uint16_t> AreaBase(QStringView name);

}  // namespace vantrel

#endif  // VANTREL_PROTOCOL_AREA_H
