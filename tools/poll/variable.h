// A variable to poll: a run of elements of one area, named in the configuration editor's form
// ("D100", "M12A", "TV3", "T5") with an optional count ("D100:10"), checked by the driver.
#ifndef VANTREL_HOST_VARIABLE_H
#define VANTREL_HOST_VARIABLE_H

#include <QtCore/QString>
#include <QtCore/QVector>

#include <vector>

#include "poll/driver_api.h"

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
  int addr = 0;   // the first element, in the host's units
  int count = 1;  // elements

  bool IsWord() const { return kind == ElementKind::Word; }
  // The editor's text of element i of the run: "D101", "M12B" (word decimal, bit hex digit).
  QString ElementText(int i = 0) const;
  // The name element i goes by in the output: its text, or the tag's name ("name" for a single
  // element, "name[i]" otherwise).
  QString ColumnName(int i) const;
};

// Splits an element name into its area name and address text: the longest area name that
// starts it (TV and CV before T and C), or, when none does, the leading letters.
void SplitElement(const QString &name, QString &area, QString &text);

// The driver's address type for an area: 1 (word) for D, TV, CV and names outside the ten,
// 0 (bit) for P, M, K, L, F, T and C.
int AddressType(const QString &area);

// Parses "NAME" or "NAME:COUNT" and checks it with the driver's CheckAddrCorrect (in English).
// False with the message for the user in error ("D99999: Address Format:dddd, range:0~9999").
bool ParseVariable(const DriverApi &api, const QString &given, Variable &out, QString &error);

// Checks a single run of count elements from the element NAME; false with the driver's message
// in error.
bool CheckElement(const DriverApi &api, const QString &name, int count, Variable &out,
                  QString &error);

// The variable's values in the register image (GetRegisterData): a word per element, or 0 or 1
// for a bit; 0 for what the image did not give.
QVector<quint16> ReadValues(const DriverApi &api, const Variable &variable, int station);
// The same appended to values, with image as the buffer for the image's bytes: a caller that
// keeps both allocates nothing once they have grown.
void AppendValues(const DriverApi &api, const Variable &variable, int station, QByteArray &image,
                  std::vector<quint16> &values);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_VARIABLE_H
