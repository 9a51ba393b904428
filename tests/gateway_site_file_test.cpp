// The site file: good files and the lines they give (names, unit ids, topic prefixes, each
// worker's options with their paths from the site file's directory), and bad files, each with
// the message that says where and why, the gateway's option parser's among them.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <string>
#include <vector>

#include "gateway/site/site_file.h"
#include "support/printers.h"

namespace vantrel::gateway {
namespace {

// The files a site names, in a directory of the test's own; "{dir}" in a text names it.
class SiteFiles {
 public:
  // Lays out the files before a test uses them. Write() and the link below report trouble without
  // ending the test: a fatal assertion leaves just the function it stands in, and gtest's ASSERT
  // macros cannot be used in a constructor at all, so the checks here are EXPECT.
  SiteFiles() {
    // A map that loads: 200 words from D0, so D0 to D199, with its own poll list of ten words, D0
    // to D9. PolledTwice counts on that list, as its line polls D5 as well and must be refused;
    // EveryKeyInTheWorkersOrder polls D150:2, clear of those ten. Changing the list or the count
    // can break cases far from here.
    Write("map.json", R"({"holding_registers": [{"start": 0, "area": "D", "first": 0,
                         "count": 200}], "poll": ["D0:10"]})");
    // A tag file that loads, its address within the words map.json serves. The good cases check
    // the path handed on for it, not what it holds.
    Write("tags.json", R"([{"name": "speed", "address": "D100"}])");
    // Sound JSON whose entry is wrong in meaning: D is an area of words and coils need bits. The
    // complaint therefore comes from the map's own rules and not from the JSON reader.
    Write("broken.json", R"({"coils": [{"start": 0, "area": "D", "count": 1}]})");
    // Sound JSON again, but its one tag has no address, which is the fault TagsThatDoNotLoad
    // expects to see named.
    Write("broken-tags.json", R"([{"name": "speed"}])");
    Write("plc", "");  // a device's stand-in: a file, so that a link to it can be followed
    // QFile::link takes the existing file first and the new link's name second. OneDeviceByALink
    // gives one line "plc" and another "plc-by-id", and expects them to count as one device.
    EXPECT_TRUE(QFile::link(Path("plc"), Path("plc-by-id")));
    // The directory has to exist: opening a file for writing makes no directories, so
    // "sub/site.json" could not be written without it, and changing into "sub/.." would fail. For
    // "sub/none.json" it leaves just the file itself missing.
    EXPECT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("sub")));
  }

  // Both a case's input and its expected text go through here, so the two agree on a directory
  // whose name differs from run to run. Just the exact text "{dir}" is replaced; the other braces
  // of the JSON stay as they are.
  QString Fill(const char *text) const {
    return QString::fromUtf8(text).replace(QStringLiteral("{dir}"), dir_.path());
  }
  // The constructor writes no site.json. ParseSiteFile gets the contents as bytes, and this path
  // serves as the name at the head of its messages and as the place relative paths start from.
  QString SitePath() const { return Path("site.json"); }
  // Joins the name to the directory without looking for the file or tidying the path, so it also
  // serves for files that must be missing and for "sub/..". The name has to be relative.
  QString Path(const char *name) const { return dir_.filePath(QLatin1String(name)); }

  // Const although it changes the disk, since the object itself stays the same; this lets tests
  // hold a const SiteFiles and still add files to it.
  void Write(const char *name, const QByteArray &contents) const {
    QFile file(Path(name));
    // Opening with WriteOnly empties a file that is already there, so a second Write() of one name
    // replaces the first. ThePagesMessages uses this to swap the good map for a bad one. On
    // failure the assertion returns from Write() and the caller goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The contents are flushed and the file closed when the local QFile goes out of scope, so they
    // are on disk once Write() returns.
    file.write(contents);
  }

 private:
  // Removes the directory and what is in it when the object dies. A SiteFiles must therefore
  // outlive the parsing that reads its files, and each test that makes its own starts from fresh
  // ones.
  QTemporaryDir dir_;
};

// A line as one text: "press1 unit 1 topic vantrel/press1 mqtt 0 ms: --tcp 10.0.0.21:4001".
QString Shown(const SiteLine &line) {
  // Each arg() fills the lowest-numbered place still open, so the calls must stay in the order of
  // the numbers. The arguments are added after the chain, where a '%' in a path cannot be taken
  // for a place. With no arguments the text ends at the colon, without a trailing space. The
  // line's place in the file is not shown; ThirtyTwoLines checks it by itself.
  return QStringLiteral("%1 unit %2 topic %3 mqtt %4 ms:")
             .arg(line.name)
             .arg(line.unit)
             .arg(line.topicPrefix)
             .arg(line.mqttInterval.count()) +
         (line.arguments.isEmpty() ? QString() : QStringLiteral(" ") + line.arguments.join(u' '));
}

// Serves GoodSite and BadSite alike, needing no more of a case than a name member.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case> &info) {
  // The name becomes the last part of the test's full name, as in
  // Keys/SiteFileRefused.SaysWhereAndWhy/AUnitZero. gtest takes letters, digits and underscores
  // here, and each name once within an instantiation.
  return info.param.name;
}

// A site of count lines "line1" ... on TCP ports 4001 ..., units 1 ...
QByteArray ManyLines(int count) {
  QByteArray text = "{\"lines\": [";
  for (int i = 1; i <= count; ++i) {
    // The comma goes before each entry but the first, since JSON allows none after the last.
    if (i > 1) text += ",";
    // One arg() fills both places marked %1, so name and unit share the number: entry 32 is
    // "line32", unit 32, port 4032. Names, units, addresses and default topics thus all differ,
    // and up to 247 entries the units stay in range, so the number of lines is the one rule a
    // longer text can break.
    text += QStringLiteral("\n  {\"name\": \"line%1\", \"unit\": %1, \"tcp\": \"10.0.0.1:%2\"}")
                .arg(i)
                .arg(4000 + i)
                .toUtf8();
  }
  return text + "]}\n";
}

