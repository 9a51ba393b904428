/*
 * Reads and writes the controller's byte memory as numbered words and bits, and loads and saves
 * those elements as JSON. Value and SetValue turn an area and an element number into a byte
 * address through the area table, then go through Word, SetWord or single bytes. LoadPresets
 * checks an entry before passing it to SetValue, while SavePresets walks the table with Value.
 * Areas may overlap in memory, so OwnerOf settles which one a byte is reported under.
 */
#include "sim/memory.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

namespace vantrel::sim {

std::uint16_t Memory::Word(std::uint32_t address) const {
  // The low byte lies at the lower address: 0x34 followed by 0x12 reads as 0x1234.
  return static_cast<std::uint16_t>(Byte(address) | (Byte(address + 1) << 8));
}

void Memory::SetWord(std::uint32_t address, std::uint16_t value) {
  SetByte(address, static_cast<std::uint8_t>(value & 0xFF));
  SetByte(address + 1, static_cast<std::uint8_t>(value >> 8));
}

namespace {

// The byte holding a bit, and the bit's place in it. Bit n of a bit area lies in the word at
// base + 2 x (n / 16); a contact n in byte base + n / 8. Both are bit n % 8 of byte n / 8.
std::uint32_t BitByte(const AreaInfo &info, std::uint32_t n) {
  // Bit 202 lies in byte base + 25, as bit 2 there. Seen by words it is bit 10 of word 12, whose
  // bytes are 24 and 25; the two views agree because the high byte comes second.
  return info.base + n / 8;
}

}  // namespace

int Memory::Value(Area area, std::uint32_t address) const {
  const AreaInfo &info = Info(area);
  if (info.kind == AreaKind::Word) return Word(info.base + 2 * address);
  return (Byte(BitByte(info, address)) >> (address % 8)) & 1;
}

// A negative word is stored modulo 65536, so -1 reads back through Value as 65535. For a bit, any
// value but 0 sets it, and the other seven bits of its byte are kept.
void Memory::SetValue(Area area, std::uint32_t address, int value) {
  const AreaInfo &info = Info(area);
  if (info.kind == AreaKind::Word) {
    SetWord(info.base + 2 * address, static_cast<std::uint16_t>(value));
    return;
  }
  const std::uint32_t at = BitByte(info, address);
  const auto mask = static_cast<std::uint8_t>(1u << (address % 8));
  SetByte(at, static_cast<std::uint8_t>(value != 0 ? Byte(at) | mask : Byte(at) & ~mask));
}

namespace {

int LineOf(const QByteArray &json, int offset) {
  return 1 + static_cast<int>(json.left(offset).count('\n'));
}

}  // namespace

// Entries are written as they are checked, so those visited before a bad one stay in memory. They
// are visited in the JSON object's key order, which also decides which of several errors is
// reported.
std::optional<QString> LoadPresets(const QByteArray &json, Memory &memory) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError) {
    return QStringLiteral("line %1: %2").arg(LineOf(json, error.offset)).arg(error.errorString());
  }
  if (!document.isObject()) return QStringLiteral("line 1: the presets must be a JSON object");
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QString key = it.key();
    const int keyAt = json.indexOf(QByteArray("\"") + key.toUtf8() + "\"");
    const auto fault = [&](const QString &why) {
      return QStringLiteral("line %1, key \"%2\": %3")
          .arg(LineOf(json, keyAt < 0 ? 0 : keyAt))
          .arg(key, why);
    };
    const std::optional<Element> element = ParseElement(key);
    if (!element) return fault(QStringLiteral("not an element such as D100, M12A, TV3 or T5"));
    const QJsonValue value = it.value();
    const double number = value.toDouble(-1e300);
    const bool words = Info(element->area).kind == AreaKind::Word;
    const bool integral =
        value.isDouble() && number == static_cast<double>(static_cast<long long>(number));
    // The word range takes both signed and unsigned notation: -1 and 65535 store the same 0xFFFF.
    if (!integral || (words ? number < -32768 || number > 65535 : number != 0 && number != 1)) {
      return fault(words ? QStringLiteral("a word takes an integer from -32768 to 65535")
                         : QStringLiteral("a bit takes 0 or 1"));
    }
    memory.SetValue(element->area, static_cast<std::uint32_t>(element->address),
                    static_cast<int>(number));
  }
  return std::nullopt;
}

const AreaInfo *OwnerOf(std::uint32_t address, std::uint32_t &offset) {
  const AreaInfo *owner = nullptr;
  for (const AreaInfo &info : kAreas) {
    const std::uint32_t bytes = info.kind == AreaKind::Contact ? info.elements : 2 * info.elements;
    // Among the areas that contain the address, the one with the highest base wins, so an area
    // starting at 100 inside one starting at 0 owns byte 120, at offset 20. offset is left
    // untouched when no area matches.
    if (address >= info.base && address < info.base + bytes &&
        (owner == nullptr || info.base > owner->base)) {
      owner = &info;
    }
  }
  if (owner != nullptr) offset = address - owner->base;
  return owner;
}

namespace {

// The controller byte that holds an element.
std::uint32_t ByteOf(const AreaInfo &info, int address) {
  return info.kind == AreaKind::Word ? info.base + 2u * static_cast<std::uint32_t>(address)
                                     : BitByte(info, static_cast<std::uint32_t>(address));
}

}  // namespace

QByteArray SavePresets(const Memory &memory) {
  // Written by hand to keep area and address order (a JSON object sorts its keys).
  QByteArray out("{\n");
  bool first = true;
  for (const AreaInfo &info : kAreas) {
    for (int address = 0; address < info.addresses; ++address) {
      const int value = memory.Value(info.area, static_cast<std::uint32_t>(address));
      std::uint32_t offset = 0;
      // Zeros are left out. The owner test makes a byte shared by two areas appear under one name
      // only; comparing pointers works because OwnerOf returns entries of this same table.
      if (value == 0 || OwnerOf(ByteOf(info, address), offset) != &info) continue;
      if (!first) out.append(",\n");
      first = false;
      out.append("  \"").append(ElementName(info.area, address).toUtf8()).append("\": ");
      out.append(QByteArray::number(value));
    }
  }
  out.append(first ? "}\n" : "\n}\n");
  return out;
}

}  // namespace vantrel::sim
