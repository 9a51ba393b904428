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

std::optional<QString> ParseJson(const QByteArray &contents, QList<Tag> &tags) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(contents, &error);
  if (error.error != QJsonParseError::NoError) {
    const int line = 1 + static_cast<int>(contents.left(error.offset).count('\n'));
    return QStringLiteral("line %1: %2").arg(line).arg(error.errorString());
  }
  if (!document.isArray()) return QStringLiteral("the tags must be a JSON array of objects");
  const QJsonArray array = document.array();
  for (int i = 0; i < array.size(); ++i) {
    Tag tag;
    tag.where = QStringLiteral("entry %1").arg(i + 1);
    const auto fault = [&](const QString &why) { return tag.where + QStringLiteral(": ") + why; };
    if (!array.at(i).isObject()) return fault(QStringLiteral("not an object"));
    const QJsonObject object = array.at(i).toObject();
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue address = object.value(QStringLiteral("address"));
    const QJsonValue count = object.value(QStringLiteral("count"));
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
    tags.append(tag);
  }
  return std::nullopt;
}

bool IsHeader(const QStringList &fields) {
  return fields.size() >= 2 && fields.size() <= 3 &&
         fields.at(0).compare(QLatin1String("name"), Qt::CaseInsensitive) == 0 &&
         fields.at(1).compare(QLatin1String("address"), Qt::CaseInsensitive) == 0 &&
         (fields.size() == 2 ||
          fields.at(2).compare(QLatin1String("count"), Qt::CaseInsensitive) == 0);
}

std::optional<QString> ParseCsv(const QByteArray &contents, QList<Tag> &tags) {
  const QList<QByteArray> lines = contents.split('\n');
  bool first = true;
  for (int i = 0; i < lines.size(); ++i) {
    const QString line = QString::fromUtf8(lines.at(i)).trimmed();
    if (line.isEmpty()) continue;
    Tag tag;
    tag.where = QStringLiteral("line %1").arg(i + 1);
    QStringList fields = line.split(QLatin1Char(','));
    for (QString &field : fields) field = field.trimmed();
    if (first && IsHeader(fields)) {
      first = false;
      continue;
    }
    first = false;
    if (fields.size() < 2 || fields.size() > 3) {
      return tag.where + QStringLiteral(": expected name,address[,count]");
    }
    tag.name = fields.at(0);
    tag.address = fields.at(1);
    if (tag.address.isEmpty()) return tag.where + QStringLiteral(": the address is missing");
    if (fields.size() == 3 && !fields.at(2).isEmpty()) {
      bool ok = false;
      const int count = fields.at(2).toInt(&ok);
      bool digits = true;
      for (const QChar c : fields.at(2)) digits = digits && c >= '0' && c <= '9';
      if (!ok || !digits || count < 1) {
        return tag.where + QStringLiteral(": the count must be a positive number");
      }
      tag.count = count;
    }
    tags.append(tag);
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> ParseTags(const QByteArray &contents, QList<Tag> &tags) {
  tags.clear();
  for (const char c : contents) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const std::optional<QString> bad =
        c == '[' ? ParseJson(contents, tags) : ParseCsv(contents, tags);
    if (bad) return bad;
    break;
  }
  if (tags.isEmpty()) return QStringLiteral("no tags in the file");
  return std::nullopt;
}

std::optional<QString> LoadTags(const QString &path, QList<Tag> &tags) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return file.errorString();
  const QByteArray contents = file.read(kMaxFileSize + 1);
  if (contents.size() > kMaxFileSize) return QStringLiteral("larger than 16 MiB");
  if (file.error() != QFileDevice::NoError) return file.errorString();
  return ParseTags(contents, tags);
}

}  // namespace vantrel::host
