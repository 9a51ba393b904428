// vantrel-poll's tag files (--tags), JSON or CSV, from any bytes, then resolved into the
// variables a run polls as the program does, with the driver checking each address. Promises: a
// file refused says why, and one whose first character is '{' is refused; a file accepted gives
// at least one tag, each with an address, a count of 1 or more, a scale (when given) finite and
// not 0, a name (when given) without control characters and not taken by another tag; a JSON
// file gives a tag per entry, "entry N" in order, and has no key but the six, a tag writable
// exactly when its entry says "writable": true; a JSON key refused as unknown or given twice is
// one of the entry it names. The tags written back as CSV, every field quoted, read back the
// same. Resolved, each tag is a run inside its area of its count of values (a 32-bit type two
// words each), and every value shown has a name of its own; a tag refused is named with the file
// and where in it.
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fuzz_input.h"
#include "host/tags.h"
#include "host/targets.h"
#include "poll/options.h"
#include "protocol/area.h"
#include "vantrel.h"

namespace {

using vantrel::host::DataType;
using vantrel::host::Tag;

// Resolving gives every value shown a name: bounded, as a tag may count 10000 words.
constexpr qint64 kMaxResolvedValues = 4096;
constexpr int kMaxResolvedTags = 256;

const vantrel::host::DriverApi &Driver() {
  static const vantrel::host::DriverApi api = [] {
    vantrel::host::DriverApi a;
    a.CheckAddrCorrect = &::CheckAddrCorrect;
    a.AddrStringToInt = &::AddrStringToInt;
    return a;
  }();
  return api;
}

bool HasControl(const QString &text) {
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// What a field must be to be written in a CSV line and read back as it was.
bool Writable(const QString &text) {
  return !HasControl(text) && QString::fromUtf8(text.toUtf8()) == text;
}

QByteArray Quoted(const QString &text) {
  QString quoted = text;
  quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return '"' + quoted.toUtf8() + '"';
}

bool SameTag(const Tag &a, const Tag &b) {
  return a.name == b.name && a.address == b.address && a.count == b.count && a.type == b.type &&
         a.scale == b.scale && a.writable == b.writable;
}

// The tags as a CSV file with a header, every name and address quoted.
QByteArray AsCsv(const QList<Tag> &tags) {
  QByteArray csv("name,address,count,type,scale,writable\n");
  for (const Tag &tag : tags) {
    csv += Quoted(tag.name) + ',' + Quoted(tag.address) + ',' + QByteArray::number(tag.count) +
           ',' + (tag.type ? vantrel::host::DataTypeName(*tag.type) : "") + ',' +
           (tag.scale ? QByteArray::number(*tag.scale, 'g', 17) : QByteArray()) + ',' +
           (tag.writable ? "true" : "false") + '\n';
  }
  return csv;
}

// A key the parser named in "entry N, line L: unknown key "K" ..." or "... the key "K" comes
// twice" is a key of entry N of the document.
void CheckNamedKey(const QString &error, const QJsonArray &entries) {
  static const QRegularExpression named(
      QStringLiteral("^entry (\\d+), line \\d+: (?:unknown key|the key) \"(.*)\" "));
  const QRegularExpressionMatch match = named.match(error);
  if (!match.hasMatch()) return;
  const int entry = match.captured(1).toInt();
  FUZZ_REQUIRE(entry >= 1 && entry <= entries.size());
  FUZZ_REQUIRE(entries.at(entry - 1).toObject().contains(match.captured(2)));
}

void Resolve(const QList<Tag> &tags, const vantrel::host::TypeDefaults &defaults) {
  qint64 values = 0;
  for (const Tag &tag : tags) values += std::min(tag.count, 10000);
  if (tags.size() > kMaxResolvedTags || values > kMaxResolvedValues) return;

  vantrel::poll::Options options;
  options.tagFile = QStringLiteral("tags.csv");
  options.tags = tags;
  options.types = defaults;
  QList<vantrel::host::Variable> variables;
  QList<vantrel::host::WriteRequest> writes;
  QString error;
  if (!vantrel::host::ResolveTargets(Driver(), options, variables, writes, error)) {
    FUZZ_REQUIRE(error.startsWith(QLatin1String("tags.csv: ")));
    return;
  }
  FUZZ_REQUIRE(variables.size() == tags.size());
  QSet<QString> names;
  for (int i = 0; i < tags.size(); ++i) {
    const Tag &tag = tags[i];
    const vantrel::host::Variable &v = variables[i];
    const std::optional<vantrel::Area> area = vantrel::FindArea(v.area);
    FUZZ_REQUIRE(area.has_value());
    const vantrel::AreaInfo &info = vantrel::Info(*area);
    FUZZ_REQUIRE(v.addr >= 0 && qint64{v.addr} + v.count <= info.addresses);
    FUZZ_REQUIRE(v.label == tag.name);
    if (info.kind == vantrel::AreaKind::Word) {
      const DataType type = tag.type.value_or(defaults.type);
      FUZZ_REQUIRE(v.type == type && v.order == defaults.order);
      FUZZ_REQUIRE(qint64{v.count} == qint64{tag.count} * vantrel::host::WordsPerValue(type));
      FUZZ_REQUIRE(v.scale == tag.scale.value_or(1.0));
    } else {
      FUZZ_REQUIRE(!tag.type && !tag.scale && v.count == tag.count);
    }
    for (int value = 0; value < v.Values(); ++value) {
      const QString name = v.ValueName(value);
      FUZZ_REQUIRE(!names.contains(name));
      names.insert(name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const QByteArray contents(reinterpret_cast<const char *>(data), static_cast<int>(size));
  QList<Tag> tags;
  QString error;
  const bool accepted = vantrel::host::ParseTags(contents, tags, error);

  // The document as it is, when it is JSON without comments.
  QByteArray text = contents;
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  // The first character that is not a space, a tab or a line end.
  char first = ' ';
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      first = c;
      break;
    }
  }
  const QJsonDocument document = QJsonDocument::fromJson(text);

  if (!accepted) {
    FUZZ_REQUIRE(!error.isEmpty());
    if (document.isArray()) CheckNamedKey(error, document.array());
    return 0;
  }
  FUZZ_REQUIRE(first != '{');
  FUZZ_REQUIRE(!tags.isEmpty());
  const bool json = tags.first().where.startsWith(QLatin1String("entry "));
  if (first == '[') FUZZ_REQUIRE(json);
  QSet<QString> names;
  bool writable = true;
  int lastLine = 0;
  for (int i = 0; i < tags.size(); ++i) {
    const Tag &tag = tags[i];
    FUZZ_REQUIRE(!tag.address.isEmpty() && tag.count >= 1);
    FUZZ_REQUIRE(!tag.scale || (std::isfinite(*tag.scale) && *tag.scale != 0));
    if (!tag.name.isEmpty()) {
      FUZZ_REQUIRE(!HasControl(tag.name) && !names.contains(tag.name));
      names.insert(tag.name);
    }
    if (json) {
      FUZZ_REQUIRE(tag.where == QStringLiteral("entry %1").arg(i + 1));
    } else {
      FUZZ_REQUIRE(tag.where.startsWith(QLatin1String("line ")));
      const int line = tag.where.mid(5).toInt();
      FUZZ_REQUIRE(line > lastLine);
      lastLine = line;
    }
    writable = writable && Writable(tag.name) && Writable(tag.address);
  }
  if (json && document.isArray()) {
    const QJsonArray entries = document.array();
    FUZZ_REQUIRE(entries.size() == tags.size());
    for (int i = 0; i < entries.size(); ++i) {
      const QJsonObject entry = entries.at(i).toObject();
      for (const QString &key : entry.keys()) {
        FUZZ_REQUIRE(key == QLatin1String("name") || key == QLatin1String("address") ||
                     key == QLatin1String("count") || key == QLatin1String("type") ||
                     key == QLatin1String("scale") || key == QLatin1String("writable"));
      }
      const QJsonValue flag = entry.value(QLatin1String("writable"));
      FUZZ_REQUIRE(flag.isUndefined() || flag.isBool());
      FUZZ_REQUIRE(tags[i].writable == flag.toBool(false));
    }
  }

  if (writable) {
    QList<Tag> again;
    QString why;
    FUZZ_REQUIRE(vantrel::host::ParseTags(AsCsv(tags), again, why));
    FUZZ_REQUIRE(again.size() == tags.size());
    for (int i = 0; i < tags.size(); ++i) FUZZ_REQUIRE(SameTag(again[i], tags[i]));
  }

  // The run's --type and --word-order, for the tags that do not say, picked by the input.
  vantrel::host::TypeDefaults defaults;
  defaults.type = static_cast<DataType>(size % 7);
  defaults.order =
      size % 2 == 0 ? vantrel::host::WordOrder::LowFirst : vantrel::host::WordOrder::HighFirst;
  Resolve(tags, defaults);
  return 0;
}
