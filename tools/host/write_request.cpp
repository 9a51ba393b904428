#include "host/write_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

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

// A typed value: a decimal number, or hex after 0x; nothing, with the reason in why, when it is
// neither. A decimal too large for a double is infinite, which no type takes.
std::optional<double> ReadNumber(const QString &text, QString &why) {
  const QByteArray latin = text.toLatin1();
  const bool negative = latin.startsWith('-');
  const QByteArray body = negative ? latin.mid(1) : latin;
  if (body.startsWith("0x") || body.startsWith("0X")) {
    // Up to 16 hex digits: anything longer is out of every type's range anyway.
    const QByteArray digits = body.mid(2);
    bool ok = !digits.isEmpty() && digits.size() <= 16;
    for (const char c : digits) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    const qulonglong magnitude = ok ? digits.toULongLong(&ok, 16) : 0;
    if (!ok) {
      why = QStringLiteral("%1: not a number (decimal, or hex after 0x)").arg(text);
      return std::nullopt;
    }
    const auto value = static_cast<double>(magnitude);
    return negative ? -value : value;
  }
  double value = 0;
  const char *begin = latin.constData();
  const char *end = begin + latin.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range && ptr == end) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc() || ptr != end || latin.isEmpty()) {
    why = QStringLiteral("%1: not a number (decimal, or hex after 0x)").arg(text);
    return std::nullopt;
  }
  if (!std::isfinite(value)) {
    why = QStringLiteral("%1: not a finite number").arg(text);
    return std::nullopt;
  }
  return value;
}

// The values of a typed write or a tag's, as words (or bits) in target's format.
bool EncodeValues(const QStringList &items, const Variable &target, QVector<quint16> &values,
                  QString &error) {
  const int width = target.WordsPerValue();
  values.fill(0, target.count);
  for (int i = 0; i < items.size(); ++i) {
    const QString item = items.at(i).trimmed();
    const std::optional<double> number = ReadNumber(item, error);
    if (!number) return false;
    if (!EncodeTypedValue(*number, target.Format(), item, values.data() + i * width, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseWrite(const DriverApi &api, const QString &text, WriteRequest &out, QString &error) {
  return ParseWrite(api, text, WriteContext{}, out, error);
}

bool ParseWrite(const DriverApi &api, const QString &text, const WriteContext &context,
                WriteRequest &out, QString &error) {
  const int equals = text.indexOf(QLatin1Char('='));
  if (equals <= 0 || equals == text.size() - 1) {
    error = QStringLiteral("expected NAME=V[,V...], as D100=1234 or M12A=1");
    return false;
  }
  const QString name = text.left(equals);
  // The values give the count.
  if (name.contains(QLatin1Char(':'))) {
    error = QStringLiteral("a write takes no count: the values give it, as %1=1,2")
                .arg(name.left(name.indexOf(QLatin1Char(':'))));
    return false;
  }
  const int at = name.indexOf(QLatin1Char('@'));
  const QString element = at < 0 ? name : name.left(at);
  const auto tag = std::find_if(context.tags.cbegin(), context.tags.cend(), [&](const Tag &t) {
    return !t.name.isEmpty() && t.name == element;
  });
  const bool named = tag != context.tags.cend();
  std::optional<DataType> type;
  if (at >= 0) {
    if (named) {
      error = QStringLiteral("%1 is a tag: it writes as its own type, as %1=1").arg(element);
      return false;
    }
    type = ParseDataType(QStringView(name).mid(at + 1));
    if (!type) {
      error = QStringLiteral("unknown type \"%1\" (the types: %2)")
                  .arg(name.mid(at + 1), QLatin1String(DataTypeNames()));
      return false;
    }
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
  if (named || type) {
    // Written as reads show it: the tag's type, scale and word order, or the type given.
    if (named && items.size() > tag->count) {
      error = QStringLiteral("the tag %1 holds %2 %3, not %4")
                  .arg(tag->name)
                  .arg(tag->count)
                  .arg(tag->count == 1 ? QStringLiteral("value") : QStringLiteral("values"))
                  .arg(items.size());
      return false;
    }
    write.target.label = named ? tag->name : QString();
    if (!CheckTypedElement(api, named ? tag->address : element, items.size(),
                           named ? tag->type : type, context.types,
                           named ? tag->scale : std::nullopt, write.target, error) ||
        !EncodeValues(items, write.target, write.values, error)) {
      return false;
    }
    out = write;
    return true;
  }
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
