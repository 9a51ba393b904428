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

struct AreaInfo {
  Area area;
  const char *name;
  AreaKind kind;
  std::uint16_t base;      // controller byte address of the area's first byte
  std::int32_t elements;   // storage elements: contact bytes, or 16-bit words
  std::int32_t addresses;  // valid host addresses 0 .. addresses - 1 (bits, contacts or words)
};

// The controller's address map does not follow the usual listing order: L lies below K, and no
// area starts at 0x5E00.
inline constexpr std::array<AreaInfo, kAreaCount> kAreas = {{
    {Area::T, "T", AreaKind::Contact, 0x6100, 32, 256},
    {Area::C, "C", AreaKind::Contact, 0x6200, 32, 256},
    {Area::P, "P", AreaKind::Bit, 0x5C00, 256, 4096},
    {Area::M, "M", AreaKind::Bit, 0x5D00, 256, 4096},
    {Area::K, "K", AreaKind::Bit, 0x6000, 256, 4096},
    {Area::L, "L", AreaKind::Bit, 0x5F00, 256, 4096},
    {Area::F, "F", AreaKind::Bit, 0x6300, 256, 4096},
    {Area::D, "D", AreaKind::Word, 0x0000, 10000, 10000},
    {Area::TV, "TV", AreaKind::Word, 0x5000, 256, 256},
    {Area::CV, "CV", AreaKind::Word, 0x5200, 256, 256},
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
