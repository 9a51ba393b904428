// vantrel-poll's tag files read without a process (comments, quoted fields, types and scales,
// what is refused and where), and what a run polls once the built driver, loaded by path, has
// checked its variables, tags and writes: typed runs, elements given twice, and messages that
// say what is wrong.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/driver_api.h"
#include "host/tags.h"
#include "host/targets.h"
#include "poll/options.h"
#include "support/loaded_driver.h"
#include "support/printers.h"

namespace vantrel::host {
namespace {

using namespace vantrel::poll;

// ---------------------------------------------------------------------------------------------
// Tag files

struct Expected {
  // UTF-8 text, turned into a QString for the comparison. An empty string is expected wherever the
  // file gives the tag no name: a JSON object with only an address, an empty first CSV field, or a
  // header row that ends before its name column.
  const char *name;
  const char *address;
  // The count as the file gives it, in values and not in words: "t,D10,2,float32,0.5" expects 2
  // here, although two float32 values fill four words. The step to words belongs to ResolveTargets
  // and is checked further down. A count that is left out or empty is expected as 1.
  int count;
  // No value means that the file named no type, which must stay distinct from any real type:
  // ResolveTargets gives the run's type to such a tag, so a default filled in while parsing would
  // hide the run's choice.
  std::optional<DataType> type;
  // No value means no scale in the file. ResolveTargets later turns that into a factor of 1.0, but
  // the parser has to keep "none" apart from a given number, because a scale given on bits,
  // contacts or hex words is refused.
  std::optional<double> scale;
  const char *where;
  // Last and with a default, so that a case whose file says nothing of writing can leave it out of
  // its braces and still checks that the tag is not writable.
  bool writable = false;
};

struct GoodTags {
  const char *name;
  // A plain C string, so it ends at its first NUL byte. A case that needs a NUL inside its text
  // has to hold a QByteArray with an explicit length, as BadTags does.
  const char *contents;
  std::vector<Expected> tags;
  // GoogleTest finds this through the argument's type when it prints a parameter. Without it the
  // struct would be shown as a dump of its raw bytes; the case's name is enough to find the row in
  // the table.
  friend void PrintTo(const GoodTags &c, std::ostream *os) { *os << c.name; }
};

class PollTagsAccepted : public testing::TestWithParam<GoodTags> {};

TEST_P(PollTagsAccepted, GiveTheirTags) {
  QList<Tag> tags;
  QString error;
  // Fatal, because the comparisons below need a parsed list. Streaming the parser's message shows
  // why good contents were turned down.
  ASSERT_TRUE(ParseTags(QByteArray(GetParam().contents), tags, error)) << error.toStdString();
  const std::vector<Expected> &expected = GetParam().tags;
  // This has to stop the test on a mismatch: the loop runs to the expected size and indexes tags
  // with it, so a shorter list would be read past its end, while a longer one would pass with its
  // extra tags unnoticed. The cast is there because a QList's size is signed and a vector's is
  // not.
  ASSERT_EQ(static_cast<std::size_t>(tags.size()), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Tag &tag = tags[static_cast<int>(i)];
    const Expected &e = expected[i];
    EXPECT_EQ(tag.name, QString::fromUtf8(e.name)) << i;
    EXPECT_EQ(tag.address, QString::fromUtf8(e.address)) << i;
    EXPECT_EQ(tag.count, e.count) << i;
    // Optionals compare equal when both are empty or both hold equal values, so an expected kNone
    // also fails if the parser fills in a type of its own.
    EXPECT_EQ(tag.type, e.type) << i;
    // An exact comparison of doubles on purpose: text such as -1e-3 must be converted to the very
    // double that the compiler makes of the same literal, with no tolerance for a less careful
    // conversion.
    EXPECT_EQ(tag.scale, e.scale) << i;
    EXPECT_EQ(tag.where, QString::fromUtf8(e.where)) << i;
    EXPECT_EQ(tag.writable, e.writable) << i;
  }
}

// One short name serves both the type and the scale column of the tables, since nullopt converts
// to an optional of either kind.
constexpr std::nullopt_t kNone = std::nullopt;

// Each row pairs a file's text with the tags it must give, in file order. In
// CsvHeaderReordersTheColumns the header is address,type,name, so "D10,int32,t" fills all three,
// while "D20" stops after the address and leaves an empty name and no type. In
// CsvQuotedFieldsAreTrimmedOutside the spaces around the quotes go and those within them stay,
// giving " speed ". The function at the end makes the row's name part of the test's name, so names
// must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tags, PollTagsAccepted,
    testing::Values(
        GoodTags{"CsvCommentLines",
                 "# the line's tags\nspeed,D100,2\n   # run lamp\nrun,M12A\n",
                 {{"speed", "D100", 2, kNone, kNone, "line 2"},
                  {"run", "M12A", 1, kNone, kNone, "line 4"}}},
        GoodTags{"CsvCommentBeforeTheHeader",
                 "# exported\nname,address\nspeed,D1\n",
                 {{"speed", "D1", 1, kNone, kNone, "line 3"}}},
        GoodTags{"CsvQuotedComma", "\"a,b\",D100\n", {{"a,b", "D100", 1, kNone, kNone, "line 1"}}},
        GoodTags{"CsvQuotedQuote",
                 "\"say \"\"hi\"\"\",D100",
                 {{"say \"hi\"", "D100", 1, kNone, kNone, "line 1"}}},
        GoodTags{"CsvQuotedHashIsAName", "\"#1\",D0", {{"#1", "D0", 1, kNone, kNone, "line 1"}}},
        GoodTags{"CsvQuotedEmptyName", "\"\",D0", {{"", "D0", 1, kNone, kNone, "line 1"}}},
        GoodTags{"CsvQuotedFieldsAreTrimmedOutside",
                 " \" speed \" , \"D100\" , 2 ",
                 {{" speed ", "D100", 2, kNone, kNone, "line 1"}}},
        GoodTags{"CsvTypeAndScale",
                 "t,D10,2,float32,0.5\nu,D20,,int16,-1e-3\n",
                 {{"t", "D10", 2, DataType::Float32, 0.5, "line 1"},
                  {"u", "D20", 1, DataType::Int16, -1e-3, "line 2"}}},
        GoodTags{"CsvEmptyOptionalFields", "t,D10,,,\n", {{"t", "D10", 1, kNone, kNone, "line 1"}}},
        GoodTags{"CsvHeaderReordersTheColumns",
                 "address,type,name\nD10,int32,t\nD20\n",
                 {{"t", "D10", 1, DataType::Int32, kNone, "line 2"},
                  {"", "D20", 1, kNone, kNone, "line 3"}}},
        GoodTags{"CsvHeaderInAnyCase",
                 "Name,ADDRESS,Scale\nt,D10,-2\n",
                 {{"t", "D10", 1, kNone, -2.0, "line 2"}}},
        GoodTags{"CsvCrLfAndByteOrderMark",
                 "\xEF\xBB\xBFname,address\r\nt,D1\r\n",
                 {{"t", "D1", 1, kNone, kNone, "line 2"}}},
        GoodTags{"JsonTypeAndScale",
                 R"([{"name": "t", "address": "D10", "type": "uint32", "scale": 1e-3}])",
                 {{"t", "D10", 1, DataType::Uint32, 1e-3, "entry 1"}}},
        GoodTags{"JsonCommentLines",
                 "# exported\n[\n  # the speed\n  {\"address\": \"D1\"}\n]\n",
                 {{"", "D1", 1, kNone, kNone, "entry 1"}}},
        GoodTags{"JsonEscapedKey",
                 R"([{"\u0061ddress": "D0", "name": "#[{,"}])",
                 {{"#[{,", "D0", 1, kNone, kNone, "entry 1"}}},
        GoodTags{"JsonWritable",
                 R"([{"name": "sp", "address": "D200", "writable": true},
                     {"name": "run", "address": "M0", "writable": false}, {"address": "D1"}])",
                 {{"sp", "D200", 1, kNone, kNone, "entry 1", true},
                  {"run", "M0", 1, kNone, kNone, "entry 2", false},
                  {"", "D1", 1, kNone, kNone, "entry 3", false}}},
        // Spreadsheets write TRUE and FALSE; an empty field or none at all is not writable.
        GoodTags{"CsvWritableColumn",
                 "name,address,Writable\na,D1,true\nb,D2,FALSE\nc,D3,Yes\nd,D4,no\ne,D5,1\n"
                 "f,D6,0\ng,D7,\nh,D8\n",
                 {{"a", "D1", 1, kNone, kNone, "line 2", true},
                  {"b", "D2", 1, kNone, kNone, "line 3", false},
                  {"c", "D3", 1, kNone, kNone, "line 4", true},
                  {"d", "D4", 1, kNone, kNone, "line 5", false},
                  {"e", "D5", 1, kNone, kNone, "line 6", true},
                  {"f", "D6", 1, kNone, kNone, "line 7", false},
                  {"g", "D7", 1, kNone, kNone, "line 8", false},
                  {"h", "D8", 1, kNone, kNone, "line 9", false}}},
        GoodTags{"CsvWritableBeforeTheAddress",
                 "writable,address,type\n\"yes\",D10,int32\n",
                 {{"", "D10", 1, DataType::Int32, kNone, "line 2", true}}},
        GoodTags{"NamesMayRepeatOnlyEmpty",
                 "a,D0\n,D1\n,D2\n",
                 {{"a", "D0", 1, kNone, kNone, "line 1"},
                  {"", "D1", 1, kNone, kNone, "line 2"},
                  {"", "D2", 1, kNone, kNone, "line 3"}}}),
    [](const auto &p) { return std::string(p.param.name); });

