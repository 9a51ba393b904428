/*
 * Turns polled 16-bit words into text and numbers to be written back into words. Reading goes
 * through FormatTypedValue, which joins two words for the 32-bit types, applies the scale and
 * prints into the caller's buffer; EncodeTypedValue runs the same steps backwards, dividing by the
 * scale, rounding, checking the range and splitting. Both take type, word order and scale from one
 * ValueFormat, so a value written with a format reads back under it. The parsers turn option text
 * into those settings and give nullopt for text they do not know.
 */
#include "host/typed_value.h"

#include <QtCore/QLocale>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vantrel::host {

namespace {

struct Named {
  DataType type;
  const char *name;
};

// Both ParseDataType and DataTypeName search this table, so a type left out could be neither given
// nor named. DataTypeNames spells the list out by hand and has to be kept in step.
constexpr Named kTypes[] = {
    {DataType::Int16, "int16"},     {DataType::Uint16, "uint16"}, {DataType::Hex, "hex"},
    {DataType::Bits, "bits"},       {DataType::Int32, "int32"},   {DataType::Uint32, "uint32"},
    {DataType::Float32, "float32"},
};

// The 16-bit types as the scan printer shows them, so that a word reads the same either way.
ValueType Word16(DataType type) {
  // FormatTypedValue comes here with one-word types only; the default serves Uint16.
  switch (type) {
    case DataType::Int16:
      return ValueType::Int16;
    case DataType::Hex:
      return ValueType::Hex;
    case DataType::Bits:
      return ValueType::Bits;
    default:
      return ValueType::Uint16;
  }
}

// The words 0x1234, 0x5678 give 0x56781234 low-first and 0x12345678 high-first. They are widened
// before the shift, which would otherwise be done in a signed int. PutPair is the inverse.
quint32 Join(const quint16 *pair, WordOrder order) {
  const quint32 first = pair[0];
  const quint32 second = pair[1];
  return order == WordOrder::LowFirst ? (second << 16 | first) : (first << 16 | second);
}

// to_chars writes no terminating zero, so the length is all that marks the end of the text; -1
// means it did not fit.
int Chars(char *buffer, std::to_chars_result result) {
  return result.ec == std::errc() ? static_cast<int>(result.ptr - buffer) : -1;
}

TypedText Word(const char *text, char *buffer) {
  const int length = static_cast<int>(std::strlen(text));
  std::memcpy(buffer, text, static_cast<size_t>(length));
  return {length, true};
}

// What is not a finite number: JSON takes these as strings only.
TypedText NotFinite(char *buffer, double value) {
  if (std::isnan(value)) return Word("nan", buffer);
  return Word(value < 0 ? "-inf" : "inf", buffer);
}

// Fifteen significant digits are what a double holds for certain: the product of an integer
// and a decimal scale shows as the decimal it stands for.
TypedText ScaledNumber(char *buffer, double value) {
  if (!std::isfinite(value)) return NotFinite(buffer, value);
  value += 0.0;  // -0 (0 times a negative scale) shows as 0
  // 3 times 0.1 is 0.30000000000000004 as a double and comes out as 0.3.
  return {Chars(buffer, std::to_chars(buffer, buffer + kMaxTypedChars, value,
                                      std::chars_format::general, 15))};
}

TypedText Float(char *buffer, float value, double scale) {
  const double shown = static_cast<double>(value) * scale;
  if (!std::isfinite(shown)) return NotFinite(buffer, shown);
  // The product carries no more precision than the float it came from, and is shown as one;
  // one past the float's range (or too small for it) as the double it is, to a float's nine
  // digits.
  const float single = static_cast<float>(shown);
  // A product of 1e-50 would become 0 as a float, so it takes the double's path below; a true zero
  // stays on this one.
  if (std::fabs(shown) <= std::numeric_limits<float>::max() && (single != 0.0f || shown == 0.0)) {
    // Without a precision, to_chars gives the fewest digits that read back as the same float: 0.1,
    // not 0.10000000149011612.
    return {Chars(buffer, std::to_chars(buffer, buffer + kMaxTypedChars, single))};
  }
  return {Chars(buffer, std::to_chars(buffer, buffer + kMaxTypedChars, shown,
                                      std::chars_format::general, 9))};
}

}  // namespace

std::optional<DataType> ParseDataType(QStringView text) {
  for (const Named &named : kTypes) {
    if (text == QLatin1String(named.name)) return named.type;
  }
  return std::nullopt;
}

