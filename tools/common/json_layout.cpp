#include "common/json_layout.h"

#include "common/json_key.h"

namespace vantrel::common {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

class Scanner {
 public:
  explicit Scanner(const QByteArray &json) : json_(json), n_(json.size()) {}

  // Objects and arrays are taken apart to depth levels below the top; deeper values only
  // skipped, so that the scan needs no more stack than that.
  JsonNode Value(int depth) {
    SkipBlank();
    JsonNode node;
    node.line = line_;
    if (i_ >= n_) return node;
    const char c = json_.at(i_);
    if (depth <= 0 || (c != '{' && c != '[')) {
      Skip();
      return node;
    }
    ++i_;
    const char close = c == '{' ? '}' : ']';
    while (true) {
      SkipBlank();
      if (i_ >= n_) return node;
      if (json_.at(i_) == close) {
        ++i_;
        return node;
      }
      if (json_.at(i_) == ',') {
        ++i_;
        continue;
      }
      if (c == '[') {
        node.items.push_back(Value(depth - 1));
        continue;
      }
      JsonMember member;
      member.line = line_;
      if (json_.at(i_) != '"') return node;  // not expected of text Qt has parsed
      member.key = DecodeJsonKey(String());
      SkipBlank();
      if (i_ < n_ && json_.at(i_) == ':') ++i_;
      member.value = Value(depth - 1);
      node.members.push_back(std::move(member));
    }
  }

 private:
  void SkipBlank() {
    while (i_ < n_ && IsBlank(json_.at(i_))) Step();
  }

  void Step() {
    if (json_.at(i_) == '\n') ++line_;
    ++i_;
  }

  // A string's raw text, past its closing quote.
  QByteArray String() {
    ++i_;
    const qsizetype start = i_;
    while (i_ < n_ && json_.at(i_) != '"') {
      if (json_.at(i_) == '\\' && i_ + 1 < n_) Step();
      Step();
    }
    const QByteArray raw = json_.mid(start, i_ - start);
    if (i_ < n_) ++i_;
    return raw;
  }

  // One value of any kind, whole.
  void Skip() {
    int depth = 0;
    while (i_ < n_) {
      const char c = json_.at(i_);
      if (c == '"') {
        String();
      } else if (c == '{' || c == '[') {
        ++depth;
        Step();
      } else if (c == '}' || c == ']') {
        if (depth == 0) return;  // the end of the enclosing value
        --depth;
        Step();
      } else if (depth == 0 && (c == ',' || IsBlank(c))) {
        return;
      } else {
        Step();
      }
      if (depth == 0 && (c == '"' || c == '}' || c == ']')) return;
    }
  }

  const QByteArray &json_;
  const qsizetype n_;
  qsizetype i_ = 0;
  int line_ = 1;
};

}  // namespace

JsonNode ScanJson(const QByteArray &json, int depth) {
  return Scanner(json).Value(depth);
}

int LineAt(const QByteArray &contents, qsizetype offset) {
  return 1 + static_cast<int>(contents.left(offset).count('\n'));
}

}  // namespace vantrel::common
