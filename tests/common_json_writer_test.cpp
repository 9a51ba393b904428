// The gateway's JSON writer, which lays out samples, the console's tags and history, and the
// status: ", " between members and elements and ": " after keys at every depth, whatever was
// nested before; strings escaped so that any text reads back as itself. Every output is also
// read back with Qt's parser, so a misplaced separator shows as invalid JSON as well.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "common/json_writer.h"
#include "support/printers.h"

namespace vantrel::common {
namespace {

// Parses text, or fails the test with Qt's reason.
QJsonDocument Parsed(const QByteArray &text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " at "
                                                   << error.offset << " in " << text.toStdString();
  return document;
}

// ---------------------------------------------------------------------------------------------
// Layout

struct LayoutCase {
  const char *name;
  std::function<void(JsonWriter &)> write;
  const char *text;
  friend void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }
};

class JsonWriterLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(JsonWriterLayout, SeparatesMembersAndKeysAtEveryDepth) {
  const LayoutCase &c = GetParam();
  QByteArray out;
  JsonWriter json(out);
  c.write(json);
  EXPECT_EQ(out, QByteArray(c.text));
  Parsed(out);
}

INSTANTIATE_TEST_SUITE_P(
    Nesting, JsonWriterLayout,
    testing::Values(
        LayoutCase{"EmptyObject", [](JsonWriter &j) { j.Begin().End(); }, "{}"},
        LayoutCase{"EmptyArray", [](JsonWriter &j) { j.BeginArray().EndArray(); }, "[]"},
        LayoutCase{"Members",
                   [](JsonWriter &j) {
                     j.Begin().Key("a").Int(1).Key("b").String("x").Key("c").Bool(true);
                     j.Key("d").Bool(false).Key("e").Null().End();
                   },
                   R"({"a": 1, "b": "x", "c": true, "d": false, "e": null})"},
        LayoutCase{"ObjectsInAnArray",
                   [](JsonWriter &j) {
                     j.BeginArray().Begin().Key("a").Int(1).End();
                     j.Begin().Key("b").Int(2).Key("c").Int(3).End().Begin().End().EndArray();
                   },
                   R"([{"a": 1}, {"b": 2, "c": 3}, {}])"},
        LayoutCase{"ArraysInAnObject",
                   [](JsonWriter &j) {
                     j.Begin().Key("a").BeginArray().Int(1).Int(2).EndArray();
                     j.Key("b").BeginArray().EndArray();
                     j.Key("c").BeginArray().BeginArray().EndArray().BeginArray().Int(3);
                     j.EndArray().EndArray().End();
                   },
                   R"({"a": [1, 2], "b": [], "c": [[], [3]]})"},
        // The history's points: arrays of arrays, each after the first separated.
        LayoutCase{"ArraysInAnArray",
                   [](JsonWriter &j) {
                     j.BeginArray().BeginArray().Int(1).Int(2).EndArray();
                     j.BeginArray().Int(3).Int(4).EndArray().EndArray();
                   },
                   "[[1, 2], [3, 4]]"},
        // After a nested value closes, the next key is the outer object's next member.
        LayoutCase{"KeysAfterNestedObjects",
                   [](JsonWriter &j) {
                     j.Begin().Key("a").Begin().Key("b").Begin().Key("c").Int(1).End().End();
                     j.Key("d").Int(2).End();
                   },
                   R"({"a": {"b": {"c": 1}}, "d": 2})"},
        LayoutCase{"KeysAfterEmptyNestedValues",
                   [](JsonWriter &j) {
                     j.Begin().Key("a").Begin().End().Key("b").BeginArray().EndArray();
                     j.Key("c").Int(3).End();
                   },
                   R"({"a": {}, "b": [], "c": 3})"},
        // An object's first member inside an array, and an object first in an array in an
        // object: nothing before either.
        LayoutCase{"NestedFirstOfTheirBrackets",
                   [](JsonWriter &j) {
                     j.Begin().Key("tags").BeginArray().Begin().Key("name").String("a").End();
                     j.Begin().Key("name").String("b").End().EndArray().Key("n").Int(2).End();
                   },
                   R"({"tags": [{"name": "a"}, {"name": "b"}], "n": 2})"},
        // As the status is written: an object whose members are objects, one filled in by a
        // second statement on the same writer.
        LayoutCase{"ObjectsInAnObjectAcrossStatements",
                   [](JsonWriter &j) {
                     j.Begin();
                     j.Key("line").Begin().Key("up").Bool(true).End();
                     j.Key("mqtt").Begin();
                     j.Key("enabled").Bool(false);
                     j.End();
                     j.Key("writes").Bool(true).End();
                   },
                   R"({"line": {"up": true}, "mqtt": {"enabled": false}, "writes": true})"}),
    [](const auto &p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Values, JsonWriterLayout,
    testing::Values(
        LayoutCase{"Integers",
                   [](JsonWriter &j) {
                     j.BeginArray().Int(0).Int(-1).Int(std::numeric_limits<std::int64_t>::min());
                     j.Unsigned(std::numeric_limits<std::uint64_t>::max()).EndArray();
                   },
                   "[0, -1, -9223372036854775808, 18446744073709551615]"},
        LayoutCase{"Fixed",
                   [](JsonWriter &j) {
                     j.Begin().Key("rate").Fixed(12.0, 1).Key("third").Fixed(2.0 / 3.0, 3);
                     j.Key("whole").Fixed(-7.25, 0).End();
                   },
                   R"({"rate": 12.0, "third": 0.667, "whole": -7})"},
        // Raw and appended values take their place like any other.
        LayoutCase{"RawAndAppended",
                   [](JsonWriter &j) {
                     j.Begin().Key("value").Raw(QByteArray("[1.5, -2]")).Key("quality");
                     j.Raw("\"good\"").Key("time").Append([](QByteArray &to) { to += "\"t\""; });
                     j.End();
                   },
                   R"({"value": [1.5, -2], "quality": "good", "time": "t"})"},
        LayoutCase{"RawElements",
                   [](JsonWriter &j) {
                     j.BeginArray().Raw(QByteArray(R"({"a": 1})")).Raw("null");
                     j.Append([](QByteArray &to) { to += "2"; }).EndArray();
                   },
                   R"([{"a": 1}, null, 2])"},
        LayoutCase{
            "StringOrNull",
            [](JsonWriter &j) {
              j.Begin().Key("none").StringOrNull(QString()).Key("empty");
              j.StringOrNull(QStringLiteral("")).Key("some").StringOrNull(QStringLiteral("x"));
              j.Key("list").BeginArray().StringOrNull(QString()).StringOrNull(QStringLiteral("y"));
              j.EndArray().End();
            },
            R"({"none": null, "empty": null, "some": "x", "list": [null, "y"]})"},
        // An empty string is a string; only StringOrNull makes it null.
        LayoutCase{"EmptyString",
                   [](JsonWriter &j) { j.BeginArray().String(QString()).String("").EndArray(); },
                   R"(["", ""])"}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Strings

struct EscapeCase {
  const char *name;
  QString text;
  const char *json;  // the string as written, in its quotes
  friend void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.name; }
};

class JsonWriterString : public testing::TestWithParam<EscapeCase> {};

// Escaped as a value and as an element, and read back as the same text.
TEST_P(JsonWriterString, IsEscapedAndReadsBackAsItself) {
  const EscapeCase &c = GetParam();
  QByteArray out;
  JsonWriter(out).BeginArray().String(c.text).Begin().Key("k").String(c.text).End().EndArray();
  const QByteArray json(c.json);
  EXPECT_EQ(out, "[" + json + ", {\"k\": " + json + "}]");
  const QJsonDocument document = Parsed(out);
  ASSERT_TRUE(document.isArray());
  EXPECT_EQ(document.array().at(0).toString(), c.text);
  EXPECT_EQ(document.array().at(1).toObject().value(QStringLiteral("k")).toString(), c.text);
}

// The text's UTF-8 given as bytes: the same.
TEST_P(JsonWriterString, IsTheSameFromUtf8Bytes) {
  const EscapeCase &c = GetParam();
  const QByteArray utf8 = c.text.toUtf8();
  QByteArray out;
  JsonWriter(out).BeginArray().String(utf8.constData()).EndArray();
  EXPECT_EQ(out, "[" + QByteArray(c.json) + "]");
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, JsonWriterString,
    testing::Values(
        EscapeCase{"Plain", QStringLiteral("no reply"), R"("no reply")"},
        EscapeCase{"Quotes", QStringLiteral("say \"hi\""), R"("say \"hi\"")"},
        EscapeCase{"Backslashes", QStringLiteral("C:\\dir\\"), R"("C:\\dir\\")"},
        // A backslash before a quote: each escaped on its own.
        EscapeCase{"BackslashThenQuote", QStringLiteral("\\\""), R"("\\\"")"},
        EscapeCase{"QuoteAtTheEnd", QStringLiteral("\""), R"("\"")"},
        EscapeCase{"LineBreaksAndTabs", QStringLiteral("a\nb\r\tc"), R"("a\u000ab\u000d\u0009c")"},
        EscapeCase{"LastControlCharacter", QStringLiteral("\x1f"), R"("\u001f")"},
        // What JSON lets stand: DEL, the slash, space.
        EscapeCase{"DelSlashAndSpace", QStringLiteral("\x7f/ "), "\"\x7f/ \""},
        EscapeCase{"NotAscii", QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
                   "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        EscapeCase{"Empty", QString(), R"("")"}),
    [](const auto &p) { return std::string(p.param.name); });

// A NUL inside text (which a C string cannot hold) is escaped like the other control
// characters, and does not end the string.
TEST(JsonWriter, EscapesANulInsideText) {
  QString text = QStringLiteral("a");
  text += QChar(0);
  text += QLatin1Char('b');
  QByteArray out;
  JsonWriter(out).BeginArray().String(text).EndArray();
  EXPECT_EQ(out, QByteArray(R"(["a\u0000b"])"));
  EXPECT_EQ(Parsed(out).array().at(0).toString(), text);
}

}  // namespace
}  // namespace vantrel::common
