#include "gateway/mqtt/mqtt_payload.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QStringView>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/json_writer.h"
#include "common/printable.h"
#include "host/typed_value.h"

namespace vantrel::gateway {

namespace {

using host::DataType;

// ---------------------------------------------------------------------------------------------
// Samples

void AppendTime(QByteArray &out, const host::LocalTime &time) {
  std::string text;
  host::AppendRfc3339(text, time);
  out += '"';
  out.append(text.data(), static_cast<int>(text.size()));
  out += '"';
}

// ---------------------------------------------------------------------------------------------
// Topics

// The code points of text; a surrogate without its partner as itself.
template <typename F>
void ForEachCodePoint(QStringView text, F &&f) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
        QChar::isLowSurrogate(text[i + 1].unicode())) {
      f(static_cast<char32_t>(QChar::surrogateToUcs4(unit, text[i + 1].unicode())));
      ++i;
    } else {
      f(static_cast<char32_t>(unit));
    }
  }
}

// What libmosquitto takes in a topic's UTF-8: no NUL or other control character, no
// noncharacter, and whole code points only.
bool Publishable(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  return (c & 0xFFFE) != 0xFFFE;
}

int Utf8Bytes(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// No device path comes near this; a topic of more than 65535 bytes cannot be published at all.
constexpr qsizetype kMaxLineLevelBytes = 1024;

// ---------------------------------------------------------------------------------------------
// Set payloads

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A piece of the payload as a message quotes it: short, and cleaned as every log line's outside
// text is, since the message goes back to the broker and into the gateway's log.
QString Shown(const QString &text) {
  constexpr qsizetype kMax = 32;
  QString shown = common::Printable(text.left(kMax));
  if (text.size() > kMax) shown += QLatin1String("...");
  return shown;
}

QString Shown(const QByteArray &text) {
  return Shown(QString::fromUtf8(text));
}

// One value as the payload gives it: a number's text, or a string's contents.
struct Given {
  bool string = false;
  bool strict = false;  // a number inside JSON: JSON's own grammar
  QByteArray number;
  QString text;
};

struct GivenValues {
  bool array = false;
  std::vector<Given> items;
};

// Reads a set payload's shape: a bare number, a JSON string, an array of numbers and strings,
// or an object whose one key is "value" and holds one of those. The numbers are not read here.
class SetReader {
 public:
  explicit SetReader(const QByteArray &bytes) : data_(bytes.constData()), size_(bytes.size()) {}

  bool Read(GivenValues &values, QString &why) {
    SkipSpace();
    if (AtEnd()) return Fail(why, QStringLiteral("the payload is empty: a number is needed"));
    switch (Peek()) {
      case '{':
        if (!ReadObject(values, why)) return false;
        break;
      case '[':
        if (!ReadArray(values, why)) return false;
        break;
      case '"': {
        Given item;
        if (!ReadString(item, why)) return false;
        values.items.push_back(std::move(item));
        break;
      }
      default: {
        // A bare number: the rest of the payload, the spaces around it left out.
        qsizetype end = size_;
        while (end > at_ && IsSpace(data_[end - 1])) --end;
        Given item;
        item.number = QByteArray(data_ + at_, static_cast<int>(end - at_));
        values.items.push_back(std::move(item));
        at_ = size_;
        break;
      }
    }
    SkipSpace();
    if (!AtEnd())
      return Fail(why, QStringLiteral("malformed JSON: text after the end of the value"));
    return true;
  }

 private:
  bool AtEnd() const { return at_ >= size_; }
  char Peek() const { return data_[at_]; }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(Peek())) ++at_;
  }
  static bool Fail(QString &why, const QString &reason) {
    why = reason;
    return false;
  }

  bool ReadObject(GivenValues &values, QString &why) {
    ++at_;  // the brace
    bool seen = false;
    SkipSpace();
    if (!AtEnd() && Peek() == '}') {
      ++at_;
    } else {
      while (true) {
        SkipSpace();
        if (AtEnd() || Peek() != '"') {
          return Fail(why, QStringLiteral("malformed JSON: a key in quotes is needed"));
        }
        Given key;
        if (!ReadString(key, why)) return false;
        if (key.text != QLatin1String("value")) {
          return Fail(why,
                      QStringLiteral("unknown key \"%1\" (the key: value)").arg(Shown(key.text)));
        }
        if (seen) return Fail(why, QStringLiteral("the key \"value\" comes twice"));
        seen = true;
        SkipSpace();
        if (AtEnd() || Peek() != ':') {
          return Fail(why, QStringLiteral("malformed JSON: a : is needed after the key"));
        }
        ++at_;
        SkipSpace();
        if (AtEnd()) return Fail(why, QStringLiteral("malformed JSON: the object is not closed"));
        if (Peek() == '[') {
          if (!ReadArray(values, why)) return false;
        } else {
          Given item;
          if (!ReadItem(item, why, QString())) return false;
          values.items.push_back(std::move(item));
        }
        SkipSpace();
        if (AtEnd()) return Fail(why, QStringLiteral("malformed JSON: the object is not closed"));
        const char c = data_[at_++];
        if (c == '}') break;
        if (c != ',') {
          return Fail(why, QStringLiteral("malformed JSON: a , or } is needed after the value"));
        }
      }
    }
    if (!seen) return Fail(why, QStringLiteral("no \"value\" key, as {\"value\": 1234}"));
    return true;
  }

  bool ReadArray(GivenValues &values, QString &why) {
    ++at_;  // the bracket
    values.array = true;
    SkipSpace();
    if (!AtEnd() && Peek() == ']') {
      ++at_;
      return true;
    }
    while (true) {
      SkipSpace();
      const QString which = QStringLiteral("value %1").arg(values.items.size() + 1);
      if (AtEnd()) return Fail(why, QStringLiteral("malformed JSON: the array is not closed"));
      Given item;
      if (!ReadItem(item, why, which)) return false;
      values.items.push_back(std::move(item));
      SkipSpace();
      if (AtEnd()) return Fail(why, QStringLiteral("malformed JSON: the array is not closed"));
      const char c = data_[at_++];
      if (c == ']') return true;
      if (c != ',') {
        return Fail(why, QStringLiteral("malformed JSON: a , or ] is needed after ") + which);
      }
    }
  }

  // A value inside JSON: a string, or a number's text up to the next delimiter. which names it
  // in messages ("value 2"); empty for the one value of an object.
  bool ReadItem(Given &item, QString &why, const QString &which) {
    const QString named = which.isEmpty() ? QString() : which + QStringLiteral(": ");
    const char first = Peek();
    if (first == '"') return ReadString(item, why);
    if (first == '[' || first == '{') return Fail(why, named + QStringLiteral("not a number"));
    const qsizetype start = at_;
    while (!AtEnd()) {
      const char c = Peek();
      if (IsSpace(c) || c == ',' || c == ']' || c == '}' || c == '[' || c == '{' || c == '"' ||
          c == ':') {
        break;
      }
      ++at_;
    }
    if (at_ == start) {
      return Fail(why, QStringLiteral("malformed JSON: ") +
                           (which.isEmpty() ? QStringLiteral("the value") : which) +
                           QStringLiteral(" is missing"));
    }
    item.strict = true;
    item.number = QByteArray(data_ + start, static_cast<int>(at_ - start));
    return true;
  }

  // A JSON string from its opening quote, decoded as JSON decodes it.
  bool ReadString(Given &item, QString &why) {
    qsizetype i = at_ + 1;
    while (i < size_ && data_[i] != '"') {
      if (static_cast<unsigned char>(data_[i]) < 0x20) {
        return Fail(why, QStringLiteral("malformed JSON: a control character inside a string"));
      }
      i += data_[i] == '\\' ? 2 : 1;
    }
    if (i >= size_ || data_[i] != '"') {
      return Fail(why, QStringLiteral("malformed JSON: a string is not closed"));
    }
    const QByteArray raw(data_ + at_, static_cast<int>(i + 1 - at_));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson('[' + raw + ']', &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() ||
        document.array().size() != 1) {
      return Fail(why, QStringLiteral("malformed JSON: a string: ") + error.errorString());
    }
    item.string = true;
    item.text = document.array().at(0).toString();
    at_ = i + 1;
    return true;
  }

  const char *data_;
  qsizetype size_;
  qsizetype at_ = 0;
};

