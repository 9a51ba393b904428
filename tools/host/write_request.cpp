#include "host/write_request.h"

#include <algorithm>

namespace vantrel::host {

namespace {

// Decimal with an optional minus sign, or 0x hex; within low..high.
bool ParseValue(const QString &text, int low, int high, int &value) {
  QString digits = text;
  bool negative = false;
  int base = 10;
  if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    digits = digits.mid(2);
    base = 16;
  } else if (digits.startsWith(QLatin1Char('-'))) {
    digits = digits.mid(1);
    negative = true;
  }
  if (digits.isEmpty() || digits.size() > 9) return false;
  for (const QChar c : digits) {
    const bool decimal = c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const bool hex = (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                     (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    if (!decimal && !(base == 16 && hex)) return false;
  }
  bool ok = false;
  const int magnitude = digits.toInt(&ok, base);  // at most 9 digits: never overflows
  if (!ok) return false;
  const int number = negative ? -magnitude : magnitude;
  if (number < low || number > high) return false;
  value = number;
  return true;
}

}  // namespace

bool ParseWrite(const DriverApi &api, const QString &text, WriteRequest &out, QString &error) {
  const int equals = text.indexOf(QLatin1Char('='));
  if (equals <= 0 || equals == text.size() - 1) {
    error = QStringLiteral("expected NAME=V[,V...], as D100=1234 or M12A=1");
    return false;
  }
  const QString name = text.left(equals);
  // The values give the count, and words are written as words.
  if (name.contains(QLatin1Char(':'))) {
    error = QStringLiteral("a write takes no count: the values give it, as %1=1,2")
                .arg(name.left(name.indexOf(QLatin1Char(':'))));
    return false;
  }
  if (name.contains(QLatin1Char('@'))) {
    error = QStringLiteral("a write takes no type: it writes words, or bits");
    return false;
  }
  const QStringList items = text.mid(equals + 1).split(QLatin1Char(','));
  for (int i = 0; i < items.size(); ++i) {
    if (items.at(i).trimmed().isEmpty()) {
      error = QStringLiteral("value %1 of %2 is empty").arg(i + 1).arg(items.size());
      return false;
    }
  }
  WriteRequest write;
  write.text = text;
  if (!CheckElement(api, name, items.size(), write.target, error)) return false;
  const bool words = write.target.IsWord();
  for (const QString &item : items) {
    int value = 0;
    if (!ParseValue(item.trimmed(), words ? -32768 : 0, words ? 65535 : 1, value)) {
      error = words ? QStringLiteral(
                          "%1: a word takes a number from -32768 to 65535 "
                          "(decimal, or hex after 0x)")
                          .arg(item)
                    : QStringLiteral("%1: a bit takes 0 or 1").arg(item);
      return false;
    }
    write.values.append(static_cast<quint16>(value & 0xFFFF));
  }
  out = write;
  return true;
}

QByteArray WriteData(const WriteRequest &write) {
  QByteArray data;
  for (const quint16 value : write.values) {
    if (write.target.IsWord()) {
      data.append(static_cast<char>(value & 0xFF));
      data.append(static_cast<char>(value >> 8));
    } else {
      data.append(static_cast<char>(value != 0 ? 1 : 0));
    }
  }
  return data;
}

QList<VarInfo> WriteRecords(const WriteRequest &write, int kind, int varId, const ComInfo &info) {
  QList<VarInfo> records;
  const QByteArray data = WriteData(write);
  const int total = static_cast<int>(write.values.size());
  const int block = write.target.IsWord() ? std::max(1, info.blockSize) : 1;
  for (int first = 0; first < total; first += block) {
    const int count = std::min(block, total - first);
    VarInfo record;
    record.kind = kind;
    record.varId = varId;
    record.op = vantrel::kOpWrite;
    record.tagA = info.varTagA;
    record.tagB = info.varTagB;
    record.area = write.target.area;
    record.addrText = write.target.ElementText(first);
    record.addr = write.target.addr + first;
    record.station = info.defaultStation;
    record.count = count;
    record.data = write.target.IsWord() ? data.mid(2 * first, 2 * count) : data.mid(first, 1);
    records.append(record);
  }
  return records;
}

}  // namespace vantrel::host