// ---------------------------------------------------------------------------------------------
// Good files

// The page's example site, as docs/vantrel-gateway.md shows it.
constexpr char kPageSite[] = R"({"lines": [
  {"name": "press1", "unit": 1, "tcp": "192.168.0.21:4001",
   "map": "map.json", "tags": "tags.json", "mqtt_topic": "plant/press1"},
  {"name": "press2", "unit": 2, "tcp": "192.168.0.22:4001", "timeout": 500, "retries": 3,
   "map": "map.json", "interval": 250, "mqtt_topic": "plant/press2", "mqtt_interval": 1000},
  {"name": "oven", "unit": 10, "serial": "/dev/ttyUSB0", "baud": 19200, "parity": "even",
   "data_bits": 7, "stop_bits": 2, "echo": true, "poll": ["D0:100", "M0:16"]}
]})";

// One accepted site file. The name labels the test, contents may hold "{dir}", and the expected
// lines stand in the order of the file's entries.
struct GoodSite {
  const char *name;
  const char *contents;
  std::vector<const char *> lines;  // each as Shown() gives it
  // gtest finds this by argument-dependent lookup and prints the case as its name; without it a
  // failure would show the struct's raw bytes.
  friend void PrintTo(const GoodSite &c, std::ostream *os) { *os << c.name; }
};

// Holds no state; each test builds its own files. The plain TEST of the same suite name further
// down does not use this fixture, and the two do not clash because the parameterized tests run
// under the prefix "Files/".
class SiteFileAccepted : public testing::TestWithParam<GoodSite> {};

// Parses a case's text and compares the outcome line by line as text, so that one comparison
// covers name, unit, topic, interval and the exact order of the arguments.
TEST_P(SiteFileAccepted, GivesItsLines) {
  const GoodSite &c = GetParam();
  const SiteFiles files;
  Site site;
  QString error;
  // Fatal, as there is nothing to compare after a refusal; the parser's own message is added to
  // the failure to say why a good file was turned down.
  ASSERT_TRUE(ParseSiteFile(files.Fill(c.contents).toUtf8(), files.SitePath(), site, error))
      << error.toStdString();
  QStringList shown;
  // Comparing whole lists catches a missing, extra or misplaced line as well as a wrong one, with
  // no separate check of the size.
  for (const SiteLine &line : site.lines) shown << Shown(line);
  QStringList expected;
  // The expected lines hold "{dir}" too, because relative paths must come out as absolute ones
  // below the test's directory.
  for (const char *line : c.lines) expected << files.Fill(line);
  EXPECT_EQ(shown, expected);
}

