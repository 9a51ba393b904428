// The one way the gateway writes JSON: samples, the console's tags, events and history, and the
// status. Members and elements are separated by ", " and keys by ": ", as the samples have
// always been laid out; strings are escaped by AppendJsonString. The caller keeps the nesting
// right; the writer only places the separators.
//
//   QByteArray out;
//   JsonWriter json(out);
//   json.Begin().Key("value").Int(7).Key("quality").String("good").End();  // {"value": 7, ...}
#ifndef VANTREL_TOOLS_COMMON_JSON_WRITER_H
#define VANTREL_TOOLS_COMMON_JSON_WRITER_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>

#include "common/json_string.h"

namespace vantrel::common {

class JsonWriter {
 public:
  explicit JsonWriter(QByteArray &out) : out_(out) {}

  JsonWriter &Begin() { return Open('{'); }
  JsonWriter &End() { return Close('}'); }
  JsonWriter &BeginArray() { return Open('['); }
  JsonWriter &EndArray() { return Close(']'); }
  // A member's key; its value follows.
  JsonWriter &Key(const char *key) {
    Separate();
    out_ += '"';
    out_ += key;
    out_ += "\": ";
    keyed_ = true;
    return *this;
  }
  JsonWriter &String(const QString &text) {
    Separate();
    AppendJsonString(out_, text.toUtf8());
    return *this;
  }
  JsonWriter &String(const char *text) {
    Separate();
    AppendJsonString(out_, QByteArray(text));
    return *this;
  }
  // A string, or null when text is empty.
  JsonWriter &StringOrNull(const QString &text) { return text.isEmpty() ? Null() : String(text); }
  JsonWriter &Int(std::int64_t number) {
    Separate();
    out_ += QByteArray::number(static_cast<qlonglong>(number));
    return *this;
  }
  JsonWriter &Unsigned(std::uint64_t number) {
    Separate();
    out_ += QByteArray::number(static_cast<qulonglong>(number));
    return *this;
  }
  // A number with decimals digits after the point.
  JsonWriter &Fixed(double number, int decimals) {
    Separate();
    out_ += QByteArray::number(number, 'f', decimals);
    return *this;
  }
  JsonWriter &Bool(bool value) { return Raw(value ? "true" : "false"); }
  JsonWriter &Null() { return Raw("null"); }
  // A value already in JSON.
  JsonWriter &Raw(const QByteArray &json) {
    Separate();
    out_ += json;
    return *this;
  }
  JsonWriter &Raw(const char *json) {
    Separate();
    out_ += json;
    return *this;
  }
  // A value that write appends to the text itself, already in JSON.
  template <typename Write>
  JsonWriter &Append(Write &&write) {
    Separate();
    write(out_);
    return *this;
  }

 private:
  JsonWriter &Open(char bracket) {
    Separate();
    out_ += bracket;
    first_ = true;
    return *this;
  }
  JsonWriter &Close(char bracket) {
    out_ += bracket;
    first_ = false;
    keyed_ = false;
    return *this;
  }
  // Before a key, or a value that is not a key's: ", " unless it is the first in its brackets.
  void Separate() {
    if (keyed_) {
      keyed_ = false;  // the key's value: no separator
      return;
    }
    if (!first_) out_ += ", ";
    first_ = false;
  }

  QByteArray &out_;
  bool first_ = true;   // nothing yet inside the innermost brackets (or at the top)
  bool keyed_ = false;  // a key was written, its value comes next
};

}  // namespace vantrel::common

#endif  // VANTREL_TOOLS_COMMON_JSON_WRITER_H
