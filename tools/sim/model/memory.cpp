#include "sim/model/memory.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "common/options.h"

namespace vantrel::sim {

std::uint16_t Memory::Word(std::uint32_t address) const {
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
  return info.base + n / 8;
}

}  // namespace

int Memory::Value(Area area, std::uint32_t address) const {
  const AreaInfo &info = Info(area);
  if (info.kind == AreaKind::Word) return Word(info.base + 2 * address);
  return (Byte(BitByte(info, address)) >> (address % 8)) & 1;
}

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
    // Tested without a cast: a number beyond any integer type must not be converted.
    const bool integral = value.isDouble() && std::isfinite(number) && std::trunc(number) == number;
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

// --- Runtime commands ---------------------------------------------------------------------

namespace {

// The element a command names, or why it names none.
std::optional<Element> NamedElement(const QString &name, QString &error) {
  if (const std::optional<Element> element = ParseElement(name)) return element;
  const std::optional<common::AreaAtStart> start = common::FindAreaAtStart(name);
  if (start && name.size() > start->length) {
    const AreaInfo &info = Info(start->area);
    error = QStringLiteral("%1: not an address of %2 (%3 to %4)")
                .arg(name, QLatin1String(info.name), ElementName(info.area, 0),
                     ElementName(info.area, info.addresses - 1));
  } else {
    error = name + QStringLiteral(": not an element such as D100, M12A, TV3 or T5");
  }
  return std::nullopt;
}

// Whether count elements from element stay inside its area; why not in error.
bool FitsArea(const Element &element, int count, const char *what, QString &error) {
  const AreaInfo &info = Info(element.area);
  // address < addresses, so the difference cannot overflow.
  if (count <= info.addresses - element.address) return true;
  error = QStringLiteral("%1 %2 from %3 run past %4, the end of %5")
              .arg(count)
              .arg(QLatin1String(what), ElementName(element.area, element.address),
                   ElementName(element.area, info.addresses - 1), QLatin1String(info.name));
  return false;
}

// "D100=5 D101=6"
QString Values(const Memory &memory, const Element &first, int count) {
  QString text;
  for (int i = 0; i < count; ++i) {
    const int address = first.address + i;
    if (i > 0) text += QLatin1Char(' ');
    text += ElementName(first.area, address) + QLatin1Char('=') +
            QString::number(memory.Value(first.area, static_cast<std::uint32_t>(address)));
  }
  return text;
}

// A value as a command takes it: decimal with an optional minus sign, or hex after 0x; within
// low..high.
std::optional<int> ParseValue(QStringView text, int low, int high) {
  int base = 10;
  bool negative = false;
  if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    text = text.mid(2);
    base = 16;
  } else if (text.startsWith(QLatin1Char('-'))) {
    text = text.mid(1);
    negative = true;
  }
  // Eight digits of either base stay far inside a long long; more is out of range anyway.
  if (text.isEmpty() || text.size() > 8) return std::nullopt;
  long long value = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    int digit = -1;
    if (u >= u'0' && u <= u'9') digit = u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f') digit = u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F') digit = u - u'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
  }
  if (negative) value = -value;
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<QString> GetCommand(const QString &arguments, const Memory &memory, QString &said) {
  const QStringList words = arguments.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty() || words.size() > 2) {
    return QStringLiteral("get takes ADDRESS [COUNT], as get D100 3");
  }
  QString error;
  const std::optional<Element> element = NamedElement(words[0], error);
  if (!element) return error;
  int count = 1;
  if (words.size() == 2) {
    const std::optional<int> given = common::ParseInt(words[1], 1, INT_MAX);
    if (!given) return QStringLiteral("get takes a count of 1 or more, not ") + words[1];
    count = *given;
  }
  // A count past the area's end is clipped to it, which also bounds the answer's length.
  count = std::min(count, Info(element->area).addresses - element->address);
  said = Values(memory, *element, count);
  return std::nullopt;
}

std::optional<QString> SetCommand(const QString &arguments, Memory &memory, QString &said) {
  const QString text = arguments.trimmed();
  // "D100=5,6" or "D100 5,6": the name ends at the first '=' or else the first space.
  int end = text.indexOf(QLatin1Char('='));
  if (end < 0) end = text.indexOf(QLatin1Char(' '));
  const QString name = end < 0 ? text : text.left(end).trimmed();
  const QString valueText = end < 0 ? QString() : text.mid(end + 1).trimmed();
  if (name.isEmpty() || valueText.isEmpty() || name.contains(QLatin1Char(' '))) {
    return QStringLiteral("set takes ADDRESS V[,V...], as set D100 5,6");
  }
  QString error;
  const std::optional<Element> element = NamedElement(name, error);
  if (!element) return error;
  const QStringList items = valueText.split(QLatin1Char(','));
  // The command line's length bounds the number of values.
  if (!FitsArea(*element, static_cast<int>(items.size()), "values", error)) return error;
  const bool words = Info(element->area).kind == AreaKind::Word;
  // Every value is checked before any is written: a refused set changes nothing.
  std::vector<int> values;
  values.reserve(static_cast<std::size_t>(items.size()));
  for (int i = 0; i < items.size(); ++i) {
    const QString item = items[i].trimmed();
    if (item.isEmpty()) {
      return QStringLiteral("value %1 of %2 is empty").arg(i + 1).arg(items.size());
    }
    const std::optional<int> value = ParseValue(item, words ? -32768 : 0, words ? 65535 : 1);
    if (!value) {
      return item + (words ? QStringLiteral(
                                 ": a word takes a number from -32768 to 65535 (decimal, or hex "
                                 "after 0x)")
                           : QStringLiteral(": a bit takes 0 or 1"));
    }
    values.push_back(*value);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    memory.SetValue(element->area,
                    static_cast<std::uint32_t>(element->address + static_cast<int>(i)), values[i]);
  }
  said = Values(memory, *element, static_cast<int>(values.size()));
  return std::nullopt;
}

}  // namespace vantrel::sim