// The keys name, unit, mqtt_topic and mqtt_interval end up in fields of the line and the rest as
// arguments. The oven of the first case shows the rules: without mqtt_topic it gets
// "vantrel/oven", without mqtt_interval 0 ms, "echo": true becomes a bare --echo, and its two poll
// entries become two --poll options. In NeighboursApart "vantrel/x" and "vantrel/xy" may stand
// together since prefixes are compared by whole levels, not by characters.
INSTANTIATE_TEST_SUITE_P(
    Files, SiteFileAccepted,
    testing::Values(
        // The page's example: two device servers and a serial line.
        GoodSite{"TwoTcpLinesAndASerialOne",
                 kPageSite,
                 {"press1 unit 1 topic plant/press1 mqtt 0 ms: --tcp 192.168.0.21:4001 --map "
                  "{dir}/map.json --tags {dir}/tags.json",
                  "press2 unit 2 topic plant/press2 mqtt 1000 ms: --tcp 192.168.0.22:4001 "
                  "--timeout 500 --retries 3 --map {dir}/map.json --interval 250",
                  "oven unit 10 topic vantrel/oven mqtt 0 ms: --serial /dev/ttyUSB0 --baud 19200 "
                  "--parity even --data-bits 7 --stop-bits 2 --echo --poll D0:100 --poll M0:16"}},
        // The page's two instances moved to a site.
        GoodSite{"TwoInstancesMoved",
                 R"({"lines": [
  {"name": "press1", "unit": 1, "tcp": "192.168.0.21:4001", "map": "{dir}/map.json",
   "mqtt_topic": "plant/press1"},
  {"name": "oven", "unit": 2, "serial": "/dev/ttyUSB0", "baud": 19200, "parity": "even",
   "echo": true, "poll": ["D0:100", "M0:16"], "mqtt_topic": "vantrel/ttyUSB0"}
]})",
                 {"press1 unit 1 topic plant/press1 mqtt 0 ms: --tcp 192.168.0.21:4001 --map "
                  "{dir}/map.json",
                  "oven unit 2 topic vantrel/ttyUSB0 mqtt 0 ms: --serial /dev/ttyUSB0 --baud 19200 "
                  "--parity even --echo --poll D0:100 --poll M0:16"}},
        // Every key, written in an order of its own: the arguments come in the worker's.
        GoodSite{"EveryKeyInTheWorkersOrder",
                 R"({"lines": [{"mqtt_interval": 0, "tags": "tags.json", "interval": 0,
  "poll": ["D150:2"], "map": "map.json", "inter_frame_delay": 5, "echo": true,
  "char_timeout": 30, "station": 7, "block_size": 64, "retries": 0, "timeout": 2000,
  "stop_bits": 1, "data_bits": 8, "parity": "odd", "baud": 9600, "serial": "ttyP",
  "unit": 247, "name": "A-z_09", "mqtt_topic": "a"}]})",
                 {"A-z_09 unit 247 topic a mqtt 0 ms: --serial {dir}/ttyP --baud 9600 --parity odd "
                  "--data-bits 8 --stop-bits 1 --timeout 2000 --retries 0 --block-size 64 "
                  "--station 7 --char-timeout 30 --echo --inter-frame-delay 5 --map "
                  "{dir}/map.json --poll D150:2 --interval 0 --tags {dir}/tags.json"}},
        // Relative paths are the site file's directory's, whatever the working directory;
        // absolute ones stay as they are.
        GoodSite{"PathsFromTheSiteFilesDirectory",
                 R"({"lines": [
  {"name": "a", "unit": 1, "serial": "sub/../sub/ttyX", "map": "./sub/../map.json",
   "tags": "{dir}/tags.json"}]})",
                 {"a unit 1 topic vantrel/a mqtt 0 ms: --serial {dir}/sub/ttyX --map "
                  "{dir}/map.json --tags {dir}/tags.json"}},
        // echo false and an empty poll list give no argument; neither makes a line.
        GoodSite{"NothingForFalseOrAnEmptyList",
                 R"({"lines": [{"name": "a", "unit": 5, "tcp": "[::1]:4001", "echo": false,
  "poll": []}]})",
                 {"a unit 5 topic vantrel/a mqtt 0 ms: --tcp [::1]:4001"}},
        // Prefixes that share a start but no level, one host on two ports, the two ends of the
        // unit ids, a name of 32 characters.
        GoodSite{"NeighboursApart",
                 R"({"lines": [
  {"name": "a", "unit": 1, "tcp": "10.0.0.1:4001", "mqtt_topic": "plant/a"},
  {"name": "b", "unit": 247, "tcp": "10.0.0.1:4002", "mqtt_topic": "plant/ab"},
  {"name": "x", "unit": 3, "tcp": "10.0.0.2:4001"},
  {"name": "abcdefghijklmnopqrstuvwxyz012345", "unit": 4, "tcp": "10.0.0.3:4001",
   "mqtt_topic": "vantrel/xy"}]})",
                 {"a unit 1 topic plant/a mqtt 0 ms: --tcp 10.0.0.1:4001",
                  "b unit 247 topic plant/ab mqtt 0 ms: --tcp 10.0.0.1:4002",
                  "x unit 3 topic vantrel/x mqtt 0 ms: --tcp 10.0.0.2:4001",
                  "abcdefghijklmnopqrstuvwxyz012345 unit 4 topic vantrel/xy mqtt 0 ms: --tcp "
                  "10.0.0.3:4001"}},
        // As editors on some systems save it.
        GoodSite{"AByteOrderMark",
                 "\xEF\xBB\xBF{\"lines\": [{\"name\": \"a\", \"unit\": 1, \"tcp\": \"h:1\"}]}",
                 {"a unit 1 topic vantrel/a mqtt 0 ms: --tcp h:1"}}),
    CaseName<GoodSite>);

// The largest site allowed, taken at the limit itself; ThirtyThreeLines is its counterpart one
// step beyond.
TEST(SiteFileAccepted, ThirtyTwoLines) {
  Site site;
  QString error;
  // The entries name no map, tags or serial device, so no directory of files is needed and a bare
  // "site.json" will do as the path.
  ASSERT_TRUE(ParseSiteFile(ManyLines(kMaxSiteLines), QStringLiteral("site.json"), site, error))
      << error.toStdString();
  // Written as 32 and not as kMaxSiteLines, so that a change of the constant shows up here. It is
  // fatal because back() on an empty list is undefined.
  ASSERT_EQ(site.lines.size(), 32u);
  EXPECT_EQ(Shown(site.lines.back()),
            QStringLiteral("line32 unit 32 topic vantrel/line32 mqtt 0 ms: --tcp 10.0.0.1:4032"));
  EXPECT_EQ(site.lines.back().fileLine, 33);
}

// The file read from disk by a relative path: its lines' paths are its directory's, not the
// working directory's.
TEST(SiteFileLoaded, PathsFromItsDirectoryNotTheWorkingOne) {
  const SiteFiles files;
  // The path "../map.json" tells the two possible bases apart. From the site file's directory,
  // {dir}/sub, it leads to {dir}/map.json; from the working directory set below, {dir}, it would
  // lead outside the test's directory.
  files.Write("sub/site.json",
              R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1", "map": "../map.json"}]})");
  // The working directory belongs to the whole process, so it is kept here and put back for the
  // tests that run later.
  const QString before = QDir::currentPath();
  // The path "sub/.." is the test's own directory, one level above the site file's. The relative
  // "sub/site.json" can be opened from there while the two directories still differ.
  ASSERT_TRUE(QDir::setCurrent(files.Path("sub/..")));
  Site site;
  QString error;
  // The result is kept and not asserted at once: a fatal failure here would leave the test with
  // the working directory still changed.
  const bool loaded = LoadSiteFile(QStringLiteral("sub/site.json"), site, error);
  ASSERT_TRUE(QDir::setCurrent(before));
  ASSERT_TRUE(loaded) << error.toStdString();
  // Fatal, because the next check reads the first line.
  ASSERT_EQ(site.lines.size(), 1u);
  // Compares the list itself and not a joined text, so the split into words is checked too: each
  // option and its value are separate arguments, and the map's path is absolute.
  EXPECT_EQ(site.lines[0].arguments,
            QStringList({QStringLiteral("--tcp"), QStringLiteral("h:1"), QStringLiteral("--map"),
                         files.Path("map.json")}));
}

