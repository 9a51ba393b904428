#include "poll/variable.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "common/element.h"
#include "common/options.h"

namespace vantrel::host {

namespace {

// The areas are the driver's own, through the tools' element names.
ElementKind KindOf(const QString &area) {
  const std::optional<Area> found = FindArea(area);
  // An unknown name also comes out as Bit, so a caller that must tell the two apart has to look
  // the area up itself, as AddressType does.
  if (!found) return ElementKind::Bit;
  switch (Info(*found).kind) {
    case AreaKind::Contact:
      return ElementKind::Contact;
    case AreaKind::Word:
      return ElementKind::Word;
    case AreaKind::Bit:
      break;
  }
  return ElementKind::Bit;
}

bool IsAsciiLetter(QChar c) {
  return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
         (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// A positive whole number written with digits only.
bool ParseCount(const QString &text, int &count) {
  // The lower bound of 1 refuses zero and negative counts. count is left as it was on failure.
  const std::optional<int> value = common::ParseInt(text, 1, INT_MAX);
  if (value) count = *value;
  return value.has_value();
}

}  // namespace

QString Variable::ElementText(int i) const {
  // Added in 64 bits, since a start near INT_MAX plus i would overflow an int. A sum outside the
  // int range falls through to the plain area name and number.
  const qint64 address = static_cast<qint64>(addr) + i;
  const std::optional<Area> found = FindArea(area);
  if (found && address >= 0 && address <= INT_MAX) {
    return common::ElementName(*found, static_cast<int>(address));
  }
  return area + QString::number(address);
}

QString Variable::ColumnName(int i) const {
  if (label.isEmpty()) return ElementText(i);
  if (count == 1) return label;
  return QStringLiteral("%1[%2]").arg(label).arg(i);
}

void SplitElement(const QString &name, QString &area, QString &text) {
  if (const std::optional<common::AreaAtStart> start = common::FindAreaAtStart(name)) {
    area = name.left(start->length);
    text = name.mid(start->length);
    return;
  }
  int letters = 0;
  while (letters < name.size() && IsAsciiLetter(name.at(letters))) ++letters;
  area = name.left(letters);
  text = name.mid(letters);
}

int AddressType(const QString &area) {
  // The lookup comes first because KindOf gives Bit for an unknown name, which would turn its
  // address type from 1 into 0.
  return FindArea(area) && KindOf(area) != ElementKind::Word ? 0 : 1;
}

bool CheckElement(const DriverApi &api, const QString &name, int count, Variable &out,
                  QString &error) {
  QString area;
  QString text;
  SplitElement(name, area, text);
  int value = -1;
  const QString message = api.CheckAddrCorrect(area, text, &value, count - 1, 1, AddressType(area));
  if (!message.isEmpty()) {
    error = message;
    return false;
  }
  if (value < 0) {  // the driver accepted it: not expected
    error = QStringLiteral("not an address");
    return false;
  }
  out.area = area;
  out.kind = KindOf(area);
  out.addr = value;
  out.count = count;
  return true;
}

bool ParseVariable(const DriverApi &api, const QString &given, Variable &out, QString &error) {
  const int colon = given.indexOf(QLatin1Char(':'));
  QString name = given;
  int count = 1;
  if (colon >= 0) {
    name = given.left(colon);
    if (!ParseCount(given.mid(colon + 1), count)) {
      error = given + QStringLiteral(": the count must be a positive number");
      return false;
    }
  }
  Variable variable;
  QString why;
  if (!CheckElement(api, name, count, variable, why)) {
    error = given + QStringLiteral(": ") + why;
    return false;
  }
  variable.label = out.label;
  out = variable;
  return true;
}

void AppendValues(const DriverApi &api, const Variable &variable, int station, QByteArray &image,
                  std::vector<quint16> &values) {
  api.GetRegisterData(variable.area, variable.addr, station, image, variable.count);
  for (int i = 0; i < variable.count; ++i) {
    quint16 value = 0;
    if (variable.IsWord()) {
      // Each word is two bytes, low byte first: 0x34 0x12 reads as 0x1234. The casts to quint8
      // keep a byte of 0x80 or more from being sign-extended into the high half.
      const qsizetype low = 2 * static_cast<qsizetype>(i);
      if (low + 1 < image.size()) {
        value = static_cast<quint16>(static_cast<quint8>(image.at(low)) |
                                     static_cast<quint8>(image.at(low + 1)) << 8);
      }
    } else if (i < image.size()) {
      value = image.at(i) == 1 ? 1 : 0;
    }
    // Appended even when the image is too short, so exactly count entries are added and the
    // offsets of variables that follow in values stay right.
    values.push_back(value);
  }
}

QVector<quint16> ReadValues(const DriverApi &api, const Variable &variable, int station) {
  QByteArray image;
  std::vector<quint16> values;
  AppendValues(api, variable, station, image, values);
  return QVector<quint16>(values.begin(), values.end());
}

}  // namespace vantrel::host
