// Tag files: named variables, as JSON, an array of {"name": "...", "address": "D100",
// "count": 10} (count optional), or as CSV, lines "name,address[,count]" with an optional header
// line "name,address,count" and blank lines skipped. A file whose first non-blank character is
// '[' is JSON.
#ifndef VANTREL_HOST_TAGS_H
#define VANTREL_HOST_TAGS_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

namespace vantrel::host {

struct Tag {
  QString name;     // may be empty: the address names the values then
  QString address;  // "D100", "M12A"
  int count = 1;
  QString where;  // "line 3" or "entry 2", for messages
};

// Parses a tag file's contents; false with the reason it is malformed in error.
bool ParseTags(const QByteArray &contents, QList<Tag> &tags, QString &error);

// Reads and parses a tag file; false with the reason in error.
bool LoadTags(const QString &path, QList<Tag> &tags, QString &error);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_TAGS_H