TEST(SiteFileLoaded, ANoFileIsNamed) {
  const SiteFiles files;
  Site site;
  QString error;
  // Nothing writes none.json, so the load must fail on opening the file, before there is any text
  // to parse.
  EXPECT_FALSE(LoadSiteFile(files.Path("none.json"), site, error));
  // The message is the path and the system's reason, with no line number since no line was read.
  EXPECT_EQ(error, files.Path("none.json") + QStringLiteral(": No such file or directory"));
}

// ---------------------------------------------------------------------------------------------
// Bad files

struct BadSite {
  // Has to be unique within its own instantiation only, as the instantiation's prefix is part of
  // the test's full name.
  const char *name;
  // May hold "{dir}". Where a case puts a key on a line of its own, the line break is part of the
  // test: it makes the key's line differ from its entry's, so a message that gave the entry's line
  // would fail.
  const char *contents;
  // Compared whole, so it must match to the last character. It may hold "{dir}" again, as when a
  // map's path is quoted. Control characters from the file appear as '?': a name of a, line end, b
  // is quoted as "a?b".
  const char *message;  // after "{dir}/site.json: "
  friend void PrintTo(const BadSite &c, std::ostream *os) { *os << c.name; }
};

class SiteFileRefused : public testing::TestWithParam<BadSite> {};

// Runs for the four groups of cases below: the file as a whole, the keys of an entry, the topic
// prefixes, and the options as the gateway's own parser sees them.
TEST_P(SiteFileRefused, SaysWhereAndWhy) {
  const BadSite &c = GetParam();
  const SiteFiles files;
  Site site;
  // A line put in beforehand to show that a refusal leaves the caller's site alone. A parser that
  // cleared it first, or added the good entries before meeting a bad one, would be caught. The
  // values are given by position, so a change to the fields of SiteLine has to be followed here.
  site.lines.push_back(SiteLine{QStringLiteral("kept"), 9, {}, {}, {}, 0});
  QString error;
  // Despite taking the contents as bytes, the call also reads the maps and tag files they name, so
  // files must still be alive. Rules that need no file come first: in TheFileRulesFirst the first
  // line's map is broken, yet the unit given twice on the second line is what gets reported.
  EXPECT_FALSE(ParseSiteFile(files.Fill(c.contents).toUtf8(), files.SitePath(), site, error));
  // An exact comparison, so new wording in the parser, in the gateway's option parser or in the
  // map and tag readers has to be matched in the cases. Adding a key changes the lists of keys
  // quoted in several of them.
  EXPECT_EQ(error, files.SitePath() + QStringLiteral(": ") + files.Fill(c.message));
  // Fatal, so that the name below is not read from an empty list.
  ASSERT_EQ(site.lines.size(), 1u);  // left as it was
  EXPECT_EQ(site.lines[0].name, QStringLiteral("kept"));
}

INSTANTIATE_TEST_SUITE_P(
    TheFile, SiteFileRefused,
    testing::Values(
        BadSite{"NotJson", "{\"lines\": [\n  {\"name\": \"a\",\n", "line 3: unterminated object"},
        BadSite{"NotAnObject", "[{\"name\": \"a\", \"unit\": 1, \"tcp\": \"h:1\"}]",
                "the site file must be a JSON object: {\"lines\": [{\"name\": \"press1\", "
                "\"unit\": 1, \"tcp\": \"192.168.0.21:4001\"}]}"},
        BadSite{"NoLines", "{}\n",
                "the key \"lines\" is missing: {\"lines\": [{\"name\": \"press1\", \"unit\": 1, "
                "\"tcp\": \"192.168.0.21:4001\"}]}"},
        BadSite{"AnUnknownKey",
                "{\"lines\": [{\"name\": \"a\", \"unit\": 1, \"tcp\": \"h:1\"}],\n"
                " \"listen\": \"1502\"}",
                "line 2: unknown key \"listen\" (the keys: lines)"},
        BadSite{"LinesTwice", "{\"lines\": [],\n \"lines\": []}",
                "line 2: the key \"lines\" comes twice"},
        BadSite{"LinesNoArray", "{\n \"lines\": {\"name\": \"a\"}}", "line 2: lines: not an array"},
        BadSite{"LinesEmpty", "{\"lines\": []}", "line 1: lines: empty: a site has 1 to 32 lines"}),
    CaseName<BadSite>);

TEST(SiteFileRefused, ThirtyThreeLines) {
  Site site;
  QString error;
  // One entry over the limit. Its number, port and unit, 33, 4033 and 33, are themselves in order,
  // so the count is all there is to refuse.
  EXPECT_FALSE(
      ParseSiteFile(ManyLines(kMaxSiteLines + 1), QStringLiteral("site.json"), site, error));
  EXPECT_EQ(error, QStringLiteral("site.json: line 1: lines: 33 lines, and a site has at most 32"));
}

