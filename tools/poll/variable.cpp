#include "poll/variable.h"

#include <algorithm>
#include <array>

namespace vantrel::host {

namespace {

// Longest first, so that "TV3" is TV 3 and not T "V3".
constexpr std::array<const char *, 10> kAreaNames = {"TV", "CV", "P", "M", "K",
                                                     "L",  "F",  "T", "C", "D"};

ElementKind KindOf(const QString &area) {
  if (area == QLatin1String("T") || area == QLatin1String("C")) return ElementKind::Contact;
  if (area == QLatin1String("D") || area == QLatin1String("TV") || area == QLatin1String("CV")) {
    return ElementKind::Word;
  }
  return ElementKind::Bit;
}

bool IsAsciiLetter(QChar c) {
  return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
         (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// A positive whole number written with digits only.
bool ParseCount(const QString &text, int &count) {
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < 1) return false;
  count = value;
  return true;
}

}  // namespace

QString Variable::ElementText(int i) const {
  const qint64 address = static_cast<qint64>(addr) + i;
  if (kind == ElementKind::Bit) {
    return area + QString::number(address / 16) + QString::number(address % 16, 16).toUpper();
  }
  return area + QString::number(address);
}

QString Variable::ColumnName(int i) const {
  if (label.isEmpty()) return ElementText(i);
  if (count == 1) return label;
  return QStringLiteral("%1[%2]").arg(label).arg(i);
}

void SplitElement(const QString &name, QString &area, QString &text) {
  for (const char *candidate : kAreaNames) {
    const QLatin1String areaName(candidate);
    if (name.startsWith(areaName)) {
      area = areaName;
      text = name.mid(areaName.size());
      return;
    }
  }
  int letters = 0;
  while (letters < name.size() && IsAsciiLetter(name.at(letters))) ++letters;
  area = name.left(letters);
  text = name.mid(letters);
}

int AddressType(const QString &area) {
  for (const char *candidate : kAreaNames) {
    if (area == QLatin1String(candidate)) return KindOf(area) == ElementKind::Word ? 1 : 0;
  }
  return 1;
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

QVector<quint16> ReadValues(const DriverApi &api, const Variable &variable, int station) {
  QByteArray bytes;
  api.GetRegisterData(variable.area, variable.addr, station, bytes, variable.count);
  QVector<quint16> values(std::max(0, variable.count), 0);
  for (int i = 0; i < values.size(); ++i) {
    if (variable.IsWord()) {
      if (2 * i + 1 < bytes.size()) {
        values[i] = static_cast<quint16>(static_cast<quint8>(bytes.at(2 * i)) |
                                         static_cast<quint8>(bytes.at(2 * i + 1)) << 8);
      }
    } else if (i < bytes.size()) {
      values[i] = bytes.at(i) == 1 ? 1 : 0;
    }
  }
  return values;
}

}  // namespace vantrel::host
