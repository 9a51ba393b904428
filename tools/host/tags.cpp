#include "host/tags.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "common/json_key.h"
#include "common/json_layout.h"
#include "common/options.h"
#include "common/text_file.h"

namespace vantrel::host {

namespace {

// Far more than any controller's worth of variables.

// The keys of a JSON tag and the columns of a CSV one, in the order a CSV line without a header
// gives them; writable only under a header, so that such a line keeps its five fields.
enum Key { kName, kAddress, kCount, kType, kScale, kWritable, kKeys };
constexpr std::array<const char *, kKeys> kKeyNames = {"name", "address", "count",
                                                       "type", "scale",   "writable"};
constexpr char kKeyList[] = "name, address, count, type, scale, writable";

int KeyOf(const QString &text, Qt::CaseSensitivity cs) {
  for (int k = 0; k < kKeys; ++k) {
    if (text.compare(QLatin1String(kKeyNames[k]), cs) == 0) return k;
  }
  return -1;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The contents with comment lines (first non-blank character '#') blanked: every other byte
// stays where it was, so that offsets and line numbers still hold. No JSON string spans a line,
// so a comment line never lies inside one.
QByteArray WithoutComments(QByteArray contents) {
  char *bytes = contents.data();
  qsizetype start = 0;
  while (start < contents.size()) {
    qsizetype end = contents.indexOf('\n', start);
    if (end < 0) end = contents.size();
    qsizetype first = start;
    while (first < end && IsBlank(contents.at(first))) ++first;
    if (first < end && contents.at(first) == '#') {
      for (qsizetype i = first; i < end; ++i) bytes[i] = ' ';
    }
    start = end + 1;
  }
  return contents;
}

// Where each entry of a well-formed top-level JSON array begins, and the keys of the entries
// that are objects, in the order written, with their lines: QJsonObject keeps neither the order
// nor a key given twice.
struct EntryKeys {
  int line = 1;
  std::vector<std::pair<std::optional<QString>, int>> keys;  // no key: one Qt would read otherwise
};

std::vector<EntryKeys> ScanEntries(const QByteArray &json) {
  std::vector<EntryKeys> entries;
  const qsizetype n = json.size();
  int depth = 0;
  int line = 1;
  bool inObject = false;  // the current entry is an object
  bool expectKey = false;
  for (qsizetype i = 0; i < n; ++i) {
    const char c = json.at(i);
    if (c == '\n') {
      ++line;
    } else if (c == '"') {
      const qsizetype start = i + 1;
      for (++i; i < n && json.at(i) != '"'; ++i) {
        if (json.at(i) == '\\') ++i;
      }
      if (depth == 1) {
        entries.push_back({line, {}});
        inObject = false;
      } else if (depth == 2 && inObject && expectKey) {
        entries.back().keys.emplace_back(
            common::DecodeJsonKey(json.mid(start, std::min(i, n) - start)), line);
        expectKey = false;
      }
    } else if (c == '{' || c == '[') {
      if (depth == 1) {
        entries.push_back({line, {}});
        inObject = c == '{';
      }
      ++depth;
      expectKey = depth == 2 && inObject;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',') {
      expectKey = depth == 2 && inObject;
    } else if (depth == 1 && !IsBlank(c)) {
      // A number, true, false or null: an entry of its own, up to the next separator.
      entries.push_back({line, {}});
      inObject = false;
      while (i + 1 < n && json.at(i + 1) != ',' && json.at(i + 1) != ']' &&
             !IsBlank(json.at(i + 1))) {
        ++i;
      }
    }
  }
  return entries;
}

bool HasControl(const QString &text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
  }
  return false;
}

// Spreadsheets write TRUE and FALSE; people write yes and no.
std::optional<bool> ParseFlag(const QString &text) {
  for (const char *yes : {"true", "yes", "1"}) {
    if (text.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0) return true;
  }
  for (const char *no : {"false", "no", "0"}) {
    if (text.compare(QLatin1String(no), Qt::CaseInsensitive) == 0) return false;
  }
  return std::nullopt;
}

QString NotAType(const QString &text) {
  return QStringLiteral("%1 is not a type (%2)").arg(text, QLatin1String(DataTypeNames()));
}

bool ParseJson(const QByteArray &contents, QList<Tag> &tags, QString &error) {
  const auto fail = [&](const QString &why) {
    error = why;
    return false;
  };
  QJsonParseError parsed;
  const QJsonDocument document = QJsonDocument::fromJson(contents, &parsed);
  if (parsed.error != QJsonParseError::NoError) {
    return fail(QStringLiteral("line %1: %2")
                    .arg(common::LineAt(contents, parsed.offset))
                    .arg(parsed.errorString()));
  }
  if (document.isObject()) {
    return fail(
        QStringLiteral("a JSON object, where the tags are a JSON array of objects: "
                       "[{\"name\": \"speed\", \"address\": \"D100\"}, ...]"));
  }
  if (!document.isArray()) return fail(QStringLiteral("the tags must be a JSON array of objects"));
  const QJsonArray array = document.array();
  const std::vector<EntryKeys> entries = ScanEntries(contents);
  for (int i = 0; i < array.size(); ++i) {
    Tag tag;
    tag.where = QStringLiteral("entry %1").arg(i + 1);
    const auto fault = [&](const QString &why) {
      return fail(tag.where + QStringLiteral(": ") + why);
    };
    if (!array.at(i).isObject()) return fault(QStringLiteral("not an object"));
    if (static_cast<std::size_t>(i) < entries.size()) {
      std::array<bool, kKeys> seen{};
      for (const auto &[decoded, line] : entries[static_cast<std::size_t>(i)].keys) {
        const QString at = QStringLiteral("%1, line %2: ").arg(tag.where).arg(line);
        if (!decoded) {
          return fail(at + QStringLiteral("a key holds a control character or a byte-order mark"));
        }
        const QString &key = *decoded;
        const int k = KeyOf(key, Qt::CaseSensitive);
        if (k < 0) {
          return fail(at + QStringLiteral("unknown key \"%1\" (the keys: %2)")
                               .arg(key, QLatin1String(kKeyList)));
        }
        if (seen[k]) return fail(at + QStringLiteral("the key \"%1\" comes twice").arg(key));
        seen[k] = true;
      }
    }
    const QJsonObject object = array.at(i).toObject();
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue address = object.value(QStringLiteral("address"));
    const QJsonValue count = object.value(QStringLiteral("count"));
    const QJsonValue type = object.value(QStringLiteral("type"));
    const QJsonValue scale = object.value(QStringLiteral("scale"));
    const QJsonValue writable = object.value(QStringLiteral("writable"));
    if (!name.isUndefined() && !name.isString()) return fault(QStringLiteral("name: not a string"));
    if (!address.isString() || address.toString().isEmpty()) {
      return fault(QStringLiteral("address: a string such as \"D100\" is needed"));
    }
    tag.name = name.toString();
    tag.address = address.toString();
    if (!count.isUndefined()) {
      const double number = count.toDouble(0);
      if (!count.isDouble() || !std::isfinite(number) || number < 1 || number > 1e9 ||
          number != std::floor(number)) {
        return fault(QStringLiteral("count: the count must be a positive number"));
      }
      tag.count = static_cast<int>(number);
    }
    if (!type.isUndefined()) {
      if (!type.isString()) return fault(QStringLiteral("type: not a string"));
      tag.type = ParseDataType(type.toString());
      if (!tag.type) return fault(QStringLiteral("type: ") + NotAType(type.toString()));
    }
    if (!scale.isUndefined()) {
      if (!scale.isDouble() || !IsScale(scale.toDouble())) {
        return fault(QStringLiteral("scale: a number other than 0 is needed, as 0.1"));
      }
      tag.scale = scale.toDouble();
    }
    if (!writable.isUndefined()) {
      if (!writable.isBool()) return fault(QStringLiteral("writable: true or false is needed"));
      tag.writable = writable.toBool();
    }
    tags.append(tag);
  }
  return true;
}

// One CSV line's fields, trimmed; a field may be quoted, with "" for a quote inside.
bool SplitFields(const QString &line, QStringList &fields, QString &why) {
  fields.clear();
  const qsizetype n = line.size();
  const auto space = [&](qsizetype i) {
    return i < n && (line.at(i) == QLatin1Char(' ') || line.at(i) == QLatin1Char('\t'));
  };
  qsizetype i = 0;
  while (true) {
    while (space(i)) ++i;
    QString field;
    if (i < n && line.at(i) == QLatin1Char('"')) {
      bool closed = false;
      for (++i; i < n; ++i) {
        if (line.at(i) != QLatin1Char('"')) {
          field += line.at(i);
        } else if (i + 1 < n && line.at(i + 1) == QLatin1Char('"')) {
          field += QLatin1Char('"');
          ++i;
        } else {
          closed = true;
          ++i;
          break;
        }
      }
      if (!closed) {
        why = QStringLiteral("a quoted field is not closed");
        return false;
      }
      while (space(i)) ++i;
      if (i < n && line.at(i) != QLatin1Char(',')) {
        why = QStringLiteral("a closing quote must end its field");
        return false;
      }
    } else {
      const qsizetype start = i;
      while (i < n && line.at(i) != QLatin1Char(',')) {
        if (line.at(i) == QLatin1Char('"')) {
          why = QStringLiteral(
              "a quote inside a field: quote the whole field, with \"\" for a quote");
          return false;
        }
        ++i;
      }
      field = line.mid(start, i - start).trimmed();
    }
    fields.append(field);
    if (i >= n) return true;
    ++i;  // the comma
  }
}

bool HasDigit(const QString &text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// The first line is a header when it names an address column, or when it has two fields or
// more, none of them empty nor holding a digit: every address does, so such a line is no tag, but a
// header with a misspelled column
// ("name,adress") that would otherwise be read as one. Every field of a header must name a
// column, once, and one of them the address.
bool ReadHeader(const QStringList &fields, std::vector<int> &columns, bool &header, QString &why) {
  bool address = false;
  for (const QString &field : fields) {
    address = address || KeyOf(field, Qt::CaseInsensitive) == kAddress;
  }
  // A single field, or an empty one, is refused as a tag line as it is.
  header = address || (fields.size() >= 2 &&
                       std::none_of(fields.begin(), fields.end(), [](const QString &field) {
                         return field.isEmpty() || HasDigit(field);
                       }));
  if (!header) return true;
  columns.clear();
  std::array<bool, kKeys> seen{};
  for (const QString &field : fields) {
    const int k = KeyOf(field, Qt::CaseInsensitive);
    if (k < 0) {
      why = QStringLiteral("unknown column \"%1\" (the columns: %2)")
                .arg(field, QLatin1String(kKeyList));
      return false;
    }
    if (seen[k]) {
      why = QStringLiteral("the column \"%1\" comes twice").arg(field);
      return false;
    }
    seen[k] = true;
    columns.push_back(k);
  }
  if (!address) {
    why = QStringLiteral("a header needs an address column (the columns: %1)")
              .arg(QLatin1String(kKeyList));
    return false;
  }
  return true;
}

bool ParseCsv(const QByteArray &contents, QList<Tag> &tags, QString &error) {
  const QList<QByteArray> lines = contents.split('\n');
  std::vector<int> columns = {kName, kAddress, kCount, kType, kScale};
  bool named = false;  // a header named the columns
  bool first = true;
  QStringList fields;
  for (int i = 0; i < lines.size(); ++i) {
    const QString line = QString::fromUtf8(lines.at(i)).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    Tag tag;
    tag.where = QStringLiteral("line %1").arg(i + 1);
    const auto fail = [&](const QString &why) {
      error = tag.where + QStringLiteral(": ") + why;
      return false;
    };
    QString why;
    if (!SplitFields(line, fields, why)) return fail(why);
    if (first) {
      first = false;
      if (!ReadHeader(fields, columns, named, why)) return fail(why);
      if (named) continue;
    }
    if (fields.size() > static_cast<qsizetype>(columns.size()) || (!named && fields.size() < 2)) {
      if (!named) return fail(QStringLiteral("expected name,address[,count[,type[,scale]]]"));
      QStringList header;
      for (const int k : columns) header.append(QLatin1String(kKeyNames[k]));
      return fail(QStringLiteral("expected the header's columns: ") +
                  header.join(QLatin1Char(',')));
    }
    std::array<QString, kKeys> value;
    for (qsizetype f = 0; f < fields.size(); ++f) value[columns[f]] = fields.at(f);
    tag.name = value[kName];
    tag.address = value[kAddress];
    if (tag.address.isEmpty()) return fail(QStringLiteral("the address is missing"));
    if (!value[kCount].isEmpty()) {
      const std::optional<int> count = common::ParseInt(value[kCount], 1, INT_MAX);
      if (!count) return fail(QStringLiteral("the count must be a positive number"));
      tag.count = *count;
    }
    if (!value[kType].isEmpty()) {
      tag.type = ParseDataType(value[kType]);
      if (!tag.type) return fail(NotAType(value[kType]));
    }
    if (!value[kScale].isEmpty()) {
      tag.scale = ParseScale(value[kScale]);
      if (!tag.scale) {
        return fail(QStringLiteral("%1 is not a scale: a number other than 0, as 0.1 or 1e-3")
                        .arg(value[kScale]));
      }
    }
    if (!value[kWritable].isEmpty()) {
      const std::optional<bool> writable = ParseFlag(value[kWritable]);
      if (!writable) {
        return fail(QStringLiteral("%1 is not a writable flag (true, false, yes, no, 1 or 0)")
                        .arg(value[kWritable]));
      }
      tag.writable = *writable;
    }
    tags.append(tag);
  }
  return true;
}

}  // namespace

bool ParseTags(const QByteArray &contents, QList<Tag> &tags, QString &error) {
  tags.clear();
  QByteArray text = contents;
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);  // a byte order mark, as editors write
  text = WithoutComments(text);
  for (const char c : text) {
    if (IsBlank(c)) continue;
    if (!(c == '[' || c == '{' ? ParseJson(text, tags, error) : ParseCsv(text, tags, error))) {
      return false;
    }
    break;
  }
  if (tags.isEmpty()) {
    error = QStringLiteral("no tags in the file");
    return false;
  }
  QHash<QString, QString> names;  // name -> where it was first given
  for (const Tag &tag : tags) {
    if (tag.name.isEmpty()) continue;
    if (HasControl(tag.name)) {
      error = tag.where + QStringLiteral(": name: no control characters");
      return false;
    }
    const auto found = names.constFind(tag.name);
    if (found != names.constEnd()) {
      error = QStringLiteral("%1: the name %2 is taken by %3").arg(tag.where, tag.name, *found);
      return false;
    }
    names.insert(tag.name, tag.where);
  }
  return true;
}

bool LoadTags(const QString &path, QList<Tag> &tags, QString &error) {
  QByteArray contents;
  if (!common::ReadTextFile(path, contents, error)) return false;
  return ParseTags(contents, tags, error);
}

}  // namespace vantrel::host