// The page's messages: its example with one thing changed.
TEST(SiteFileRefused, ThePagesMessages) {
  struct Case {
    // The change replaces each occurrence of from, so it must occur exactly once in the page's
    // site: the comma in "unit": 2, pins it to one place. If from were not found, the site would
    // stay good and the check for a refusal would fail.
    const char *from, *to;
    const char *message;  // after "{dir}/site.json: "
  };
  const std::vector<Case> cases = {
      {R"("unit": 2,)", R"("unit": 300,)",
       R"(line 4, lines[1] ("press2"): unit 300 is not from 1 to 247)"},
      {R"("timeout": 500)", R"("timeout": 0)",
       R"(line 4, lines[1] ("press2"): timeout: --timeout takes milliseconds from 1 to )"
       R"(3600000, not 0)"},
      {R"("timeout": 500)", R"("timout": 500)",
       R"(line 4, lines[1] ("press2"): unknown key "timout" (the keys: name, unit, tcp, )"
       R"(serial, baud, parity, data_bits, stop_bits, timeout, retries, block_size, station, )"
       R"(char_timeout, echo, inter_frame_delay, map, poll, interval, tags, mqtt_topic, )"
       R"(mqtt_interval))"},
      {R"("plant/press2")", R"("plant/press1/2")",
       R"(line 5, lines[1] ("press2"): mqtt_topic "plant/press1/2" lies inside lines[0] )"
       R"(("press1")'s "plant/press1", on line 3: their set topics would overlap)"},
  };
  for (const Case &c : cases) {
    // These cases share one test and have no names of their own, so the replacement text is added
    // to a failure to show which one it was.
    SCOPED_TRACE(c.to);
    // A new directory for each round; the page's site names map.json and tags.json, which have to
    // be there for the one change to be the sole fault.
    const SiteFiles files;
    const QString text =
        QString::fromUtf8(kPageSite).replace(QLatin1String(c.from), QLatin1String(c.to));
    Site site;
    QString error;
    EXPECT_FALSE(ParseSiteFile(text.toUtf8(), files.SitePath(), site, error));
    // These messages hold no "{dir}", so they are used without Fill().
    EXPECT_EQ(error, files.SitePath() + QStringLiteral(": ") + QString::fromUtf8(c.message));
  }
  // The last message needs a fault in the map and not in the site, so the site stays as the page
  // has it and the disk changes instead.
  const SiteFiles files;
  // Replaces the good map the constructor has just written. It has to come before the parse, which
  // reads the map from disk.
  files.Write("map.json", R"({"coils": [{"start": 0, "area": "D", "count": 1}]})");
  Site site;
  QString error;
  EXPECT_FALSE(ParseSiteFile(kPageSite, files.SitePath(), site, error));
  EXPECT_EQ(error, files.Fill("{dir}/site.json: line 3, lines[0] (\"press1\"): map: "
                              "{dir}/map.json: entry 1 of coils, line 1: D holds words, and coils "
                              "hold bits and contacts (P, M, K, L, F, T, C)"));
}