struct BadTags {
  const char *name;
  // Holds its own length, which JsonKeyWithANul depends on: its 33 bytes include a NUL after the
  // word count. As a C string the text would end there, in the middle of a key, and the case would
  // test malformed JSON instead of a key with a hidden character.
  QByteArray contents;
  // The whole message, compared exactly and not as a fragment, so rewording anything the parser
  // says means changing the rows that quote it.
  const char *said;
  friend void PrintTo(const BadTags &c, std::ostream *os) { *os << c.name; }
};

class PollTagsRefused : public testing::TestWithParam<BadTags> {};

TEST_P(PollTagsRefused, SayWhatAndWhere) {
  QList<Tag> tags;
  QString error;
  // Not fatal, so the message is still compared when bad contents are wrongly accepted, and both
  // failures show in one run. What the list holds after a refusal is left unchecked; callers can't
  // take a promise about it from here.
  EXPECT_FALSE(ParseTags(QByteArray(GetParam().contents), tags, error));
  EXPECT_EQ(error, QString::fromUtf8(GetParam().said));
}

INSTANTIATE_TEST_SUITE_P(
    Tags, PollTagsRefused,
    testing::Values(
        // A JSON object is no CSV line.
        BadTags{"JsonObject", R"({"name": "speed", "address": "D100"})",
                "a JSON object, where the tags are a JSON array of objects: "
                "[{\"name\": \"speed\", \"address\": \"D100\"}, ...]"},
        BadTags{"JsonObjectAfterAComment", "# tags\n  {\"tags\": []}",
                "a JSON object, where the tags are a JSON array of objects: "
                "[{\"name\": \"speed\", \"address\": \"D100\"}, ...]"},
        BadTags{"JsonObjectMalformed", "{\n\"name\" 1}", "line 2: missing name separator"},
        BadTags{"OnlyComments", "# nothing\n  #\n", "no tags in the file"},
        // Names.
        BadTags{"CsvNameTwice", "speed,D100\nrun,M0\n\nspeed,D200",
                "line 4: the name speed is taken by line 1"},
        BadTags{"JsonNameTwice",
                R"([{"name": "a", "address": "D0"}, {"name": "a", "address": "D1"}])",
                "entry 2: the name a is taken by entry 1"},
        BadTags{"JsonNameWithALineBreak", R"([{"name": "a\nb", "address": "D0"}])",
                "entry 1: name: no control characters"},
        // Keys and columns.
        BadTags{"JsonUnknownKey", "[\n {\"name\": \"a\",\n  \"adress\": \"D0\"}\n]",
                "entry 1, line 3: unknown key \"adress\" (the keys: name, address, count, type, "
                "scale, writable)"},
        BadTags{"JsonUnknownKeyPastStringsWithBrackets",
                "[{\"address\": \"D0\", \"name\": \"[{,\\\"\"},\n {\"address\": \"D1\", "
                "\"unit\": \"rpm\"}]",
                "entry 2, line 2: unknown key \"unit\" (the keys: name, address, count, type, "
                "scale, writable)"},
        BadTags{"JsonKeysAreCaseSensitive", R"([{"Address": "D0"}])",
                "entry 1, line 1: unknown key \"Address\" (the keys: name, address, count, type, "
                "scale, writable)"},
        BadTags{"JsonKeyTwice", R"([{"address": "D0", "address": "D1"}])",
                "entry 1, line 1: the key \"address\" comes twice"},
        // Keys Qt's JSON object would hold under one spelling and list under another: the
        // count must never be taken silently as 1, nor a mark hide in the message.
        BadTags{"JsonKeyWithANul", QByteArray("[{\"address\": \"D1\", \"count\0x\": 5}]", 33),
                "entry 1, line 1: a key holds a control character or a byte-order mark"},
        BadTags{"JsonKeyWithAMark",
                "[{\"address\": \"D1\", \"\xEF\xBB\xBF"
                "count\": 5}]",
                "entry 1, line 1: a key holds a control character or a byte-order mark"},
        BadTags{"JsonKeyWithAnEscapedMark", R"([{"address": "D1", "\uFEFFcount": 5}])",
                "entry 1, line 1: a key holds a control character or a byte-order mark"},
        BadTags{"CsvUnknownColumn", "name,address,unit\nt,D0,rpm",
                "line 1: unknown column \"unit\" (the columns: name, address, count, type, "
                "scale, writable)"},
        // A first line with no digit holds no address, so it is a header, however misspelled.
        BadTags{"CsvHeaderMisspelled", "name,adress\nspeed,D100",
                "line 1: unknown column \"adress\" (the columns: name, address, count, type, "
                "scale, writable)"},
        BadTags{"CsvHeaderMisspelledAfterAComment", "# tags\nName,Adress,Type\nspeed,D100,int16",
                "line 2: unknown column \"Adress\" (the columns: name, address, count, type, "
                "scale, writable)"},
        BadTags{"CsvOneWordIsNoHeader", "speed\nrun,M0",
                "line 1: expected name,address[,count[,type[,scale]]]"},
        BadTags{"CsvAnEmptyFieldIsNoHeader", "speed,\nrun,M0", "line 1: the address is missing"},
        BadTags{"CsvHeaderWithoutAddress", "name,type\nspeed,int16",
                "line 1: a header needs an address column (the columns: name, address, count, "
                "type, scale, writable)"},
        BadTags{"CsvColumnTwice", "address,name,Address\n",
                "line 1: the column \"Address\" comes twice"},
        BadTags{"CsvMoreFieldsThanTheHeader", "address,name\nD0,a,3",
                "line 2: expected the header's columns: address,name"},
        BadTags{"CsvHeaderedAddressMissing", "name,address\na", "line 2: the address is missing"},
        // Quotes.
        BadTags{"CsvQuoteNotClosed", "\"speed,D100", "line 1: a quoted field is not closed"},
        BadTags{"CsvTextAfterAClosingQuote", "\"speed\"x,D100",
                "line 1: a closing quote must end its field"},
        BadTags{"CsvQuoteInsideAField", "sp\"eed,D100",
                "line 1: a quote inside a field: quote the whole field, with \"\" for a quote"},
        // Types and scales.
        BadTags{"CsvUnknownType", "t,D0,1,float",
                "line 1: float is not a type (int16, uint16, hex, bits, int32, uint32 or "
                "float32)"},
        BadTags{"CsvScaleZero", "t,D0,1,int16,0",
                "line 1: 0 is not a scale: a number other than 0, as 0.1 or 1e-3"},
        BadTags{"CsvScaleNotANumber", "t,D0,1,int16,nan",
                "line 1: nan is not a scale: a number other than 0, as 0.1 or 1e-3"},
        BadTags{"CsvScaleInfinite", "t,D0,1,int16,1e999",
                "line 1: 1e999 is not a scale: a number other than 0, as 0.1 or 1e-3"},
        BadTags{"JsonUnknownType", R"([{"address": "D0", "type": "double"}])",
                "entry 1: type: double is not a type (int16, uint16, hex, bits, int32, uint32 or "
                "float32)"},
        BadTags{"JsonTypeNotAString", R"([{"address": "D0", "type": 32}])",
                "entry 1: type: not a string"},
        BadTags{"JsonScaleZero", R"([{"address": "D0", "scale": 0}])",
                "entry 1: scale: a number other than 0 is needed, as 0.1"},
        BadTags{"JsonScaleAsText", R"([{"address": "D0", "scale": "0.1"}])",
                "entry 1: scale: a number other than 0 is needed, as 0.1"},
        // Writable: JSON's true or false, nothing that only looks like one.
        BadTags{"JsonWritableAsText", R"([{"address": "D0", "writable": "true"}])",
                "entry 1: writable: true or false is needed"},
        BadTags{"JsonWritableAsNumber", R"([{"address": "D0", "writable": 1}])",
                "entry 1: writable: true or false is needed"},
        BadTags{"JsonWritableNull", R"([{"address": "D0", "writable": null}])",
                "entry 1: writable: true or false is needed"},
        BadTags{"JsonWritableTwice", R"([{"address": "D0", "writable": true, "writable": false}])",
                "entry 1, line 1: the key \"writable\" comes twice"},
        BadTags{"CsvWritableNotAFlag", "name,address,writable\na,D0,true\nb,D1,maybe",
                "line 3: maybe is not a writable flag (true, false, yes, no, 1 or 0)"},
        BadTags{"CsvWritableQuotedWithSpaces", "address,writable\nD0,\" yes \"",
                "line 2:  yes  is not a writable flag (true, false, yes, no, 1 or 0)"},
        // A line without a header keeps its five fields: a sixth is not taken for writable.
        BadTags{"CsvWritableWithoutAHeader", "t,D0,1,int16,0.5,true",
                "line 1: expected name,address[,count[,type[,scale]]]"}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// The run's targets, checked by the driver

using testing_support::Driver;

Tag MakeTag(const char *name, const char *address, int count = 1,
            std::optional<DataType> type = std::nullopt,
            std::optional<double> scale = std::nullopt) {
  // The initializers follow the order of Tag's members, not that of the parameters: the place
  // comes fourth, ahead of the type and the scale.
  return Tag{QString::fromUtf8(name),
             QString::fromUtf8(address),
             count,
             QStringLiteral("line 1"),
             type,
             scale};
}

// The same, where the file gave it.
Tag TagAt(const char *where, const char *name, const char *address, int count = 1) {
  Tag tag = MakeTag(name, address, count);
  tag.where = QString::fromUtf8(where);
  return tag;
}

// Each test gets a fresh object: it fills options_, calls Resolve, then reads variables_ after a
// success or error_ after a refusal. The tags go straight into options_.tags, so ParseTags plays
// no part in these tests.
class PollTargets : public testing::Test {
 protected:
  PollTargets() { options_.tagFile = QStringLiteral("tags.csv"); }

  // Checks the options against the loaded driver. A test may call it more than once:
  // TypedVariablesReadWholeValues does so in a loop and reads variables_[0] each time, so it
  // relies on every call replacing the earlier results. If they were appended, the second case
  // would be compared with the first case's variable.
  bool Resolve() { return ResolveTargets(Driver(), options_, variables_, writes_, error_); }

  Options options_;
  QList<Variable> variables_;
  QList<WriteRequest> writes_;
  QString error_;
};

// A typed run's count counts values; the driver reads count words.
TEST_F(PollTargets, TypedVariablesReadWholeValues) {
  struct Case {
    // A variable as given to the run: area and address, then optionally ":count" and "@type", in
    // that order. D100:4@int32 asks for four values starting at D100.
    const char *given;
    // The run's type, which applies where the text names none and the area holds words. An
    // explicit type wins: D100:3@hex stays at 3 words under an int32 run, while plain D100:2 under
    // uint32 becomes 4.
    DataType defaultType;
    // The expected count for the driver: words for D, TV and CV, single elements for bits and
    // contacts.
    int words;
    DataType type;
    int values;
    const char *lastValue;  // the name and the element of the last value shown
  };
  // The last value's address is the start plus (values - 1) times the words in a value. For
  // D100:4@int32 that is 100 + 3 * 2, so D106, with 8 words read in all. For D100:3@hex it is 100
  // + 2 * 1, so D102. TV254@int32 fits exactly, taking TV254 and TV255, the last two words of its
  // area.
  for (const Case &c : {
           Case{"D100", DataType::Uint16, 1, DataType::Uint16, 1, "D100"},
           Case{"D100@float32", DataType::Uint16, 2, DataType::Float32, 1, "D100"},
           Case{"D100:4@int32", DataType::Uint16, 8, DataType::Int32, 4, "D106"},
           Case{"D100:3@hex", DataType::Int32, 3, DataType::Hex, 3, "D102"},
           Case{"D100:2", DataType::Uint32, 4, DataType::Uint32, 2, "D102"},
           Case{"TV254@int32", DataType::Uint16, 2, DataType::Int32, 1, "TV254"},
           // Bits and contacts stay elements whatever the run's type.
           Case{"M0:3", DataType::Int32, 3, DataType::Uint16, 3, "M02"},
           Case{"T5", DataType::Float32, 1, DataType::Uint16, 1, "T5"},
       }) {
    options_.variables = QStringList{QString::fromUtf8(c.given)};
    options_.types.type = c.defaultType;
    options_.types.order = WordOrder::HighFirst;
    // Fatal, since variables_[0] below exists only after a success. The text of the case is
    // printed first because the loop has no test name of its own to tell the cases apart.
    ASSERT_TRUE(Resolve()) << c.given << ": " << error_.toStdString();
    const Variable &v = variables_[0];
    EXPECT_EQ(v.count, c.words) << c.given;
    EXPECT_EQ(v.type, c.type) << c.given;
    EXPECT_EQ(v.Values(), c.values) << c.given;
    EXPECT_EQ(v.ValueName(c.values - 1), QString::fromUtf8(c.lastValue)) << c.given;
    // Name and address agree here because plain variables have no tag name. They part for named
    // tags, which the next test checks.
    EXPECT_EQ(v.ValueAddress(c.values - 1), QString::fromUtf8(c.lastValue)) << c.given;
    // The run's word order must reach each word variable. For bits and contacts it has no meaning,
    // so nothing is expected of it there.
    if (v.IsWord()) {
      EXPECT_EQ(v.order, WordOrder::HighFirst) << c.given;
    }
  }
}

// The three tags take their type and scale from different sources: speed brings both, level brings
// a scale and takes the run's int32, and the nameless one takes int32 and no scale. Each type
// fills two words, so counts of 2, 1 and 2 values become 4, 2 and 4 words.
TEST_F(PollTargets, TypedTagsTakeTheirTypeAndScale) {
  options_.types.type = DataType::Int32;
  options_.tags = {MakeTag("speed", "D10", 2, DataType::Float32, 0.5),
                   MakeTag("level", "D20", 1, std::nullopt, 0.1), MakeTag("", "D30", 2)};
  ASSERT_TRUE(Resolve()) << error_.toStdString();
  ASSERT_EQ(variables_.size(), 3);
  EXPECT_EQ(variables_[0].count, 4);
  EXPECT_EQ(variables_[0].type, DataType::Float32);
  EXPECT_EQ(variables_[0].scale, 0.5);
  // The index counts values, not words: speed[1] is the second float32, which starts two words
  // after D10, at D12. An index that counted words would call it speed[2].
  EXPECT_EQ(variables_[0].ValueName(1), QStringLiteral("speed[1]"));
  EXPECT_EQ(variables_[0].ValueAddress(1), QStringLiteral("D12"));
  EXPECT_EQ(variables_[1].count, 2);  // the run's int32, scaled
  EXPECT_EQ(variables_[1].type, DataType::Int32);
  EXPECT_EQ(variables_[1].scale, 0.1);
  // A tag of a single value keeps its bare name, without "[0]".
  EXPECT_EQ(variables_[1].ValueName(0), QStringLiteral("level"));
  EXPECT_EQ(variables_[2].count, 4);
  EXPECT_EQ(variables_[2].scale, 1.0);
  // Without a name the value is shown by its own address, here 30 + 1 * 2, so D32. This is why a
  // nameless tag can clash with a variable or with another tag's name.
  EXPECT_EQ(variables_[2].ValueName(1), QStringLiteral("D32"));
}

// Elements that share an address number in different areas are different elements, and runs
// that only touch share none.
TEST_F(PollTargets, AreasApartDoNotClash) {
  // T5 and TV5, like C5 and CV5, share letters and number, so an overlap check has to compare
  // whole area names. D5 ends just where D6:2 begins: with ends counted as exclusive, 5 + 1 = 6 is
  // no overlap.
  options_.variables =
      QStringList{QStringLiteral("T5"),  QStringLiteral("TV5"), QStringLiteral("C5"),
                  QStringLiteral("CV5"), QStringLiteral("D5"),  QStringLiteral("D6:2")};
  // The tag speed polls D5, which is also a variable, and that is allowed: the columns are called
  // speed and D5. What is refused between a tag and a variable is the same column name twice, as
  // ATagShowsAColumnAgain shows with a nameless tag at D100.
  options_.tags = {MakeTag("lamp", "M0"), MakeTag("speed", "D5")};
  EXPECT_TRUE(Resolve()) << error_.toStdString();
}

struct Refused {
  const char *name;
  QStringList variables;
  QList<Tag> tags;
  QStringList writes;
  // The run's type for words that name none. It can be the cause of a refusal by itself: TV255 is
  // fine as one word, but under int32 it needs TV256, past the end of its area.
  DataType defaultType;
  // The full message, which begins with what the user gave: the variable's text, the tag file with
  // the tag's place and address, or "--write" with the write's text. Clashes begin with the two
  // sources instead.
  const char *said;
  friend void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }
};

// WithParamInterface adds the parameter without deriving from testing::Test. TestWithParam would
// bring in a second testing::Test next to the one that PollTargets already has, and the fixture
// would be ambiguous.
class PollTargetsRefused : public PollTargets, public testing::WithParamInterface<Refused> {};

TEST_P(PollTargetsRefused, SayWhatIsWrong) {
  options_.variables = GetParam().variables;
  options_.tags = GetParam().tags;
  options_.writes = GetParam().writes;
  options_.types.type = GetParam().defaultType;
  EXPECT_FALSE(Resolve());
  // One message is expected even if a row has several faults. In ShortInsideALongOne both M05 and
  // M1F lie inside M0:32, and the clash with M05, given earlier, is the one reported.
  EXPECT_EQ(error_, QString::fromUtf8(GetParam().said));
}

// Keeps the order of the texts, which the messages depend on: "D100:10 and D105 both poll D105"
// names D100:10 first because it was given first, and the row with the two swapped expects them
// swapped.
QStringList Given(std::initializer_list<const char *> texts) {
  QStringList list;
  for (const char *text : texts) list.append(QString::fromUtf8(text));
  return list;
}

// A type of one word, so counts in the rows that use it equal words unless a text names a wider
// type.
constexpr DataType kU16 = DataType::Uint16;

// The limits follow from where a run starts. D9998:2@float32 needs 2 * 2 = 4 words and only D9998
// and D9999 are left, so the message speaks of words, not values. From D100 there are 9999 - 100 +
// 1 = 9900 words, hence at most 9900 single words or 4950 int32 values, and a count too big for an
// int still gets that answer. M addresses end in a hexadecimal bit digit: M0:16 covers M00 to M0F,
// so it meets M0F at its last bit.
INSTANTIATE_TEST_SUITE_P(
    Targets, PollTargetsRefused,
    testing::Values(
        // A run that starts in its area and only ends past it.
        Refused{"CountPastTheEnd",
                Given({"D9990:20"}),
                {},
                {},
                kU16,
                "D9990:20: the count runs past the end of D: from D9990, 10 words fit (D9990 to "
                "D9999), not 20"},
        Refused{"BitsPastTheEnd",
                Given({"M255F:2"}),
                {},
                {},
                kU16,
                "M255F:2: the count runs past the end of M: from M255F, 1 bit fits (M255F), not "
                "2"},
        Refused{"ContactsPastTheEnd",
                Given({"T250:10"}),
                {},
                {},
                kU16,
                "T250:10: the count runs past the end of T: from T250, 6 contacts fit (T250 to "
                "T255), not 10"},
        Refused{"TypedPastTheEnd",
                Given({"D9998:2@float32"}),
                {},
                {},
                kU16,
                "D9998:2@float32: the count runs past the end of D: from D9998, 2 words fit "
                "(D9998 to D9999), not 4"},
        Refused{"RunTypePastTheEnd",
                Given({"TV255"}),
                {},
                {},
                DataType::Int32,
                "TV255: the count runs past the end of TV: from TV255, 1 word fits (TV255), not "
                "2"},
        Refused{"StartPastTheEnd",
                Given({"D99999"}),
                {},
                {},
                kU16,
                "D99999: Address Format:dddd, range:0~9999"},
        // Names of no area.
        Refused{"LowerCaseArea",
                Given({"d100"}),
                {},
                {},
                kU16,
                "d100: Didn't have this register! (area names are upper case: D100; the areas: "
                "words D, TV, CV; bits P, M, K, L, F; contacts T, C)"},
        Refused{"LowerCaseTwoLetterArea",
                Given({"tv3"}),
                {},
                {},
                kU16,
                "tv3: Didn't have this register! (area names are upper case: TV3; the areas: "
                "words D, TV, CV; bits P, M, K, L, F; contacts T, C)"},
        Refused{"NameWithoutAddress",
                Given({"speed"}),
                {},
                {},
                kU16,
                "speed: unknown tag or element name: an element is an area and an address, as "
                "D100 (the areas: words D, TV, CV; bits P, M, K, L, F; contacts T, C)"},
        Refused{"TagAddressWithoutAddress",
                {},
                {MakeTag("speed", "speed")},
                {},
                kU16,
                "tags.csv: line 1: speed: unknown tag or element name: an element is an area and "
                "an address, as D100 (the areas: words D, TV, CV; bits P, M, K, L, F; contacts T, "
                "C)"},
        Refused{"NoAreaWithAType",
                Given({"X5@int32"}),
                {},
                {},
                kU16,
                "X5@int32: Didn't have this register! (the areas: words D, TV, CV; bits P, M, K, "
                "L, F; contacts T, C)"},
        // Types.
        Refused{"UnknownType",
                Given({"D100@float"}),
                {},
                {},
                kU16,
                "D100@float: float is not a type (int16, uint16, hex, bits, int32, uint32 or "
                "float32)"},
        Refused{"MissingType",
                Given({"D100:2@"}),
                {},
                {},
                kU16,
                "D100:2@: a type is missing after @ (int16, uint16, hex, bits, int32, uint32 or "
                "float32)"},
        Refused{"TypeOnBits",
                Given({"M12A@int32"}),
                {},
                {},
                kU16,
                "M12A@int32: a type is for words (D, TV, CV), and M holds bits"},
        Refused{"TypeOnContacts",
                Given({"T5@hex"}),
                {},
                {},
                kU16,
                "T5@hex: a type is for words (D, TV, CV), and T holds contacts"},
        Refused{"CountPastAnInt",
                Given({"D100:99999999999"}),
                {},
                {},
                kU16,
                "D100:99999999999: the count is too large: at most 9900 from D100"},
        Refused{"TypedCountPastAnInt",
                Given({"D100:99999999999@int32"}),
                {},
                {},
                kU16,
                "D100:99999999999@int32: the count is too large: at most 4950 from D100"},
        Refused{"CountPastAnIntOfNoArea",
                Given({"X1:99999999999"}),
                {},
                {},
                kU16,
                "X1:99999999999: Didn't have this register! (the areas: words D, TV, CV; bits P, "
                "M, K, L, F; contacts T, C)"},
        Refused{"CountAfterTheType",
                Given({"D200@hex:2"}),
                {},
                {},
                kU16,
                "D200@hex:2: the count goes before the type: D200:2@hex"},
        Refused{"CountBeforeAndAfterTheType",
                Given({"D200:3@hex:2"}),
                {},
                {},
                kU16,
                "D200:3@hex:2: hex:2 is not a type (int16, uint16, hex, bits, int32, uint32 or "
                "float32)"},
        Refused{"TypedCountZero",
                Given({"D100:0@int32"}),
                {},
                {},
                kU16,
                "D100:0@int32: the count must be a positive number"},
        Refused{"TagTypeOnBits",
                {},
                {MakeTag("lamp", "M0", 1, DataType::Int16)},
                {},
                kU16,
                "tags.csv: line 1: M0: a type is for words (D, TV, CV), and M holds bits"},
        Refused{"TagScaleOnBits",
                {},
                {MakeTag("lamp", "M0", 1, std::nullopt, 2.0)},
                {},
                kU16,
                "tags.csv: line 1: M0: a scale is for words (D, TV, CV), and M holds bits"},
        Refused{"TagScaleOnHex",
                {},
                {MakeTag("raw", "D0", 1, DataType::Hex, 2.0)},
                {},
                kU16,
                "tags.csv: line 1: D0: a scale is for numbers: hex shows the word itself"},
        Refused{"TagScaleOnTheRunsBits",
                {},
                {MakeTag("raw", "D0", 1, std::nullopt, 2.0)},
                {},
                DataType::Bits,
                "tags.csv: line 1: D0: a scale is for numbers: bits shows the word "
                "itself"},
        Refused{"TypedTagPastTheEnd",
                {},
                {MakeTag("", "D9999", 1, DataType::Int32)},
                {},
                kU16,
                "tags.csv: line 1: D9999: the count runs past the end of D: from D9999, 1 word "
                "fits (D9999), not 2"},
        // Elements given twice.
        Refused{"VariableTwice", Given({"D100", "M0", "D100"}), {}, {}, kU16, "D100: given twice"},
        Refused{"VariablesOverlap",
                Given({"D100:10", "D0", "D105"}),
                {},
                {},
                kU16,
                "D100:10 and D105 both poll D105"},
        Refused{"VariablesOverlapGivenTheOtherWay",
                Given({"D105", "D100:10"}),
                {},
                {},
                kU16,
                "D105 and D100:10 both poll D105"},
        Refused{"TypedOverlap",
                Given({"D100@int32", "D101"}),
                {},
                {},
                kU16,
                "D100@int32 and D101 both poll D101"},
        Refused{"ShortInsideALongOne",
                Given({"M0:32", "M05", "M1F"}),
                {},
                {},
                kU16,
                "M0:32 and M05 both poll M05"},
        Refused{
            "BitsOverlap", Given({"M0:16", "M0F"}), {}, {}, kU16, "M0:16 and M0F both poll M0F"},
        Refused{"ATagShowsAColumnAgain",
                Given({"D100"}),
                {MakeTag("", "D100")},
                {},
                kU16,
                "D100 and tags.csv: line 1 both give the column D100"},
        Refused{"TwoTagsShowAColumn",
                {},
                {TagAt("entry 1", "", "D1"), TagAt("entry 2", "", "D1")},
                {},
                kU16,
                "tags.csv: entry 1 and entry 2 both give the column D1"},
        Refused{"ATagNamedAsAnotherTagsElement",
                {},
                {TagAt("line 1", "", "D0", 2), TagAt("line 3", "D1", "M0")},
                {},
                kU16,
                "tags.csv: line 1 and line 3 both give the column D1"},
        Refused{"ATagNamedAsAnElement",
                Given({"D5:2"}),
                {MakeTag("D6", "M0")},
                {},
                kU16,
                "D5:2 and tags.csv: line 1 both give the column D6"},
        // Writes.
        Refused{"WriteWithACount",
                Given({"D0"}),
                {},
                Given({"D100:2=5"}),
                kU16,
                "--write D100:2=5: a write takes no count: the values give it, as D100=1,2"},
        Refused{"WriteOutOfItsTypesRange",
                Given({"D0"}),
                {},
                Given({"D100@int16=40000"}),
                kU16,
                "--write D100@int16=40000: 40000 is out of range for int16"},
        Refused{"WriteEmptyValue",
                Given({"D0"}),
                {},
                Given({"D100=1,,2"}),
                kU16,
                "--write D100=1,,2: value 2 of 3 is empty"},
        Refused{"WriteEmptyLastValue",
                Given({"D0"}),
                {},
                Given({"M0=1, "}),
                kU16,
                "--write M0=1, : value 2 of 2 is empty"},
        Refused{"WritePastTheEnd",
                Given({"D0"}),
                {},
                Given({"D9999=1,2"}),
                kU16,
                "--write D9999=1,2: the count runs past the end of D: from D9999, 1 word fits "
                "(D9999), not 2"},
        Refused{"WriteToNoArea",
                Given({"D0"}),
                {},
                Given({"X1=1"}),
                kU16,
                "--write X1=1: Didn't have this register! (the areas: words D, TV, CV; bits P, "
                "M, K, L, F; contacts T, C)"}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel::host