const char *DataTypeName(DataType type) {
  for (const Named &named : kTypes) {
    if (named.type == type) return named.name;
  }
  return "";
}

const char *DataTypeNames() {
  return "int16, uint16, hex, bits, int32, uint32 or float32";
}

std::optional<WordOrder> ParseWordOrder(QStringView text) {
  if (text == u"low-first") return WordOrder::LowFirst;
  if (text == u"high-first") return WordOrder::HighFirst;
  return std::nullopt;
}

// Zero would show every raw value as 0, and EncodeTypedValue divides by the scale.
bool IsScale(double value) {
  return std::isfinite(value) && value != 0.0;
}

std::optional<double> ParseScale(QStringView text) {
  // Digits, a point, a sign and an exponent only: no "inf", "nan", hex or spaces.
  if (text.isEmpty() || text.size() > 64) return std::nullopt;
  for (const QChar c : text) {
    const bool allowed =
        (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'e' || c == u'E';
    if (!allowed) return std::nullopt;
  }
  bool ok = false;
  const double value = text.toString().toDouble(&ok);
  if (!ok || !IsScale(value)) return std::nullopt;
  return value;
}

TypedText FormatTypedValue(char *buffer, const ValueFormat &format, const quint16 *words,
                           qsizetype count, qsizetype index) {
  // count is in words but index is in values: four words of int32 hold values 0 and 1, and value 1
  // starts at words[2]. Three words are refused, as the last pair would be incomplete. A bit
  // element takes one word whatever its type.
  const int width = format.bit ? 1 : WordsPerValue(format.type);
  if (words == nullptr || count < 0 || count % width != 0 || index < 0 || index >= count / width) {
    return {};
  }
  const quint16 *value = words + index * width;
  if (format.bit) {
    buffer[0] = value[0] != 0 ? '1' : '0';
    return {1, false};
  }
  // With a scale of 1 the integers skip floating point and print as they are.
  const bool scaled = format.scale != 1.0 && TakesScale(format.type);
  switch (format.type) {
    case DataType::Int16:
      // The cast brings back the sign before scaling: 0xFFFF with scale 0.1 shows as -0.1, not
      // 6553.5.
      if (scaled) return ScaledNumber(buffer, static_cast<qint16>(value[0]) * format.scale);
      break;
    case DataType::Uint16:
      if (scaled) return ScaledNumber(buffer, value[0] * format.scale);
      break;
    case DataType::Hex:
    case DataType::Bits:
      return {FormatValue(buffer, value[0], false, Word16(format.type)), true};
    case DataType::Int32: {
      const auto number = static_cast<qint32>(Join(value, format.order));
      if (scaled) return ScaledNumber(buffer, number * format.scale);
      return {Chars(buffer, std::to_chars(buffer, buffer + kMaxTypedChars, number))};
    }
    case DataType::Uint32: {
      const quint32 number = Join(value, format.order);
      if (scaled) return ScaledNumber(buffer, number * format.scale);
      return {Chars(buffer, std::to_chars(buffer, buffer + kMaxTypedChars, number))};
    }
    case DataType::Float32:
      return Float(buffer, std::bit_cast<float>(Join(value, format.order)), format.scale);
  }
  // Only int16 and uint16 without a scale get here.
  return {FormatValue(buffer, value[0], false, Word16(format.type))};
}

QString TypedValueText(const ValueFormat &format, const quint16 *words, qsizetype count,
                       qsizetype index) {
  char buffer[kMaxTypedChars];
  const TypedText text = FormatTypedValue(buffer, format, words, count, index);
  return text.length < 0 ? QString() : QString::fromLatin1(buffer, text.length);
}

std::optional<ValueType> ParseValueType(const QString &text) {
  if (text == QLatin1String("int16")) return ValueType::Int16;
  if (text == QLatin1String("uint16")) return ValueType::Uint16;
  if (text == QLatin1String("hex")) return ValueType::Hex;
  if (text == QLatin1String("bits")) return ValueType::Bits;
  return std::nullopt;
}

// Returns the length and adds no terminating zero. The buffer needs room for 16 characters, the
// longest form, which is that of bits.
int FormatValue(char *buffer, quint16 value, bool bit, ValueType type) {
  if (bit) {
    buffer[0] = value != 0 ? '1' : '0';
    return 1;
  }
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  switch (type) {
    case ValueType::Int16:
      return static_cast<int>(
          std::to_chars(buffer, buffer + kMaxValueChars, static_cast<qint16>(value)).ptr - buffer);
    case ValueType::Uint16:
      break;
    case ValueType::Hex:
      buffer[0] = '0';
      buffer[1] = 'x';
      for (int i = 0; i < 4; ++i) buffer[2 + i] = kHexDigits[(value >> (12 - 4 * i)) & 0xF];
      return 6;
    case ValueType::Bits:
      // The highest bit comes first: 5 gives 0000000000000101.
      for (int i = 0; i < 16; ++i) buffer[i] = (value >> (15 - i)) & 1 ? '1' : '0';
      return 16;
  }
  return static_cast<int>(std::to_chars(buffer, buffer + kMaxValueChars, value).ptr - buffer);
}

QString FormatValue(quint16 value, bool bit, ValueType type) {
  char buffer[kMaxValueChars];
  return QString::fromLatin1(buffer, FormatValue(buffer, value, bit, type));
}

namespace {

// A 32-bit value in the word order.
void PutPair(quint32 value, WordOrder order, quint16 *out) {
  const auto low = static_cast<quint16>(value & 0xFFFF);
  const auto high = static_cast<quint16>(value >> 16);
  out[0] = order == WordOrder::LowFirst ? low : high;
  out[1] = order == WordOrder::LowFirst ? high : low;
}

}  // namespace

// out is written only once every check has passed, and needs room for two words with a 32-bit
// type. shown serves the message alone.
bool EncodeTypedValue(double number, const ValueFormat &format, const QString &shown, quint16 *out,
                      QString &why) {
  const DataType type = format.type;
  const bool scaled = !format.bit && TakesScale(type) && format.scale != 1.0;
  const auto outOfRange = [&](const QString &what) {
    why = QStringLiteral("%1 is out of range for %2").arg(shown, what);
    if (scaled) {
      why += QStringLiteral(" with scale ") +
             QString::number(format.scale, 'g', QLocale::FloatingPointShortest);
    }
    return false;
  };
  const QString name = QLatin1String(DataTypeName(type));
  if (format.bit) {
    if (number != 0.0 && number != 1.0) return outOfRange(QStringLiteral("a bit: 0 or 1"));
    out[0] = number == 1.0 ? 1 : 0;
    return true;
  }
  // 12.5 with scale 0.1 is stored as 125.
  const double raw = scaled ? number / format.scale : number;
  if (type == DataType::Float32) {
    // A double from half a float's last step past its largest on rounds to infinity.
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    constexpr double kRoundsToInfinity = 0x1.ffffffp127;
    if (!std::isfinite(raw) || std::fabs(raw) >= kRoundsToInfinity) return outOfRange(name);
    // What lies between the largest float and the rounding limit is brought down to that largest
    // float.
    const auto single = static_cast<float>(std::clamp(raw, -kFloatMax, kFloatMax));
    if (scaled && !std::isfinite(static_cast<double>(single) * format.scale)) {
      return outOfRange(name);  // it would show as infinite
    }
    PutPair(std::bit_cast<quint32>(single), format.order, out);
    return true;
  }
  // These start as the range of uint16, which hex and bits share.
  double low = 0;
  double high = 65535;
  switch (type) {
    case DataType::Int16:
      low = -32768;
      high = 32767;
      break;
    case DataType::Int32:
      low = -2147483648.0;
      high = 2147483647.0;
      break;
    case DataType::Uint32:
      high = 4294967295.0;
      break;
    default:
      break;
  }
  // Division can land just beside the integer meant, so the result is rounded, halves away from
  // zero. The range is checked afterwards: 65535.4 fits a uint16, 65535.5 does not.
  const double rounded = std::round(raw);
  // Written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(rounded >= low && rounded <= high)) return outOfRange(name);
  if (scaled && !std::isfinite(rounded * format.scale)) return outOfRange(name);
  // 64 bits hold both the lowest int32 and the highest uint32. Narrowing then keeps the two's
  // complement pattern: -2 as int16 becomes 0xFFFE.
  const auto integer = static_cast<std::int64_t>(rounded);
  if (WordsPerValue(type) == 2) {
    PutPair(static_cast<quint32>(integer), format.order, out);
  } else {
    out[0] = static_cast<quint16>(integer & 0xFFFF);
  }
  return true;
}

}  // namespace vantrel::host