// The keys of an entry, and what each must hold.
INSTANTIATE_TEST_SUITE_P(
    Keys, SiteFileRefused,
    testing::Values(
        BadSite{"AnEntryNoObject", "{\"lines\": [\n  \"press1\"]}",
                "line 2, lines[0]: not an object: a line is {\"name\": \"press1\", \"unit\": 1, "
                "\"tcp\": \"192.168.0.21:4001\"}"},
        // A typo is never a default silently kept.
        BadSite{"AMisspeltKey",
                R"({"lines": [{"name": "press1", "unit": 1, "tcp": "h:1",
  "timout": 500}]})",
                "line 2, lines[0] (\"press1\"): unknown key \"timout\" (the keys: name, unit, tcp, "
                "serial, baud, parity, data_bits, stop_bits, timeout, retries, block_size, "
                "station, char_timeout, echo, inter_frame_delay, map, poll, interval, tags, "
                "mqtt_topic, mqtt_interval)"},
        BadSite{"AnOptionsSpelling",
                R"({"lines": [{"name": "a", "unit": 1, "serial": "plc",
  "data-bits": 7}]})",
                "line 2, lines[0] (\"a\"): unknown key \"data-bits\": the key is \"data_bits\""},
        BadSite{"TheSitesOwnSetting",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "max_clients": 8}]})",
                "line 2, lines[0] (\"a\"): unknown key \"max_clients\": --max-clients is the whole "
                "site's, on the supervisor's command line"},
        // The built-in simulated controller serves one-line runs only.
        BadSite{"Simulated",
                R"({"lines": [{"name": "a", "unit": 1,
  "simulated": true}]})",
                "line 2, lines[0] (\"a\"): unknown key \"simulated\" (the keys: name, unit, tcp, "
                "serial, baud, parity, data_bits, stop_bits, timeout, retries, block_size, "
                "station, char_timeout, echo, inter_frame_delay, map, poll, interval, tags, "
                "mqtt_topic, mqtt_interval)"},
        BadSite{"AKeyTwice",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "unit": 2}]})",
                "line 2, lines[0] (\"a\"): the key \"unit\" comes twice"},
        BadSite{"AControlCharacterInAKey",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "map\u0000": "x"}]})",
                "line 2, lines[0] (\"a\"): a key holds a control character or a byte-order mark"},
        // Names.
        BadSite{"NoName", "{\"lines\": [\n  {\"unit\": 1, \"tcp\": \"h:1\"}]}",
                "line 2, lines[0]: the key \"name\" is missing"},
        BadSite{"ANameNoString", "{\"lines\": [{\"name\":\n 7, \"unit\": 1, \"tcp\": \"h:1\"}]}",
                "line 1, lines[0]: name: not a string"},
        BadSite{"AnEmptyName", "{\"lines\": [\n{\"name\": \"\", \"unit\": 1, \"tcp\": \"h:1\"}]}",
                "line 2, lines[0]: name \"\" is no line name: 1 to 32 letters (A-Z, a-z), digits, "
                "'_' or '-'"},
        BadSite{"ANameWithASpace",
                "{\"lines\": [{\"name\": \"press 1\", \"unit\": 1, \"tcp\": \"h:1\"}]}",
                "line 1, lines[0]: name \"press 1\" is no line name: 1 to 32 letters (A-Z, a-z), "
                "digits, '_' or '-'"},
        BadSite{"ANameWithALineEnd",
                "{\"lines\": [{\"name\": \"a\\nb\", \"unit\": 1, \"tcp\": \"h:1\"}]}",
                "line 1, lines[0]: name \"a?b\" is no line name: 1 to 32 letters (A-Z, a-z), "
                "digits, '_' or '-'"},
        BadSite{"APercentInAName",
                "{\"lines\": [{\"name\": \"a%2b\", \"unit\": 1, \"tcp\": \"h:1\"}]}",
                "line 1, lines[0]: name \"a%2b\" is no line name: 1 to 32 letters (A-Z, a-z), "
                "digits, '_' or '-'"},
        BadSite{"ANameTooLong",
                R"({"lines": [{"name": "abcdefghijklmnopqrstuvwxyz0123456", "unit": 1,
  "tcp": "h:1"}]})",
                "line 1, lines[0]: name \"abcdefghijklmnopqrstuvwxyz0123456\" is no line name: 1 "
                "to 32 letters (A-Z, a-z), digits, '_' or '-'"},
        BadSite{"ANameTwice",
                R"({"lines": [
  {"name": "press1", "unit": 1, "tcp": "h:1"},
  {"unit": 2, "tcp": "h:2",
   "name": "press1"}]})",
                "line 4, lines[1] (\"press1\"): name \"press1\" is given twice: lines[0] "
                "(\"press1\") has it too, on line 2"},
        // Unit ids.
        BadSite{"NoUnit", "{\"lines\": [\n  {\"name\": \"a\", \"tcp\": \"h:1\"}]}",
                "line 2, lines[0] (\"a\"): the key \"unit\" is missing: the Modbus unit id that "
                "picks the line, 1 to 247"},
        BadSite{"AUnitNoNumber",
                "{\"lines\": [{\"name\": \"a\", \"unit\": \"1\", \"tcp\": \"h:1\"}]}",
                "line 1, lines[0] (\"a\"): unit: not a number"},
        BadSite{"AUnitZero", "{\"lines\": [{\"name\": \"a\", \"unit\": 0, \"tcp\": \"h:1\"}]}",
                "line 1, lines[0] (\"a\"): unit 0 is not from 1 to 247"},
        BadSite{"AUnitPartWay", "{\"lines\": [{\"name\": \"a\", \"unit\": 1.5, \"tcp\": \"h:1\"}]}",
                "line 1, lines[0] (\"a\"): unit 1.5 is not a whole number from 1 to 247"},
        BadSite{"AUnitPastTheLast",
                R"({
  "lines": [
    {"name": "press1", "unit": 1,
     "tcp": "192.168.0.21:4001"},
    {"name": "press2",
     "tcp": "192.168.0.22:4001",
     "unit": 300}
  ]
})",
                "line 7, lines[1] (\"press2\"): unit 300 is not from 1 to 247"},
        BadSite{"AUnitFarOut", "{\"lines\": [{\"name\": \"a\", \"unit\": 1e99, \"tcp\": \"h:1\"}]}",
                "line 1, lines[0] (\"a\"): unit 1e+99 is not from 1 to 247"},
        BadSite{"AUnitTwice",
                R"({"lines": [
  {"name": "a", "unit": 7, "tcp": "h:1"},
  {"name": "b", "tcp": "h:2",
   "unit": 7}]})",
                "line 4, lines[1] (\"b\"): unit 7 is given twice: lines[0] (\"a\") has it too, on "
                "line 2"},
        // The line's transport.
        BadSite{"NoTransport",
                "{\"lines\": [\n  {\"name\": \"a\", \"unit\": 1, \"map\": \"map.json\"}]}",
                "line 2, lines[0] (\"a\"): no line: give \"tcp\" (HOST:PORT) or \"serial\" "
                "(DEVICE); the built-in simulated controller is for a gateway of one line"},
        BadSite{"TwoTransports",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "serial": "plc"}]})",
                "line 2, lines[0] (\"a\"): give \"serial\" or \"tcp\", not both"},
        BadSite{"ATcpNoString", "{\"lines\": [{\"name\": \"a\", \"unit\": 1, \"tcp\": 4001}]}",
                "line 1, lines[0] (\"a\"): tcp: not a string"},
        BadSite{"AnEmptySerial", "{\"lines\": [{\"name\": \"a\", \"unit\": 1, \"serial\": \"\"}]}",
                "line 1, lines[0] (\"a\"): serial: an empty text"},
        BadSite{"ANulInAPath",
                "{\"lines\": [{\"name\": \"a\", \"unit\": 1, \"serial\": \"tty\\u0000S0\"}]}",
                "line 1, lines[0] (\"a\"): serial: a control character in the text"},
        BadSite{"OneAddressTwice",
                R"({"lines": [
  {"name": "a", "unit": 1, "tcp": "192.168.0.21:4001"},
  {"name": "b", "unit": 2,
   "tcp": "192.168.0.21:4001"}]})",
                "line 4, lines[1] (\"b\"): tcp \"192.168.0.21:4001\" is given twice: lines[0] "
                "(\"a\") has the same address, on line 2"},
        BadSite{"OneAddressSpeltTwoWays",
                R"({"lines": [
  {"name": "a", "unit": 1, "tcp": "[::1]:4001"},
  {"name": "b", "unit": 2, "tcp": "Plc.example:4001"},
  {"name": "c", "unit": 3, "tcp": "plc.EXAMPLE:4002"},
  {"name": "d", "unit": 4,
   "tcp": "[0:0::1]:4001"}]})",
                "line 6, lines[3] (\"d\"): tcp \"[0:0::1]:4001\" is given twice: lines[0] (\"a\") "
                "has the same address, on line 2"},
        BadSite{"OneHostNameTwice",
                R"({"lines": [
  {"name": "a", "unit": 1, "tcp": "Plc.example:4001"},
  {"name": "b", "unit": 2,
   "tcp": "plc.EXAMPLE:4001"}]})",
                "line 4, lines[1] (\"b\"): tcp \"plc.EXAMPLE:4001\" is given twice: lines[0] "
                "(\"a\") has the same address, on line 2"},
        BadSite{"OneDeviceTwice",
                R"({"lines": [
  {"name": "a", "unit": 1, "serial": "/dev/ttyUSB7"},
  {"name": "b", "unit": 2,
   "serial": "/dev/ttyUSB7"}]})",
                "line 4, lines[1] (\"b\"): serial \"/dev/ttyUSB7\" is given twice: lines[0] "
                "(\"a\") has the same device, on line 2"},
        // By a relative path and an absolute one; by a link and the file it names.
        BadSite{"OneDeviceByTwoPaths",
                R"({"lines": [
  {"name": "a", "unit": 1, "serial": "sub/../ttyQ"},
  {"name": "b", "unit": 2,
   "serial": "{dir}/ttyQ"}]})",
                "line 4, lines[1] (\"b\"): serial \"{dir}/ttyQ\" is given twice: lines[0] (\"a\") "
                "has the same device, on line 2"},
        BadSite{"OneDeviceByALink",
                R"({"lines": [
  {"name": "a", "unit": 1, "serial": "plc"},
  {"name": "b", "unit": 2,
   "serial": "plc-by-id"}]})",
                "line 4, lines[1] (\"b\"): serial \"plc-by-id\" is given twice: lines[0] (\"a\") "
                "has the same device, on line 2"},
        // What the other keys hold.
        BadSite{"ABaudAsText",
                R"({"lines": [{"name": "a", "unit": 1, "serial": "plc",
  "baud": "9600"}]})",
                "line 2, lines[0] (\"a\"): baud: not a number"},
        BadSite{"AParityAsNumber",
                R"({"lines": [{"name": "a", "unit": 1, "serial": "plc",
  "parity": 0}]})",
                "line 2, lines[0] (\"a\"): parity: not a string"},
        BadSite{"EchoAsText",
                R"({"lines": [{"name": "a", "unit": 1, "serial": "plc",
  "echo": "yes"}]})",
                "line 2, lines[0] (\"a\"): echo: not true or false"},
        BadSite{"AMapNull",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "map": null}]})",
                "line 2, lines[0] (\"a\"): map: not a string"},
        BadSite{"PollAsText",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "poll": "D0:10"}]})",
                "line 2, lines[0] (\"a\"): poll: not an array"},
        BadSite{"APollEntryNoText",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1", "poll": ["D0",
  100]}]})",
                "line 2, lines[0] (\"a\"): poll: entry 2 is not a string: an element and a count, "
                "as \"D100:10\""},
        BadSite{"APollEntryOfTwoLines",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1", "poll": [
  "D0\nD1"]}]})",
                "line 2, lines[0] (\"a\"): poll: entry 1: a control character in the text"},
        BadSite{"AnMqttIntervalPastADay",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "mqtt_interval": 86400001}]})",
                "line 2, lines[0] (\"a\"): mqtt_interval: --mqtt-interval takes milliseconds from "
                "0 to 86400000, not 86400001"},
        BadSite{"AnMqttIntervalNegative",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "mqtt_interval": -1}]})",
                "line 2, lines[0] (\"a\"): mqtt_interval: --mqtt-interval takes milliseconds from "
                "0 to 86400000, not -1"}),
    CaseName<BadSite>);

