// A variable to poll: a run of elements of one area, named in the configuration editor's form
// ("D100", "M12A", "TV3", "T5") with an optional count ("D100:10") and, for a word area, an
// optional type ("D100@float32", "D100:4@int32"), checked by the driver.
#ifndef VANTREL_HOST_VARIABLE_H
#define VANTREL_HOST_VARIABLE_H

#include <QtCore/QString>
#include <QtCore/QVector>

#include <optional>
#include <vector>

#include "host/driver_api.h"
#include "host/typed_value.h"

namespace vantrel::host {

enum class ElementKind {
  Bit,      // P, M, K, L, F: addresses word x 16 + bit
  Contact,  // T, C: contact numbers
  Word,     // D, TV, CV: word numbers
};

struct Variable {
  QString label;  // the tag's name; empty: the element's own text
  QString area;   // one of the ten names
  ElementKind kind = ElementKind::Word;
  int addr = 0;  // the first element, in the host's units
  // Elements the driver reads and the image gives: words for a word area, whatever the type (a
  // 32-bit type takes two a value, so "D100:4@int32" has count 8); bits or contacts otherwise.
  int count = 1;
  // How a word area's words are shown; the elements of a bit or contact area are 0 or 1
  // whatever it says.
  DataType type = DataType::Uint16;
  WordOrder order = WordOrder::LowFirst;  // of the two words of each 32-bit value
  double scale = 1.0;                     // shown: value x scale (numbers only)

  bool IsWord() const { return kind == ElementKind::Word; }
  // Elements (words) a shown value takes: 2 for a 32-bit type on a word area, 1 otherwise.
  int WordsPerValue() const { return IsWord() ? host::WordsPerValue(type) : 1; }
  // The values shown: count / WordsPerValue().
  int Values() const { return count / WordsPerValue(); }
  // What FormatTypedValue needs to show the variable's elements.
  ValueFormat Format() const { return {type, order, scale, !IsWord()}; }

  // The editor's text of element i of the run: "D101", "M12B" (word decimal, bit hex digit).
  QString ElementText(int i = 0) const;
  // The name element i goes by in the output: its text, or the tag's name ("name" for a single
  // element, "name[i]" otherwise).
  QString ColumnName(int i) const;
  // The same for shown value v, which starts at element v x WordsPerValue(): "D102" for value 1
  // of D100@int32, "speed[1]" for the tag speed; equal to ColumnName for 16-bit values.
  QString ValueName(int v) const;
  // The element shown value v starts at: ElementText(v x WordsPerValue()).
  QString ValueAddress(int v) const;
};

// What a variable gets when the command line or the tag does not say: the run's --type and
// --word-order.
struct TypeDefaults {
  DataType type = DataType::Uint16;
  WordOrder order = WordOrder::LowFirst;
};

// Splits an element name into its area name and address text: the longest area name that
// starts it (TV and CV before T and C), or, when none does, the leading letters.
void SplitElement(const QString &name, QString &area, QString &text);

// The driver's address type for an area: 1 (word) for D, TV, CV and names outside the ten,
// 0 (bit) for P, M, K, L, F, T and C.
int AddressType(const QString &area);

// Parses "NAME", "NAME:COUNT", "NAME@TYPE" or "NAME:COUNT@TYPE" and checks it with the driver's
// CheckAddrCorrect (in English). COUNT counts values of the type: "D100:4@int32" is eight words
// from D100. Without @TYPE a word area takes defaults.type, and a bit or contact area shows its
// elements as they are (a TYPE on one is refused). False with the message for the user in error
// ("D99999: Address Format:dddd, range:0~9999"). out's label is kept.
bool ParseVariable(const DriverApi &api, const QString &given, const TypeDefaults &defaults,
                   Variable &out, QString &error);
// The same with the defaults of a run without --type or --word-order.
bool ParseVariable(const DriverApi &api, const QString &given, Variable &out, QString &error);

// Checks a single run of count elements from the element NAME; false with the driver's message
// in error, or, when the run starts in its area but ends past it, with what fits ("the count runs
// past the end of D: ..."); a name of no area is told the areas there are.
bool CheckElement(const DriverApi &api, const QString &name, qint64 count, Variable &out,
                  QString &error);

// Checks a typed run from the element NAME: values values of type (defaults.type when not
// given) for a word area, so values x WordsPerValue(type) words; elements for a bit or contact
// area, which takes neither a type nor a scale. The scale, when given, is for a number type, not
// hex or bits. False with the reason in error, without the name in front.
bool CheckTypedElement(const DriverApi &api, const QString &name, qint64 values,
                       std::optional<DataType> type, const TypeDefaults &defaults,
                       std::optional<double> scale, Variable &out, QString &error);

// The variable's values in the register image (GetRegisterData): a word per element, or 0 or 1
// for a bit; 0 for what the image did not give.
QVector<quint16> ReadValues(const DriverApi &api, const Variable &variable, int station);
// The same appended to values, with image as the buffer for the image's bytes: a caller that
// keeps both allocates nothing once they have grown.
void AppendValues(const DriverApi &api, const Variable &variable, int station, QByteArray &image,
                  std::vector<quint16> &values);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_VARIABLE_H
