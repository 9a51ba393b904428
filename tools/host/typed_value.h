// Values as the host shows them: a word as a 16-bit number, hex or bits, or two consecutive words
// as one 32-bit integer or float, optionally multiplied by a scale. Parsing of the type, word
// order and scale names, and a formatter that turns a variable's words into the text of each
// value without allocating.
//
//   const ValueFormat f{DataType::Float32, WordOrder::LowFirst, 1.0};
//   char text[kMaxTypedChars];
//   const quint16 words[] = {0x0000, 0x3FC0};                // 1.5f, low word first
//   const TypedText t = FormatTypedValue(text, f, words, 2, 0);  // "1.5", t.length 3
#ifndef VANTREL_HOST_TYPED_VALUE_H
#define VANTREL_HOST_TYPED_VALUE_H

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <cstdint>
#include <optional>

namespace vantrel::host {

// A 16-bit word's own ways of being shown.
enum class ValueType { Int16, Uint16, Hex, Bits };

std::optional<ValueType> ParseValueType(const QString &text);

// A word as the type shows it: int16 "-2", uint16 "65534", hex "0xFFFE", bits
// "1111111111111110" (bit 15 first). A bit is "0" or "1".
QString FormatValue(quint16 value, bool bit, ValueType type);

// A word as the type shows it, into buffer (room for kMaxValueChars); returns the length.
inline constexpr int kMaxValueChars = 16;
int FormatValue(char *buffer, quint16 value, bool bit, ValueType type);

enum class DataType : std::uint8_t {
  Int16,    // a word as signed: "-2"
  Uint16,   // a word as unsigned: "65534"
  Hex,      // "0xFFFE"
  Bits,     // "1111111111111110", bit 15 first
  Int32,    // two words, signed
  Uint32,   // two words, unsigned
  Float32,  // two words, an IEEE 754 single
};

// Which of the two words of a 32-bit value lies at the lower address. The driver's value arrays
// are little-endian (low byte first), so low-first makes the two words one little-endian value:
// the default.
enum class WordOrder : std::uint8_t {
  LowFirst,   // D100 holds bits 0 to 15, D101 bits 16 to 31
  HighFirst,  // D100 holds bits 16 to 31
};

// "int16", "uint16", "hex", "bits", "int32", "uint32" or "float32"; nothing otherwise.
std::optional<DataType> ParseDataType(QStringView text);
// The name ParseDataType takes.
const char *DataTypeName(DataType type);
// The names, for messages: "int16, uint16, hex, bits, int32, uint32 or float32".
const char *DataTypeNames();

// "low-first" or "high-first"; nothing otherwise.
std::optional<WordOrder> ParseWordOrder(QStringView text);

// Words a value of the type takes: 2 for the 32-bit types, 1 otherwise.
constexpr int WordsPerValue(DataType type) {
  return type == DataType::Int32 || type == DataType::Uint32 || type == DataType::Float32 ? 2 : 1;
}

// Whether a scale applies: to the numbers, not to hex and bits, which show the word itself.
constexpr bool TakesScale(DataType type) {
  return type != DataType::Hex && type != DataType::Bits;
}

// A scale: a finite decimal number other than 0 ("0.1", "-2", "1e-3"); nothing otherwise.
std::optional<double> ParseScale(QStringView text);
// The same check on a number already read (from JSON).
bool IsScale(double value);

// How a variable's words are shown.
struct ValueFormat {
  DataType type = DataType::Uint16;
  WordOrder order = WordOrder::LowFirst;  // for the 32-bit types
  double scale = 1.0;                     // shown: value x scale; 1 shows the value itself
  bool bit = false;  // elements of a bit or contact area: 0 or 1, whatever the type
};

// Room for any value's text: bits take 16, a scaled number at most 22 ("-1.23456789012345e-308").
inline constexpr int kMaxTypedChars = 32;

struct TypedText {
  int length = -1;      // characters put in the buffer; -1: the words do not hold the value
  bool string = false;  // not a number JSON takes bare: hex, bits, "nan", "inf", "-inf"
};

// Value index of a variable whose count words are at words, as format shows it, into buffer
// (room for kMaxTypedChars; not terminated). Value i of a 32-bit type is words 2i and 2i + 1.
// Integers are decimal; a float32 is the shortest text that reads back as the same float
// ("0.1", "1e+10"), "nan", "inf" or "-inf". A scaled value is value x scale, the integer types
// to 15 significant digits (no binary noise: 3 x 0.1 shows "0.3"), a float32 as the shortest
// text of the product as a float. Length -1 when index is negative or past the values, or when
// count is not a whole number of values (an odd count of a 32-bit type).
TypedText FormatTypedValue(char *buffer, const ValueFormat &format, const quint16 *words,
                           qsizetype count, qsizetype index);

// The same as a QString; empty when the words do not hold the value.
QString TypedValueText(const ValueFormat &format, const quint16 *words, qsizetype count,
                       qsizetype index);

// The words a number writes as format's type, the inverse of FormatTypedValue: WordsPerValue()
// of them at out (one for an element of a bit or contact area), a 32-bit value in format's word
// order. A scaled number (not hex or bits) is divided by the scale first. The integer types, hex
// and bits take the nearest integer (ties away from zero) within the type's range (int16 -32768
// to 32767, uint16, hex and bits 0 to 65535, int32, uint32); a float32 the nearest finite float;
// a bit 0 or 1. False when the number does not fit, with "SHOWN is out of range for TYPE" (" with
// scale S" when scaled) in why: shown is the number as the user gave it.
bool EncodeTypedValue(double number, const ValueFormat &format, const QString &shown, quint16 *out,
                      QString &why);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_TYPED_VALUE_H
