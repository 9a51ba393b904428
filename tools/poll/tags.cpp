/*
 * Reads a tag file into a list of tags. LoadTags limits the size and reads the bytes, ParseTags
 * picks the JSON or the CSV parser by the first non-blank byte, and the parser appends a tag per
 * entry until one is malformed, which ends it with a message saying where. After a failure the
 * list may still hold the tags before the bad one, so callers must go by the returned bool.
 */
#include "poll/tags.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cmath>

namespace vantrel::host {

namespace {

// Far more than any controller's worth of variables.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

bool ParseJson(const QByteArray &contents, QList<Tag> &tags, QString &error) {
  const auto fail = [&](const QString &why) {
    error = why;
    return false;
  };
  QJsonParseError parsed;
  const QJsonDocument document = QJsonDocument::fromJson(contents, &parsed);
  if (parsed.error != QJsonParseError::NoError) {
    const int line = 1 + static_cast<int>(contents.left(parsed.offset).count('\n'));
    return fail(QStringLiteral("line %1: %2").arg(line).arg(parsed.errorString()));
  }
  if (!document.isArray()) return fail(QStringLiteral("the tags must be a JSON array of objects"));
  const QJsonArray array = document.array();
  for (int i = 0; i < array.size(); ++i) {
    Tag tag;
    tag.where = QStringLiteral("entry %1").arg(i + 1);
    const auto fault = [&](const QString &why) {
      return fail(tag.where + QStringLiteral(": ") + why);
    };
    if (!array.at(i).isObject()) return fault(QStringLiteral("not an object"));
    const QJsonObject object = array.at(i).toObject();
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue address = object.value(QStringLiteral("address"));
    const QJsonValue count = object.value(QStringLiteral("count"));
    if (!name.isUndefined() && !name.isString()) return fault(QStringLiteral("name: not a string"));
    // A missing address is undefined, hence not a string, and is refused here. A missing name is
    // accepted and becomes an empty one.
    if (!address.isString() || address.toString().isEmpty()) {
      return fault(QStringLiteral("address: a string such as \"D100\" is needed"));
    }
    tag.name = name.toString();
    tag.address = address.toString();
    if (!count.isUndefined()) {
      const double number = count.toDouble(0);
      // Lets through whole numbers from 1 to 1e9, which fit an int; 2.5 and the string "10" are
      // refused.
      if (!count.isDouble() || !std::isfinite(number) || number < 1 || number > 1e9 ||
          number != std::floor(number)) {
        return fault(QStringLiteral("count: the count must be a positive number"));
      }
      tag.count = static_cast<int>(number);
    }
    tags.append(tag);
  }
  return true;
}

bool IsHeader(const QStringList &fields) {
  return fields.size() >= 2 && fields.size() <= 3 &&
         fields.at(0).compare(QLatin1String("name"), Qt::CaseInsensitive) == 0 &&
         fields.at(1).compare(QLatin1String("address"), Qt::CaseInsensitive) == 0 &&
         (fields.size() == 2 ||
          fields.at(2).compare(QLatin1String("count"), Qt::CaseInsensitive) == 0);
}

bool ParseCsv(const QByteArray &contents, QList<Tag> &tags, QString &error) {
  const QList<QByteArray> lines = contents.split('\n');
  bool first = true;
  for (int i = 0; i < lines.size(); ++i) {
    const QString line = QString::fromUtf8(lines.at(i)).trimmed();
    if (line.isEmpty()) continue;
    Tag tag;
    // Skipped blank lines still count in i, so the number matches the file as an editor shows it.
    tag.where = QStringLiteral("line %1").arg(i + 1);
    // Splits at each comma, with no regard to quotes, so neither a name nor an address can hold
    // one.
    QStringList fields = line.split(QLatin1Char(','));
    for (QString &field : fields) field = field.trimmed();
    // Only the first non-blank line can be the header; the same text further down is taken as a
    // tag.
    if (first && IsHeader(fields)) {
      first = false;
      continue;
    }
    first = false;
    const auto fail = [&](const char *why) {
      error = tag.where + QLatin1String(why);
      return false;
    };
    if (fields.size() < 2 || fields.size() > 3) return fail(": expected name,address[,count]");
    tag.name = fields.at(0);
    tag.address = fields.at(1);
    if (tag.address.isEmpty()) return fail(": the address is missing");
    if (fields.size() == 3 && !fields.at(2).isEmpty()) {
      bool ok = false;
      const int count = fields.at(2).toInt(&ok);
      bool digits = true;
      // toInt accepts a leading sign, so the digits are checked as well: "+5" is refused. A number
      // too large for an int already fails in toInt.
      for (const QChar c : fields.at(2)) digits = digits && c >= '0' && c <= '9';
      if (!ok || !digits || count < 1) return fail(": the count must be a positive number");
      tag.count = count;
    }
    tags.append(tag);
  }
  return true;
}

}  // namespace

bool ParseTags(const QByteArray &contents, QList<Tag> &tags, QString &error) {
  tags.clear();
  // Runs over blanks only; the first other byte has the whole contents parsed, and the loop ends.
  // Blank contents, "[]" and a lone header line all end up at the empty check below.
  for (const char c : contents) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (!(c == '[' ? ParseJson(contents, tags, error) : ParseCsv(contents, tags, error))) {
      return false;
    }
    break;
  }
  if (tags.isEmpty()) {
    error = QStringLiteral("no tags in the file");
    return false;
  }
  return true;
}

bool LoadTags(const QString &path, QList<Tag> &tags, QString &error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = file.errorString();
    return false;
  }
  // Asks for one byte more than the limit, which tells a file that is too large from one of
  // exactly 16 MiB without reading it all.
  const QByteArray contents = file.read(kMaxFileSize + 1);
  if (contents.size() > kMaxFileSize) {
    error = QStringLiteral("larger than 16 MiB");
    return false;
  }
  // Checked before parsing, or a failed read could pass for an empty or a shorter file.
  if (file.error() != QFileDevice::NoError) {
    error = file.errorString();
    return false;
  }
  return ParseTags(contents, tags, error);
}

}  // namespace vantrel::host
