#include "host/variable.h"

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
  const std::optional<int> value = common::ParseInt(text, 1, INT_MAX);
  if (value) count = *value;
  return value.has_value();
}

const char *HoldsWhat(AreaKind kind) {
  return kind == AreaKind::Contact ? "contacts" : "bits";
}

// The areas there are, by kind: "words D, TV, CV; bits P, ...".
QString AreaNames() {
  QString list;
  for (const AreaKind kind : {AreaKind::Word, AreaKind::Bit, AreaKind::Contact}) {
    if (!list.isEmpty()) list += QStringLiteral("; ");
    list += QLatin1String(kind == AreaKind::Word  ? "words"
                          : kind == AreaKind::Bit ? "bits"
                                                  : "contacts");
    bool first = true;
    for (const AreaInfo &info : kAreas) {
      if (info.kind != kind) continue;
      list += QLatin1String(first ? " " : ", ") + QLatin1String(info.name);
      first = false;
    }
  }
  return list;
}

// The same, for a name that is none of them.
QString AreaList() {
  return QStringLiteral("(the areas: %1)").arg(AreaNames());
}

// What to add to the driver's message for a name of no area: "d100" is D100 in the wrong case,
// and a name without an address ("speed") is no element at all, most likely a tag misspelled.
QString NoAreaHint(const QString &area, const QString &text, const QString &driverMessage) {
  if (!area.isEmpty() && FindArea(area.toUpper())) {
    return QStringLiteral("%1 (area names are upper case: %2%3; the areas: %4)")
        .arg(driverMessage, area.toUpper(), text, AreaNames());
  }
  if (text.isEmpty() && !area.isEmpty()) {
    return QStringLiteral(
               "unknown tag or element name: an element is an area and an address, as "
               "D100 ") +
           AreaList();
  }
  return driverMessage + QLatin1Char(' ') + AreaList();
}

// Digits only, not all zeros, and past what an int holds: a count, only too large.
bool IsTooLarge(const QString &text) {
  if (text.isEmpty()) return false;
  bool nonZero = false;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    nonZero = nonZero || c != QLatin1Char('0');
  }
  return nonZero;  // ParseCount took every positive count that fits
}

}  // namespace