// Topic prefixes: the gateway's rules for one, and apart from each other.
INSTANTIATE_TEST_SUITE_P(
    Topics, SiteFileRefused,
    testing::Values(
        BadSite{"ATopicNoString",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "mqtt_topic": ["plant"]}]})",
                "line 2, lines[0] (\"a\"): mqtt_topic: not a string"},
        BadSite{"AWildcard",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "mqtt_topic": "plant/+"}]})",
                "line 2, lines[0] (\"a\"): mqtt_topic \"plant/+\" is no topic prefix (no +, #, "
                "empty levels or a / at the end)"},
        BadSite{"ASlashAtTheEnd",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "mqtt_topic": "plant/"}]})",
                "line 2, lines[0] (\"a\"): mqtt_topic \"plant/\" is no topic prefix (no +, #, "
                "empty levels or a / at the end)"},
        BadSite{"AnEmptyLevel",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "mqtt_topic": "plant//a"}]})",
                "line 2, lines[0] (\"a\"): mqtt_topic \"plant//a\" is no topic prefix (no +, #, "
                "empty levels or a / at the end)"},
        BadSite{"EmptyTopic",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "mqtt_topic": ""}]})",
                "line 2, lines[0] (\"a\"): mqtt_topic \"\" is no topic prefix (no +, #, empty "
                "levels or a / at the end)"},
        BadSite{"ATopicTwice",
                R"({"lines": [
  {"name": "a", "unit": 1, "tcp": "h:1",
   "mqtt_topic": "plant/a"},
  {"name": "b", "unit": 2, "tcp": "h:2",
   "mqtt_topic": "plant/a"}]})",
                "line 5, lines[1] (\"b\"): mqtt_topic \"plant/a\" is given twice: lines[0] "
                "(\"a\") has it too, on line 3"},
        // A '%' in the file's text is said as it is, never filled in as a message's place.
        BadSite{"APercentInATopic",
                R"({"lines": [
  {"name": "a", "unit": 1, "tcp": "h:1", "mqtt_topic": "plant/%3"},
  {"name": "b", "unit": 2, "tcp": "h:2",
   "mqtt_topic": "plant/%3/%4/x"}]})",
                "line 4, lines[1] (\"b\"): mqtt_topic \"plant/%3/%4/x\" lies inside lines[0] "
                "(\"a\")'s \"plant/%3\", on line 2: their set topics would overlap"},
        // Another line's default is taken as well as a prefix given.
        BadSite{"ADefaultTaken",
                R"({"lines": [
  {"name": "a", "unit": 1, "tcp": "h:1",
   "mqtt_topic": "vantrel/b"},
  {"name": "b", "unit": 2, "tcp": "h:2"}]})",
                "line 4, lines[1] (\"b\"): the default topic prefix \"vantrel/b\" is given twice: "
                "lines[0] (\"a\") has it too, on line 3"},
        BadSite{"InsideAnother",
                R"({"lines": [
  {"name": "a", "unit": 1, "tcp": "h:1",
   "mqtt_topic": "plant/a"},
  {"name": "b", "unit": 2, "tcp": "h:2",
   "mqtt_topic": "plant/a/b"}]})",
                "line 5, lines[1] (\"b\"): mqtt_topic \"plant/a/b\" lies inside lines[0] (\"a\")'s "
                "\"plant/a\", on line 3: their set topics would overlap"},
        BadSite{"HoldingAnother",
                R"({"lines": [
  {"name": "a", "unit": 1, "tcp": "h:1"},
  {"name": "b", "unit": 2, "tcp": "h:2",
   "mqtt_topic": "vantrel"}]})",
                "line 4, lines[1] (\"b\"): mqtt_topic \"vantrel\" holds lines[0] (\"a\")'s "
                "\"vantrel/a\", on line 2: their set topics would overlap"}),
    CaseName<BadSite>);

