// Tag files: named variables, as JSON or as CSV. A file whose first non-blank character (past
// comment lines) is '[' is JSON, an array of objects with the keys name (optional), address,
// count (optional, 1), type, scale and writable (optional; true or false, false when not given):
//
//   [{"name": "speed", "address": "D100", "count": 2, "type": "float32", "scale": 0.5},
//    {"name": "setpoint", "address": "D200", "writable": true}]
//
// One whose first is '{' is a JSON object, refused as such; anything else is CSV, a tag a line,
// "name,address[,count[,type[,scale]]]", or the columns a header line names (a first line
// that holds an "address" field, "address,name,type", or two fields or more,
// none empty and none with a digit, as no line with an address has: "name,adress" is refused for
// its unknown column rather than read as a tag); the writable column only under a header, true,
// false, yes, no, 1 or 0 in any case, empty for false. Fields are trimmed, and may be quoted to
// hold a comma or start with '#' ("a,b"; "" inside quotes is a quote). In either form blank lines
// and lines whose first non-blank character is '#' are skipped. The count counts values of the
// tag's type (a float32 is two words). Names are unique; unknown keys and columns are refused.
#ifndef VANTREL_HOST_TAGS_H
#define VANTREL_HOST_TAGS_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

#include "host/typed_value.h"

namespace vantrel::host {

struct Tag {
  QString name;                                 // may be empty: the address names the values then
  QString address;                              // "D100", "M12A"
  int count = 1;                                // values of the type
  QString where;                                // "line 3" or "entry 2", for messages
  std::optional<DataType> type = std::nullopt;  // none: the run's --type
  std::optional<double> scale = std::nullopt;   // shown: value x scale
  bool writable = false;                        // a client of the gateway may write it
};

// Parses a tag file's contents; false with the reason it is malformed in error.
bool ParseTags(const QByteArray &contents, QList<Tag> &tags, QString &error);

// Reads and parses a tag file; false with the reason in error.
bool LoadTags(const QString &path, QList<Tag> &tags, QString &error);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_TAGS_H