// A decimal number: JSON's (-?(0|[1-9]d*)(.d+)?([eE][+-]?d+)?) when strict; otherwise also a
// plus, leading zeros and a point with digits on one side only ("+5", "007", "1.", ".5").
bool IsDecimal(const QByteArray &t, bool strict) {
  const qsizetype n = t.size();
  qsizetype i = 0;
  const auto digits = [&] {
    const qsizetype start = i;
    while (i < n && IsDigit(t.at(i))) ++i;
    return i - start;
  };
  if (i < n && (t.at(i) == '-' || (!strict && t.at(i) == '+'))) ++i;
  const qsizetype first = i;
  const qsizetype whole = digits();
  if (strict && (whole == 0 || (whole > 1 && t.at(first) == '0'))) return false;
  qsizetype fraction = 0;
  if (i < n && t.at(i) == '.') {
    ++i;
    fraction = digits();
    if (strict && fraction == 0) return false;
  }
  if (whole + fraction == 0) return false;
  if (i < n && (t.at(i) == 'e' || t.at(i) == 'E')) {
    ++i;
    if (i < n && (t.at(i) == '+' || t.at(i) == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

bool IsNotFinite(QString text) {
  text = text.toLower();
  if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) text.remove(0, 1);
  return text == QLatin1String("nan") || text == QLatin1String("inf") ||
         text == QLatin1String("infinity");
}

// Whether a decimal that a double cannot hold is too close to 0 (else too large): the place of
// its first significant digit plus the exponent written is below 0.
bool Tiny(const QByteArray &t) {
  const qsizetype n = t.size();
  qsizetype i = 0;
  if (i < n && (t.at(i) == '-' || t.at(i) == '+')) ++i;
  std::int64_t place = 0;
  bool significant = false;
  qsizetype whole = 0;  // digits before the point, from the first that is not 0
  for (; i < n && IsDigit(t.at(i)); ++i) {
    significant = significant || t.at(i) != '0';
    if (significant) ++whole;
  }
  if (significant) place = whole - 1;
  if (i < n && t.at(i) == '.') {
    for (++i; i < n && IsDigit(t.at(i)); ++i) {
      if (!significant) {
        --place;
        significant = t.at(i) != '0';
      }
    }
  }
  if (!significant) return true;  // zero
  std::int64_t exponent = 0;
  bool negative = false;
  if (i < n && (t.at(i) == 'e' || t.at(i) == 'E')) {
    ++i;
    if (i < n && (t.at(i) == '+' || t.at(i) == '-')) negative = t.at(i++) == '-';
    // Saturated: far past any double either way.
    for (; i < n && IsDigit(t.at(i)); ++i) {
      exponent = std::min<std::int64_t>(exponent * 10 + (t.at(i) - '0'), 1000000000);
    }
  }
  return place + (negative ? -exponent : exponent) < 0;
}

// The number a decimal text stands for: one too large for a double is infinite (out of every
// type's range), one too small is 0.
std::optional<double> ReadNumber(const Given &given, QString &why) {
  const QByteArray &text = given.number;
  if (!IsDecimal(text, given.strict)) {
    why = IsNotFinite(QString::fromUtf8(text)) ? QStringLiteral("not a finite number")
                                               : QStringLiteral("not a number");
    return std::nullopt;
  }
  const bool negative = text.startsWith('-');
  const char *begin = text.constData() + (text.startsWith('+') ? 1 : 0);
  const char *end = text.constData() + text.size();
  double value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (Tiny(text)) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc() || ptr != end) {
    why = QStringLiteral("not a number");
    return std::nullopt;
  }
  return value;
}

// A word from the strings a sample shows for hex ("0x00FF") and bits ("0000000011111111");
// nothing when the text is neither, and a value past 0xFFFF (saturated) when it is too large.
std::optional<quint32> ReadWordText(const QString &text, DataType type) {
  quint32 value = 0;
  const auto add = [&](quint32 base, quint32 digit) {
    value = std::min<quint32>(value * base + digit, 0x10000);
  };
  if (type == DataType::Hex) {
    if (text.size() < 3 || text.at(0) != QLatin1Char('0') ||
        (text.at(1) != QLatin1Char('x') && text.at(1) != QLatin1Char('X'))) {
      return std::nullopt;
    }
    for (qsizetype i = 2; i < text.size(); ++i) {
      const char16_t c = text.at(i).unicode();
      if (c >= u'0' && c <= u'9') {
        add(16, c - u'0');
      } else if (c >= u'a' && c <= u'f') {
        add(16, c - u'a' + 10);
      } else if (c >= u'A' && c <= u'F') {
        add(16, c - u'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }
  if (text.isEmpty()) return std::nullopt;
  for (const QChar c : text) {
    if (c != QLatin1Char('0') && c != QLatin1Char('1')) return std::nullopt;
    add(2, c == QLatin1Char('1') ? 1 : 0);
  }
  return value;
}

// The words of one value: WordsPerValue() of them at out.
bool ToWords(const Given &given, const host::Variable &tag, quint16 *out, QString &why) {
  const DataType type = tag.type;
  const bool word = tag.IsWord();
  const bool textual = word && (type == DataType::Hex || type == DataType::Bits);
  const QString shown =
      given.string ? QLatin1Char('"') + Shown(given.text) + QLatin1Char('"') : Shown(given.number);
  if (given.string) {
    if (IsNotFinite(given.text)) {
      why = QStringLiteral("not a finite number");
      return false;
    }
    if (!textual) {
      why = QStringLiteral("%1 is a string: a number is needed").arg(shown);
      return false;
    }
    const std::optional<quint32> value = ReadWordText(given.text, type);
    if (!value) {
      why = type == DataType::Hex
                ? QStringLiteral("%1 is not hex, as \"0x00FF\"").arg(shown)
                : QStringLiteral("%1 is not bits, as \"0000000011111111\"").arg(shown);
      return false;
    }
    if (*value > 0xFFFF) {
      // Hex and bits take no scale.
      why = QStringLiteral("%1 is out of range for %2")
                .arg(shown, QLatin1String(host::DataTypeName(type)));
      return false;
    }
    out[0] = static_cast<quint16>(*value);
    return true;
  }
  // A bit as dashboards and flow tools send it: JSON's true and false.
  if (!word && (given.number == "true" || given.number == "false")) {
    out[0] = given.number == "true" ? 1 : 0;
    return true;
  }
  const std::optional<double> read = ReadNumber(given, why);
  if (!read) return false;
  return host::EncodeTypedValue(*read, tag.Format(), shown, out, why);
}

// SampleValue's JSON, appended to out.
void AppendSampleValue(QByteArray &out, const host::Variable &tag, const quint16 *words,
                       qsizetype count) {
  const host::ValueFormat format = tag.Format();
  const int width = tag.WordsPerValue();
  const qsizetype held = words == nullptr || count < 0 ? 0 : count / width;
  const qsizetype values = std::min<qsizetype>(std::max(tag.Values(), 0), held);
  const bool array = tag.Values() != 1;
  common::JsonWriter json(out);
  if (array) json.BeginArray();
  char buffer[host::kMaxTypedChars];
  for (qsizetype i = 0; i < values; ++i) {
    const host::TypedText text = host::FormatTypedValue(buffer, format, words, values * width, i);
    if (text.length < 0) {
      json.Null();
      continue;
    }
    // The typed text is a number, or a string of hex digits or bits: nothing to escape.
    json.Append([&](QByteArray &to) {
      if (text.string) to += '"';
      to.append(buffer, text.length);
      if (text.string) to += '"';
    });
  }
  if (array) {
    json.EndArray();
  } else if (values == 0) {
    json.Null();
  }
}

}  // namespace

QByteArray SampleValue(const host::Variable &tag, const quint16 *words, qsizetype count) {
  QByteArray out;
  AppendSampleValue(out, tag, words, count);
  return out;
}

QByteArray SampleTime(const host::LocalTime &time) {
  QByteArray out;
  AppendTime(out, time);
  return out;
}

QByteArray GoodSampleAt(const host::Variable &tag, const quint16 *words, qsizetype count,
                        const QByteArray &timeJson) {
  // One allocation for most: a value of a few numbers, the time and the rest.
  constexpr int kRoom = 96;
  QByteArray out;
  out.reserve(kRoom + timeJson.size());
  common::JsonWriter(out)
      .Begin()
      .Key("value")
      .Append([&](QByteArray &to) { AppendSampleValue(to, tag, words, count); })
      .Key("time")
      .Raw(timeJson)
      .Key("quality")
      .Raw("\"good\"")
      .End();
  return out;
}

QByteArray GoodSample(const host::Variable &tag, const quint16 *words, qsizetype count,
                      const host::LocalTime &time) {
  return GoodSampleAt(tag, words, count, SampleTime(time));
}

QByteArray BadSampleAt(const QString &reason, const QByteArray &timeJson) {
  QByteArray out;
  common::JsonWriter(out)
      .Begin()
      .Key("time")
      .Raw(timeJson)
      .Key("quality")
      .String("bad")
      .Key("reason")
      .String(reason)
      .End();
  return out;
}

QByteArray BadSample(const QString &reason, const host::LocalTime &time) {
  return BadSampleAt(reason, SampleTime(time));
}

QString TopicPrefix(const QString &lineName) {
  QStringView name(lineName);
  if (name.startsWith(QLatin1String("/dev/"))) name = name.mid(5);
  QString level;
  qsizetype bytes = 0;
  bool full = false;
  ForEachCodePoint(name, [&](char32_t c) {
    const bool kept = Publishable(c) && c != U'/' && c != U'+' && c != U'#';
    const int size = kept ? Utf8Bytes(c) : 1;
    full = full || bytes + size > kMaxLineLevelBytes;
    if (full) return;
    bytes += size;
    if (!kept) {
      level += QLatin1Char('_');
    } else if (c >= 0x10000) {
      level += QChar(QChar::highSurrogate(c));
      level += QChar(QChar::lowSurrogate(c));
    } else {
      level += QChar(static_cast<char16_t>(c));
    }
  });
  if (level.isEmpty()) level = QStringLiteral("_");
  return QStringLiteral("vantrel/") + level;
}

bool ValidTopicName(const QString &name) {
  constexpr qsizetype kMaxTopicBytes = 65535;
  bool valid = !name.isEmpty();
  bool levelEmpty = true;
  qsizetype bytes = 0;
  ForEachCodePoint(name, [&](char32_t c) {
    if (c == U'+' || c == U'#' || !Publishable(c)) valid = false;
    if (c == U'/') {
      if (levelEmpty) valid = false;
      levelEmpty = true;
    } else {
      levelEmpty = false;
    }
    bytes += Utf8Bytes(c);
  });
  return valid && !levelEmpty && bytes <= kMaxTopicBytes;
}

std::optional<std::vector<quint16>> ParseSet(const QByteArray &payload, const host::Variable &tag,
                                             QString &why) {
  why.clear();
  if (payload.size() > kMaxSetPayload) {
    why = QStringLiteral("payload larger than %1 bytes").arg(kMaxSetPayload);
    return std::nullopt;
  }
  const int width = tag.WordsPerValue();
  if (tag.count < 1 || tag.count % width != 0) {
    why = QStringLiteral("the tag holds no whole values");
    return std::nullopt;
  }
  if (tag.IsWord() && host::TakesScale(tag.type) && !host::IsScale(tag.scale)) {
    why = QStringLiteral("the tag's scale is not a number other than 0");
    return std::nullopt;
  }
  GivenValues given;
  if (!SetReader(payload).Read(given, why)) return std::nullopt;
  const qsizetype expected = tag.Values();
  const auto got = static_cast<qsizetype>(given.items.size());
  if (got != expected) {
    why = QStringLiteral("expected %1 %2, got %3")
              .arg(expected)
              .arg(expected == 1 ? QStringLiteral("value") : QStringLiteral("values"))
              .arg(got);
    return std::nullopt;
  }
  std::vector<quint16> words(static_cast<std::size_t>(tag.count));
  for (qsizetype i = 0; i < got; ++i) {
    QString reason;
    if (!ToWords(given.items[static_cast<std::size_t>(i)], tag, words.data() + i * width, reason)) {
      why = given.array ? QStringLiteral("value %1 of %2: %3").arg(i + 1).arg(got).arg(reason)
                        : reason;
      return std::nullopt;
    }
  }
  return words;
}

}  // namespace vantrel::gateway