// Each line's options through the gateway's own parser: its words after the key's place.
INSTANTIATE_TEST_SUITE_P(
    Options, SiteFileRefused,
    testing::Values(
        BadSite{"ATimeoutOfNone",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "timeout": 0}]})",
                "line 2, lines[0] (\"a\"): timeout: --timeout takes milliseconds from 1 to "
                "3600000, not 0"},
        BadSite{"ATimeoutPartWay",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "timeout": 2.5}]})",
                "line 2, lines[0] (\"a\"): timeout: --timeout takes milliseconds from 1 to "
                "3600000, not 2.5"},
        BadSite{"ARateNoLineHas",
                R"({"lines": [{"name": "a", "unit": 1, "serial": "ttyP",
  "baud": 9601}]})",
                "line 2, lines[0] (\"a\"): baud: --baud takes 1200, 2400, 4800, 9600, 19200, "
                "38400, 57600, 115200 or 230400, not 9601"},
        BadSite{
            "ARateOverTcp",
            R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "baud": 9600}]})",
            "line 2, lines[0] (\"a\"): baud: --baud is for a serial line: give --serial DEVICE"},
        BadSite{"AParityNoLineHas",
                R"({"lines": [{"name": "a", "unit": 1, "serial": "ttyP",
  "parity": "mark"}]})",
                "line 2, lines[0] (\"a\"): parity: --parity takes none, even or odd, not mark"},
        BadSite{"NoPort",
                R"({"lines": [{"name": "a", "unit": 1,
  "tcp": "press1"}]})",
                "line 2, lines[0] (\"a\"): tcp: --tcp takes HOST:PORT, not press1"},
        BadSite{"NoSerialDevice",
                R"({"lines": [{"name": "a", "unit": 1,
  "serial": "/dev/null"}]})",
                "line 2, lines[0] (\"a\"): serial: /dev/null: not a serial device: a character "
                "device that is not a terminal"},
        BadSite{"AMapThatDoesNotLoad",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "map": "broken.json"}]})",
                "line 2, lines[0] (\"a\"): map: {dir}/broken.json: entry 1 of coils, line 1: D "
                "holds words, and coils hold bits and contacts (P, M, K, L, F, T, C)"},
        BadSite{"NoMap",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "map": "sub/none.json"}]})",
                "line 2, lines[0] (\"a\"): map: {dir}/sub/none.json: No such file or directory"},
        BadSite{"TagsThatDoNotLoad",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "tags": "broken-tags.json"}]})",
                "line 2, lines[0] (\"a\"): tags: {dir}/broken-tags.json: entry 1: address: a "
                "string such as \"D100\" is needed"},
        BadSite{"NoElement",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "poll": ["X0"]}]})",
                "line 2, lines[0] (\"a\"): poll: --poll: X0: Didn't have this register! (the "
                "areas: words D, TV, CV; bits P, M, K, L, F; contacts T, C)"},
        // The map's poll list and the line's own together.
        BadSite{"PolledTwice",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1", "map": "map.json",
  "poll": ["D5"]}]})",
                "line 2, lines[0] (\"a\"): poll: --poll: D0:10 and D5 both poll D5"},
        BadSite{"AnIntervalPastADay",
                R"({"lines": [{"name": "a", "unit": 1, "tcp": "h:1",
  "interval": 86400001}]})",
                "line 2, lines[0] (\"a\"): interval: --interval takes milliseconds from 0 to "
                "86400000, not 86400001"},
        // The line whose options are refused is named, not the first.
        BadSite{"TheSecondLine",
                R"({"lines": [
  {"name": "a", "unit": 1, "tcp": "h:1", "retries": 100},
  {"name": "b", "unit": 2, "tcp": "h:2",
   "retries": 101}]})",
                "line 4, lines[1] (\"b\"): retries: --retries takes a number from 0 to 100, not "
                "101"},
        // What needs no file is said first, wherever in the file it is.
        BadSite{"TheFileRulesFirst",
                R"({"lines": [
  {"name": "a", "unit": 1, "tcp": "h:1", "map": "broken.json"},
  {"name": "b", "unit": 1, "tcp": "h:2"}]})",
                "line 3, lines[1] (\"b\"): unit 1 is given twice: lines[0] (\"a\") has it too, on "
                "line 2"}),
    CaseName<BadSite>);

}  // namespace
}  // namespace vantrel::gateway
