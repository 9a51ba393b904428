// The simulated controller's memory: its byte address space as one flat 64 KiB array. The
// areas start at their base addresses; a word is two bytes, low byte first; contact byte b of T
// or C is at base + b.
#ifndef VANTREL_SIM_MEMORY_H
#define VANTREL_SIM_MEMORY_H

#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <optional>

#include "common/element.h"
#include "protocol/area.h"

namespace vantrel::sim {

class Memory {
 public:
  std::uint8_t Byte(std::uint32_t address) const { return bytes_[address & 0xFFFF]; }
  void SetByte(std::uint32_t address, std::uint8_t value) { bytes_[address & 0xFFFF] = value; }
  std::uint16_t Word(std::uint32_t address) const;
  void SetWord(std::uint32_t address, std::uint16_t value);

  // An element of an area in the host's addressing: a bit (P to F, T, C) reads 0 or 1, a word
  // (D, TV, CV) its value. Addresses are not checked against the area.
  int Value(Area area, std::uint32_t address) const;
  void SetValue(Area area, std::uint32_t address, int value);

 private:
  std::array<std::uint8_t, 0x10000> bytes_{};
};

// Elements are named in the editor's form ("D100", "M12A", "TV3", "T5"), as the tools name them
// (common/element.h).
using common::Element;
using common::ElementName;
using common::ParseElement;

// Presets: a JSON object of values keyed by element name, {"D100": 1234, "M12A": 1}. Loading
// returns an error message naming the line and key at fault, or nothing when all is well.
std::optional<QString> LoadPresets(const QByteArray &json, Memory &memory);
// Every element that is not 0, in area order and by address. The bit areas overlap in the
// controller's memory (the address map beside the area table says how; K's upper half begins
// with T, while C lies past K): each byte is saved once, under the area that starts nearest
// below it.
QByteArray SavePresets(const Memory &memory);

// The area that starts nearest below a controller byte address and holds it, or null; with
// the byte's offset into that area.
const AreaInfo *OwnerOf(std::uint32_t address, std::uint32_t &offset);

// The runtime commands on the memory, given the text after the command's word:
//   get ADDRESS [COUNT]       "D100 3"
//   set ADDRESS V[,V...]      "D100 5,6" or "D100=5,6"
// said is the elements' values (after a set, as they now are), "D100=5 D101=6"; words as 0 to
// 65535, bits 0 or 1. A get runs at most to the area's end; a set that would run past it is
// refused. Returns why the command is refused (the memory unchanged), or nothing.
std::optional<QString> GetCommand(const QString &arguments, const Memory &memory, QString &said);
std::optional<QString> SetCommand(const QString &arguments, Memory &memory, QString &said);

}  // namespace vantrel::sim

#endif  // VANTREL_SIM_MEMORY_H