QString Variable::ElementText(int i) const {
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

QString Variable::ValueName(int v) const {
  if (label.isEmpty()) return ValueAddress(v);
  if (Values() == 1) return label;
  return QStringLiteral("%1[%2]").arg(label).arg(v);
}

QString Variable::ValueAddress(int v) const {
  const qint64 element = static_cast<qint64>(v) * WordsPerValue();
  return ElementText(static_cast<int>(std::clamp<qint64>(element, INT_MIN, INT_MAX)));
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
  return FindArea(area) && KindOf(area) != ElementKind::Word ? 0 : 1;
}

bool CheckElement(const DriverApi &api, const QString &name, qint64 count, Variable &out,
                  QString &error) {
  if (count < 1) {
    error = QStringLiteral("the count must be a positive number");
    return false;
  }
  QString area;
  QString text;
  SplitElement(name, area, text);
  const std::optional<Area> found = FindArea(area);
  const int type = AddressType(area);
  int value = -1;
  // The start alone first: a run that starts well and is only too long is told so, rather than
  // with the address form.
  QString message = api.CheckAddrCorrect(area, text, &value, 0, 1, type);
  if (message.isEmpty() && count > 1) {
    const int extra = static_cast<int>(std::min<qint64>(count - 1, INT_MAX));
    if (!api.CheckAddrCorrect(area, text, &value, extra, 1, type).isEmpty()) {
      if (found && value >= 0) {
        error = common::PastTheEnd(*found, value, count);
        return false;
      }
      message = QStringLiteral("the count runs past the end of the area");
    }
  }
  if (!message.isEmpty()) {
    error = found ? message : NoAreaHint(area, text, message);
    return false;
  }
  if (value < 0 || count > INT_MAX) {  // the driver accepted it: not expected
    error = QStringLiteral("not an address");
    return false;
  }
  out.area = area;
  out.kind = KindOf(area);
  out.addr = value;
  out.count = static_cast<int>(count);
  return true;
}

bool CheckTypedElement(const DriverApi &api, const QString &name, qint64 values,
                       std::optional<DataType> type, const TypeDefaults &defaults,
                       std::optional<double> scale, Variable &out, QString &error) {
  QString area;
  QString text;
  SplitElement(name, area, text);
  const std::optional<Area> found = FindArea(area);
  // A name of no area is refused for that first, with the areas there are.
  if (!found) return CheckElement(api, name, values, out, error);
  const AreaKind kind = Info(*found).kind;
  const bool word = kind == AreaKind::Word;
  if (!word && (type || scale)) {
    error = QStringLiteral("a %1 is for words (D, TV, CV), and %2 holds %3")
                .arg(QLatin1String(type ? "type" : "scale"), area, QLatin1String(HoldsWhat(kind)));
    return false;
  }
  const DataType shown = type.value_or(defaults.type);
  if (word && scale && !TakesScale(shown)) {
    error = QStringLiteral("a scale is for numbers: %1 shows the word itself")
                .arg(QLatin1String(DataTypeName(shown)));
    return false;
  }
  const qint64 width = word ? WordsPerValue(shown) : 1;
  // values is an int or a tag file's count (at most 1e9): the product is far inside 64 bits.
  const qint64 count = values < 1 ? values : std::min<qint64>(values, qint64{1} << 40) * width;
  Variable variable;
  if (!CheckElement(api, name, count, variable, error)) return false;
  if (word) {
    variable.type = shown;
    variable.order = defaults.order;
    variable.scale = scale.value_or(1.0);
  }
  variable.label = out.label;
  out = variable;
  return true;
}

namespace {

// ": the count is too large: at most 9900 from D100", or the reason the start itself is refused.
QString TooLarge(const DriverApi &api, const QString &name, std::optional<DataType> type,
                 const TypeDefaults &defaults) {
  Variable start;
  QString why;
  if (!CheckTypedElement(api, name, 1, type, defaults, std::nullopt, start, why)) {
    return QStringLiteral(": ") + why;
  }
  const std::optional<Area> area = FindArea(start.area);
  const qint64 room = area ? Info(*area).addresses - qint64{start.addr} : 0;
  return QStringLiteral(": the count is too large: at most %1 from %2")
      .arg(room / start.WordsPerValue())
      .arg(start.ElementText());
}

}  // namespace

bool ParseVariable(const DriverApi &api, const QString &given, const TypeDefaults &defaults,
                   Variable &out, QString &error) {
  QString run = given;
  std::optional<DataType> type;
  if (const int at = given.indexOf(QLatin1Char('@')); at >= 0) {
    const QString name = given.mid(at + 1);
    type = ParseDataType(name);
    // "D200@hex:2": the count put after the type, where it is taken for the type's own text.
    if (const int colon = name.indexOf(QLatin1Char(':'));
        !type && colon > 0 && ParseDataType(name.left(colon)) && !given.left(at).contains(':')) {
      error = QStringLiteral("%1: the count goes before the type: %2:%3@%4")
                  .arg(given, given.left(at), name.mid(colon + 1), name.left(colon));
      return false;
    }
    if (!type) {
      error = QStringLiteral("%1: %2 (%3)")
                  .arg(given,
                       name.isEmpty() ? QStringLiteral("a type is missing after @")
                                      : QStringLiteral("%1 is not a type").arg(name),
                       QLatin1String(DataTypeNames()));
      return false;
    }
    run = given.left(at);
  }
  const int colon = run.indexOf(QLatin1Char(':'));
  QString name = run;
  int count = 1;
  if (colon >= 0) {
    name = run.left(colon);
    const QString countText = run.mid(colon + 1);
    if (!ParseCount(countText, count)) {
      error =
          given + (IsTooLarge(countText) ? TooLarge(api, name, type, defaults)
                                         : QStringLiteral(": the count must be a positive number"));
      return false;
    }
  }
  QString why;
  if (!CheckTypedElement(api, name, count, type, defaults, std::nullopt, out, why)) {
    error = given + QStringLiteral(": ") + why;
    return false;
  }
  return true;
}

bool ParseVariable(const DriverApi &api, const QString &given, Variable &out, QString &error) {
  return ParseVariable(api, given, TypeDefaults{}, out, error);
}

void AppendValues(const DriverApi &api, const Variable &variable, int station, QByteArray &image,
                  std::vector<quint16> &values) {
  api.GetRegisterData(variable.area, variable.addr, station, image, variable.count);
  for (int i = 0; i < variable.count; ++i) {
    quint16 value = 0;
    if (variable.IsWord()) {
      const qsizetype low = 2 * static_cast<qsizetype>(i);
      if (low + 1 < image.size()) {
        value = static_cast<quint16>(static_cast<quint8>(image.at(low)) |
                                     static_cast<quint8>(image.at(low + 1)) << 8);
      }
    } else if (i < image.size()) {
      value = image.at(i) == 1 ? 1 : 0;
    }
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
