// Where things are in a JSON text: QJsonDocument keeps neither lines nor the order of keys nor
// a key given twice, so a scan of the text (already parsed well by Qt) finds them: an object's
// keys as written, with their lines, and an array's entries, to a depth. What the gateway's map
// file and site file say of their errors ("entry 2 of coils, line 5") comes from here.
//
//   const common::JsonNode top = common::ScanJson(text, 3);
//   for (const common::JsonMember &member : top.members) ... member.key, member.line
#ifndef VANTREL_COMMON_JSON_LAYOUT_H
#define VANTREL_COMMON_JSON_LAYOUT_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace vantrel::common {

struct JsonMember;

struct JsonNode {
  int line = 1;
  std::vector<JsonMember> members;  // an object's keys, as written
  std::vector<JsonNode> items;      // an array's entries
};

struct JsonMember {
  std::optional<QString> key;  // none: a key Qt would hold under another spelling
  int line = 1;
  JsonNode value;
};

// The text's value, its objects and arrays taken apart to depth levels below the top; deeper
// values only skipped, so that the scan needs no more stack than that. json has been parsed
// well by Qt.
JsonNode ScanJson(const QByteArray &json, int depth);

// The line of contents that offset lies on, from 1.
int LineAt(const QByteArray &contents, qsizetype offset);

}  // namespace vantrel::common

#endif  // VANTREL_COMMON_JSON_LAYOUT_H
