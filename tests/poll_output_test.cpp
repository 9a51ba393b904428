// What vantrel-poll writes: scans as CSV, JSON and tables, times in RFC 3339 made from the
// monotonic clock, and the writer thread that keeps both streams in the order things were said.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include <QtCore/QStringList>

#include "host/local_clock.h"
#include "host/output.h"
#include "poll/scan_printer.h"
#include "support/memory_stream.h"
#include "support/printers.h"

namespace vantrel::host {
namespace {

using namespace vantrel::poll;

// 2026-12-22T15:04:05.123Z
constexpr std::int64_t kInstantMs = 1797951845123;

// One word column and one bit column; the true in the third place marks the bit. In a table the
// bit's row leaves HEX blank, and it prints as 0 or 1 whatever type the printer was given.
const QList<Column> kColumns = {{QStringLiteral("D100"), QStringLiteral("D100"), false},
                                {QStringLiteral("M12A"), QStringLiteral("M12A"), true}};

// An instant in UTC milliseconds, the zone's offset in seconds east of UTC, and the text expected.
// The text shows the local time, so the offset is added to the instant before the fields are taken
// from it.
struct TimeCase {
  std::int64_t utcMs;
  int offsetSeconds;
  const char *rfc3339;
};

// The offset can carry the date with it: 15:04:05.123 on the 22nd plus 09:30 is 00:34:05.123 on
// the 23rd, and half an hour before the epoch falls in 1969. Negative instants must round down for
// their milliseconds, so one millisecond before a whole second shows as .999 of the second before.
TEST(PollTime, Rfc3339HasMillisecondsAndTheOffset) {
  for (const TimeCase &c : {
           // A zero offset is written out as +00:00 and not as Z, so every time has the same width
           // in this form.
           TimeCase{kInstantMs, 0, "2026-12-22T15:04:05.123+00:00"},
           TimeCase{kInstantMs, 3600, "2026-12-22T16:04:05.123+01:00"},
           TimeCase{kInstantMs, 9 * 3600 + 1800, "2026-12-23T00:34:05.123+09:30"},
           TimeCase{kInstantMs, -5 * 3600, "2026-12-22T10:04:05.123-05:00"},
           TimeCase{0, -1800, "1969-12-31T23:30:00.000-00:30"},
           TimeCase{951782400000, 0, "2000-02-29T00:00:00.000+00:00"},     // a leap day
           TimeCase{4107542399999, 0, "2100-02-28T23:59:59.999+00:00"},    // 2100 has none
           TimeCase{-30610224000001, 0, "0999-12-31T23:59:59.999+00:00"},  // four digits
       }) {
    EXPECT_EQ(Rfc3339({c.utcMs, c.offsetSeconds}), QString::fromLatin1(c.rfc3339));
  }
  // The short form applies the offset too, 15:04 less five hours being 10:04, and leaves out both
  // the date and the offset.
  EXPECT_EQ(TimeOfDay({kInstantMs, -5 * 3600}), QStringLiteral("10:04:05.123"));
}

TEST(PollTime, LocalTimeKeepsTheMonotonicClocksSpacing) {
  LocalClock clock;
  // Both instants are computed from this one reading, so nothing sleeps here: the second lies 1.5
  // s ahead and the clock is asked to convert a time that has not come yet.
  const auto start = LocalClock::Steady::now();
  const LocalTime first = clock.At(start);
  const LocalTime later = clock.At(start + std::chrono::milliseconds(1500));
  // Exact, but where the two instants lie on either side of a minute: the clock reads the
  // system's time again there, and the two clocks' milliseconds may then round 1 ms apart.
  EXPECT_NEAR(static_cast<double>(later.utcMs - first.utcMs), 1500, 1);
}

TEST(PollTime, TheZonesOffsetIsLookedUp) {
  // TZ belongs to the whole process, so whatever it held has to be put back for the tests that run
  // after this one.
  const char *saved = ::getenv("TZ");
  // A copy, since the text getenv points to may not survive the setenv below. From there on the
  // pointer serves only to tell whether the variable was set.
  const std::string before = saved != nullptr ? saved : "";
  ::setenv("TZ", "Asia/Kolkata", 1);
  // Made after TZ is changed and read before it is restored, so that the zone in force for the
  // whole life of this reading is the one under test.
  LocalClock clock;
  const LocalTime now = clock.Now();
  // A variable that was not set is removed again and not given a value. The tzset after it makes
  // the C library take up the restored zone, which changing the environment does not do by itself.
  if (saved != nullptr) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  // India keeps +05:30 all year, so the expected 19800 seconds do not depend on the day the test
  // runs. The half hour also shows that the offset is not cut to whole hours.
  EXPECT_EQ(now.offsetSeconds, 5 * 3600 + 1800);
}

// ---------------------------------------------------------------------------------------------
// Scans

TEST(PollScanPrinter, CsvQuotesNamesThatNeedIt) {
  // One plain name, then one for each character that forces quotes in CSV: the comma, the double
  // quote, the line feed and the carriage return.
  const QList<Column> columns = {{QStringLiteral("plain"), QStringLiteral("D0"), false},
                                 {QStringLiteral("a,b"), QStringLiteral("D1"), false},
                                 {QStringLiteral("say \"hi\""), QStringLiteral("D2"), false},
                                 {QStringLiteral("two\nlines"), QStringLiteral("D3"), false},
                                 {QStringLiteral("cr\r"), QStringLiteral("D4"), false}};
  // The false says that tables are not redrawn in place. It has no bearing on CSV, but the
  // constructor takes it for every format.
  ScanPrinter printer(OutputFormat::Csv, ValueType::Uint16, false, columns);
  // A quote inside a name is doubled, so say "hi" gains one pair around it and one more at each
  // inner quote. Line breaks stay as they are between the quotes, so the header can span several
  // physical lines.
  EXPECT_EQ(printer.Header(),
            QStringLiteral("time,plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\"\n"));
  // The scan's number, 1 here, has no place in a CSV row: the fields are the time and then one
  // value a column, in the order of the header.
  EXPECT_EQ(printer.Scan({kInstantMs, 0}, 1, {1, 2, 3, 4, 5}),
            QStringLiteral("2026-12-22T15:04:05.123+00:00,1,2,3,4,5\n"));
}

TEST(PollScanPrinter, JsonEscapesNames) {
  const QList<Column> columns = {{QStringLiteral("q\"b\\"), QStringLiteral("D0"), false},
                                 {QStringLiteral("tab\tnl\n\x01"), QStringLiteral("D1"), false},
                                 {QStringLiteral("ünï"), QStringLiteral("M0"), true}};
  ScanPrinter printer(OutputFormat::Json, ValueType::Uint16, false, columns);
  // JSON has no header because each scan is an object on a line of its own that repeats the names.
  EXPECT_EQ(printer.Header(), QString());
  EXPECT_EQ(printer.Scan({kInstantMs, 0}, 1, {7, 8, 1}),
            QStringLiteral("{\"time\":\"2026-12-22T15:04:05.123+00:00\",\"values\":{"
                           "\"q\\\"b\\\\\":7,\"tab\\u0009nl\\u000a\\u0001\":8,\"ünï\":1}}\n"));
}

TEST(PollScanPrinter, JsonShowsHexAndBitsAsStringsButBitsOfAreasAsNumbers) {
  // The same word in all four types: 0xFFFE is 65534 unsigned, -2 as a signed 16-bit number, and
  // fifteen ones and a zero in binary. The hex and binary forms need quotes, as neither 0xFFFE nor
  // a number with leading zeros is valid JSON.
  for (const auto &[type, shown] :
       {std::pair{ValueType::Hex, "\"0xFFFE\""}, std::pair{ValueType::Bits, "\"1111111111111110\""},
        std::pair{ValueType::Int16, "-2"}, std::pair{ValueType::Uint16, "65534"}}) {
    ScanPrinter printer(OutputFormat::Json, type, false, kColumns);
    // The bit column gives a bare 1 for each type, so the type picked for words never turns a bit
    // into a string.
    EXPECT_EQ(printer.Scan({kInstantMs, 0}, 1, {0xFFFE, 1}),
              QStringLiteral("{\"time\":\"2026-12-22T15:04:05.123+00:00\",\"values\":{\"D100\":%1,"
                             "\"M12A\":1}}\n")
                  .arg(QLatin1String(shown)));
  }
}

TEST(PollScanPrinter, MissingValuesShowAsZero) {
  // With neither values nor statuses, each column still gets its field, so the row keeps as many
  // fields as the header. A value that is merely absent shows as 0; a field is left empty only
  // when a status says that the value was not read.
  ScanPrinter printer(OutputFormat::Csv, ValueType::Uint16, false, kColumns);
  EXPECT_EQ(printer.Scan({kInstantMs, 0}, 1, {}),
            QStringLiteral("2026-12-22T15:04:05.123+00:00,0,0\n"));
}

TEST(PollScanPrinter, TablesFollowEachOtherOffATerminal) {
  // The type sets the width of VALUE: 16 characters for bits and 6 for the others, enough for
  // -32768.
  ScanPrinter printer(OutputFormat::Table, ValueType::Bits, false, kColumns);
  // 1234 is 0x04D2, or 0000 0100 1101 0010. HEX repeats the word whatever the type, STATUS is
  // empty for good values without leaving trailing spaces, and a blank line ends each table.
  const QString table = QStringLiteral(
      "scan 2  2026-12-22T15:04:05.123+00:00\n"
      "NAME  ADDRESS             VALUE  HEX     STATUS\n"
      "D100  D100     0000010011010010  0x04D2\n"
      "M12A  M12A                    1\n"
      "\n");
  EXPECT_EQ(printer.Scan({kInstantMs, 0}, 2, {1234, 1}), table);
  // The same call gives the same bytes, so off a terminal nothing of the table before carries over
  // into the next one.
  EXPECT_EQ(printer.Scan({kInstantMs, 0}, 2, {1234, 1}), table);
}

TEST(PollScanPrinter, ATerminalsTableIsDrawnOverTheOneBefore) {
  ScanPrinter printer(OutputFormat::Table, ValueType::Uint16, true, kColumns);
  // Nothing is on the screen yet, so the first table must not move the cursor up: that would
  // overwrite lines the printer did not draw.
  const QString first = printer.Scan({kInstantMs, 0}, 1, {5, 0});
  EXPECT_FALSE(first.contains(QStringLiteral("\x1b[4A")));
  // Each line begins by erasing itself, so a row that is now shorter leaves nothing behind of the
  // longer one it replaces.
  EXPECT_TRUE(first.startsWith(QStringLiteral("\x1b[2Kscan 1  ")));
  const QString second = printer.Scan({kInstantMs, 0}, 2, {6, 1});
  // Two columns make a table of four lines, the scan line, the headings and two rows, hence a move
  // up by 4. A table drawn in place has no blank line at its end, which would otherwise count as a
  // fifth.
  EXPECT_TRUE(second.startsWith(QStringLiteral("\x1b[4A\x1b[2Kscan 2  "))) << second.toStdString();
  EXPECT_TRUE(second.contains(QStringLiteral("\x1b[2KD100  D100          6  0x0006\n")));
}

// Every format with every type, as bytes: a negative and a top-bit word, a bit, a name that
// is not ASCII (padded by its characters) and one that needs quoting in CSV.
TEST(PollScanPrinter, EachFormatAndTypeComesOutByteForByte) {
  // The name with the ü is 6 characters but 7 bytes in UTF-8. Padding by bytes would move the rest
  // of its row one place to the left.
  const QList<Column> columns = {{QStringLiteral("D100"), QStringLiteral("D100"), false},
                                 {QStringLiteral("lamp ü"), QStringLiteral("M12A"), true},
                                 {QStringLiteral("a,b"), QStringLiteral("TV3"), false}};
  // The expected text is held as UTF-8 bytes, with ü spelled out as C3 BC, so the comparison does
  // not depend on how this source is encoded.
  struct Case {
    OutputFormat format;
    ValueType type;
    QVector<quint16> values;
    const char *bytes;
  };
  for (const Case &c : {
           // 0x8000 is the lowest signed word, -32768, and 32768 unsigned, so it tells the two
           // types apart. Cases with only two values for three columns also cover a missing last
           // one, which shows as 0 and 0x0000.
           Case{OutputFormat::Table,
                ValueType::Int16,
                {0x8000, 1, 0x00FF},
                "scan 12  2026-12-22T16:04:05.123+01:00\n"
                "NAME    ADDRESS   VALUE  HEX     STATUS\n"
                "D100    D100     -32768  0x8000\n"
                "lamp \xC3\xBC  M12A          1\n"
                "a,b     TV3         255  0x00FF\n"
                "\n"},
           Case{OutputFormat::Table,
                ValueType::Int16,
                {0xFFFF, 0},
                "scan 12  2026-12-22T16:04:05.123+01:00\n"
                "NAME    ADDRESS   VALUE  HEX     STATUS\n"
                "D100    D100         -1  0xFFFF\n"
                "lamp \xC3\xBC  M12A          0\n"
                "a,b     TV3           0  0x0000\n"
                "\n"},
           Case{OutputFormat::Table,
                ValueType::Uint16,
                {0x8000, 1, 0x00FF},
                "scan 12  2026-12-22T16:04:05.123+01:00\n"
                "NAME    ADDRESS   VALUE  HEX     STATUS\n"
                "D100    D100      32768  0x8000\n"
                "lamp \xC3\xBC  M12A          1\n"
                "a,b     TV3         255  0x00FF\n"
                "\n"},
           Case{OutputFormat::Table,
                ValueType::Hex,
                {0x8000, 1, 0x00FF},
                "scan 12  2026-12-22T16:04:05.123+01:00\n"
                "NAME    ADDRESS   VALUE  HEX     STATUS\n"
                "D100    D100     0x8000  0x8000\n"
                "lamp \xC3\xBC  M12A          1\n"
                "a,b     TV3      0x00FF  0x00FF\n"
                "\n"},
           Case{OutputFormat::Table,
                ValueType::Bits,
                {0x8000, 1, 0x00FF},
                "scan 12  2026-12-22T16:04:05.123+01:00\n"
                "NAME    ADDRESS             VALUE  HEX     STATUS\n"
                "D100    D100     1000000000000000  0x8000\n"
                "lamp \xC3\xBC  M12A                    1\n"
                "a,b     TV3      0000000011111111  0x00FF\n"
                "\n"},
           Case{OutputFormat::Csv,
                ValueType::Int16,
                {0x8000, 1, 0x00FF},
                "2026-12-22T16:04:05.123+01:00,-32768,1,255\n"},
           Case{OutputFormat::Csv,
                ValueType::Int16,
                {0xFFFF, 0},
                "2026-12-22T16:04:05.123+01:00,-1,0,0\n"},
           Case{OutputFormat::Csv,
                ValueType::Uint16,
                {0x8000, 1, 0x00FF},
                "2026-12-22T16:04:05.123+01:00,32768,1,255\n"},
           Case{OutputFormat::Csv,
                ValueType::Hex,
                {0x8000, 1, 0x00FF},
                "2026-12-22T16:04:05.123+01:00,0x8000,1,0x00FF\n"},
           Case{OutputFormat::Csv,
                ValueType::Bits,
                {0x8000, 1, 0x00FF},
                "2026-12-22T16:04:05.123+01:00,1000000000000000,1,0000000011111111\n"},
           Case{OutputFormat::Json,
                ValueType::Int16,
                {0x8000, 1, 0x00FF},
                "{\"time\":\"2026-12-22T16:04:05.123+01:00\",\"values\":{\"D100\":-32768,\"lamp "
                "\xC3\xBC\":1,\"a,b\":255}}\n"},
           Case{OutputFormat::Json,
                ValueType::Uint16,
                {0x8000, 1, 0x00FF},
                "{\"time\":\"2026-12-22T16:04:05.123+01:00\",\"values\":{\"D100\":32768,\"lamp "
                "\xC3\xBC\":1,\"a,b\":255}}\n"},
           Case{OutputFormat::Json,
                ValueType::Hex,
                {0x8000, 1, 0x00FF},
                "{\"time\":\"2026-12-22T16:04:05.123+01:00\",\"values\":{\"D100\":\"0x8000\","
                "\"lamp \xC3\xBC\":1,\"a,b\":\"0x00FF\"}}\n"},
           Case{OutputFormat::Json,
                ValueType::Bits,
                {0x8000, 1, 0x00FF},
                "{\"time\":\"2026-12-22T16:04:05.123+01:00\",\"values\":{\"D100\":"
                "\"1000000000000000\",\"lamp \xC3\xBC\":1,\"a,b\":\"0000000011111111\"}}\n"},
       }) {
    ScanPrinter printer(c.format, c.type, false, columns);
    // Text already in the buffer shows that AppendScan adds to it and does not clear it, which
    // matters where several pieces are gathered in one string.
    std::string out = "before|";
    // The offset of 3600 turns 15:04 UTC into the 16:04 of the expected lines, and 12 is the
    // scan's number, which only the tables show.
    printer.AppendScan(out, {kInstantMs, 3600}, 12, c.values.constData(), c.values.size());
    EXPECT_EQ(out, std::string("before|") + c.bytes) << c.bytes;
    // Scan has to give the same text as AppendScan. One printer can serve both calls because
    // without redrawing the first leaves no table for the second to move over.
    EXPECT_EQ(printer.Scan({kInstantMs, 3600}, 12, c.values).toUtf8(), QByteArray(c.bytes));
  }
}

TEST(PollScanPrinter, ARedrawnTableMovesUpOverAllItsLines) {
  QList<Column> columns;
  // Ten columns make the count of lines one of two digits, so the move up has to be written as a
  // full number and not as a single digit.
  for (int i = 0; i < 10; ++i) {
    columns.append({QStringLiteral("D%1").arg(i), QStringLiteral("D%1").arg(i), false});
  }
  ScanPrinter printer(OutputFormat::Table, ValueType::Int16, true, columns);
  // Called only so that the printer has a table on the screen; its text is not looked at.
  printer.Scan({kInstantMs, 3600}, 1, {});
  // Ten rows and two heading lines give the move of 12. The -7 goes in as the word 65529, or
  // 0xFFF9, and comes out as -7 again; the nine columns without a value show 0.
  EXPECT_EQ(printer.Scan({kInstantMs, 3600}, 2, {static_cast<quint16>(-7)}).toUtf8(),
            QByteArray("\x1B[12A\x1B[2Kscan 2  2026-12-22T16:04:05.123+01:00\n"
                       "\x1B[2KNAME  ADDRESS   VALUE  HEX     STATUS\n"
                       "\x1B[2KD0    D0           -7  0xFFF9\n"
                       "\x1B[2KD1    D1            0  0x0000\n"
                       "\x1B[2KD2    D2            0  0x0000\n"
                       "\x1B[2KD3    D3            0  0x0000\n"
                       "\x1B[2KD4    D4            0  0x0000\n"
                       "\x1B[2KD5    D5            0  0x0000\n"
                       "\x1B[2KD6    D6            0  0x0000\n"
                       "\x1B[2KD7    D7            0  0x0000\n"
                       "\x1B[2KD8    D8            0  0x0000\n"
                       "\x1B[2KD9    D9            0  0x0000\n"));
}

// A value not read well: every reason, on words and bits, among good values, with names that
// need escaping; nothing of it may pass for data.
TEST(PollScanPrinter, ValuesNotReadAreNeverShownAsData) {
  const QList<Column> columns = {{QStringLiteral("D100"), QStringLiteral("D100"), false},
                                 {QStringLiteral("lamp ü"), QStringLiteral("M12A"), true},
                                 {QStringLiteral("a,b"), QStringLiteral("TV3"), false},
                                 {QStringLiteral("q\"b\\"), QStringLiteral("M0"), true},
                                 {QStringLiteral("D7"), QStringLiteral("D7"), false},
                                 {QStringLiteral("D8"), QStringLiteral("D8"), false}};
  // The positions that were not read hold plausible numbers on purpose: should 255 or 4660
  // (0x1234) turn up in a mixed case, a stale word has leaked into the output.
  const QVector<quint16> values = {0x8000, 1, 0x00FF, 1, 0x1234, 7};
  // Good values stand first and in the middle, so that a bad one shifts neither the columns nor
  // the commas of those after it.
  const QVector<ReadStatus> mixed = {ReadStatus::Good, ReadStatus::NoReply, ReadStatus::WrongLength,
                                     ReadStatus::Good, ReadStatus::NotRead, ReadStatus::BadReply};
  // Naming every status as Good must give the same output as passing none at all.
  const QVector<ReadStatus> allGood(values.size(), ReadStatus::Good);
  const QVector<ReadStatus> noneRead(values.size(), ReadStatus::NoReply);
  struct Case {
    OutputFormat format;
    ValueType type;
    QVector<ReadStatus> statuses;
    const char *bytes;
  };
  // Each format marks an unread value in its own way. A table shows a dash and the reason, with a
  // second dash under HEX for words only. CSV leaves the field empty but keeps its comma, so six
  // columns still make six fields. JSON gives null and adds an "errors" object that lists the
  // unread names with their reasons, escaped just as in "values".
  for (const Case &c : {
           Case{OutputFormat::Table, ValueType::Int16, mixed,
                "scan 3  2026-12-22T15:04:05.123+00:00\n"
                "NAME    ADDRESS   VALUE  HEX     STATUS\n"
                "D100    D100     -32768  0x8000\n"
                "lamp \xC3\xBC  M12A          -          no reply\n"
                "a,b     TV3           -  -       wrong length\n"
                "q\"b\\    M0            1\n"
                "D7      D7            -  -       not read\n"
                "D8      D8            -  -       bad reply\n"
                "\n"},
           Case{OutputFormat::Table, ValueType::Bits, mixed,
                "scan 3  2026-12-22T15:04:05.123+00:00\n"
                "NAME    ADDRESS             VALUE  HEX     STATUS\n"
                "D100    D100     1000000000000000  0x8000\n"
                "lamp \xC3\xBC  M12A                    -          no reply\n"
                "a,b     TV3                     -  -       wrong length\n"
                "q\"b\\    M0                      1\n"
                "D7      D7                      -  -       not read\n"
                "D8      D8                      -  -       bad reply\n"
                "\n"},
           Case{OutputFormat::Table, ValueType::Hex, noneRead,
                "scan 3  2026-12-22T15:04:05.123+00:00\n"
                "NAME    ADDRESS   VALUE  HEX     STATUS\n"
                "D100    D100          -  -       no reply\n"
                "lamp \xC3\xBC  M12A          -          no reply\n"
                "a,b     TV3           -  -       no reply\n"
                "q\"b\\    M0            -          no reply\n"
                "D7      D7            -  -       no reply\n"
                "D8      D8            -  -       no reply\n"
                "\n"},
           Case{OutputFormat::Csv, ValueType::Int16, mixed,
                "2026-12-22T15:04:05.123+00:00,-32768,,,1,,\n"},
           Case{OutputFormat::Csv, ValueType::Hex, noneRead,
                "2026-12-22T15:04:05.123+00:00,,,,,,\n"},
           Case{OutputFormat::Csv, ValueType::Hex, allGood,
                "2026-12-22T15:04:05.123+00:00,0x8000,1,0x00FF,1,0x1234,0x0007\n"},
           Case{OutputFormat::Json, ValueType::Int16, mixed,
                "{\"time\":\"2026-12-22T15:04:05.123+00:00\",\"values\":{\"D100\":-32768,"
                "\"lamp \xC3\xBC\":null,\"a,b\":null,\"q\\\"b\\\\\":1,\"D7\":null,\"D8\":null},"
                "\"errors\":{\"lamp \xC3\xBC\":\"no reply\",\"a,b\":\"wrong length\","
                "\"D7\":\"not read\",\"D8\":\"bad reply\"}}\n"},
           Case{OutputFormat::Json, ValueType::Hex, mixed,
                "{\"time\":\"2026-12-22T15:04:05.123+00:00\",\"values\":{\"D100\":\"0x8000\","
                "\"lamp \xC3\xBC\":null,\"a,b\":null,\"q\\\"b\\\\\":1,\"D7\":null,\"D8\":null},"
                "\"errors\":{\"lamp \xC3\xBC\":\"no reply\",\"a,b\":\"wrong length\","
                "\"D7\":\"not read\",\"D8\":\"bad reply\"}}\n"},
           Case{OutputFormat::Json, ValueType::Uint16, noneRead,
                "{\"time\":\"2026-12-22T15:04:05.123+00:00\",\"values\":{\"D100\":null,"
                "\"lamp \xC3\xBC\":null,\"a,b\":null,\"q\\\"b\\\\\":null,\"D7\":null,\"D8\":null},"
                "\"errors\":{\"D100\":\"no reply\",\"lamp \xC3\xBC\":\"no reply\",\"a,b\":\"no "
                "reply\",\"q\\\"b\\\\\":\"no reply\",\"D7\":\"no reply\",\"D8\":\"no reply\"}}\n"},
           // Every value good: the shape of old, no "errors".
           Case{OutputFormat::Json, ValueType::Uint16, allGood,
                "{\"time\":\"2026-12-22T15:04:05.123+00:00\",\"values\":{\"D100\":32768,"
                "\"lamp \xC3\xBC\":1,\"a,b\":255,\"q\\\"b\\\\\":1,\"D7\":4660,\"D8\":7}}\n"},
       }) {
    // A new printer for each case, so no case depends on what an earlier one printed.
    ScanPrinter printer(c.format, c.type, false, columns);
    EXPECT_EQ(printer.Scan({kInstantMs, 0}, 3, values, c.statuses).toUtf8(), QByteArray(c.bytes))
        << c.bytes;
  }
}

// The reasons line up under STATUS, whatever the widths of the other columns.
TEST(PollScanPrinter, TheStatusColumnStaysAligned) {
  // The two types give the two widths of VALUE, and the long name below widens NAME, so the place
  // of STATUS has to be worked out and cannot be a fixed offset.
  for (const ValueType type : {ValueType::Int16, ValueType::Bits}) {
    const QList<Column> columns = {{QStringLiteral("a long name"), QStringLiteral("D0"), false},
                                   {QStringLiteral("x"), QStringLiteral("M7F"), true}};
    ScanPrinter printer(OutputFormat::Table, type, false, columns);
    // A word and a bit, both unread: the word's row has a dash under HEX and the bit's row has
    // blanks there, yet both reasons have to start at the same place.
    const QStringList lines =
        printer.Scan({kInstantMs, 0}, 1, {1, 1}, {ReadStatus::BadReply, ReadStatus::NotRead})
            .split(QLatin1Char('\n'));
    // An assertion and not an expectation, since the lines up to index 3 are used below and a
    // short list would be read past its end.
    ASSERT_GE(lines.size(), 4);
    const qsizetype column = lines[1].indexOf(QStringLiteral("STATUS"));
    EXPECT_EQ(lines[2].indexOf(QStringLiteral("bad reply")), column) << lines[2].toStdString();
    EXPECT_EQ(lines[3].indexOf(QStringLiteral("not read")), column) << lines[3].toStdString();
    // VALUE is aligned to the right, so the dash stands under the last letter of the heading, four
    // places after its V.
    EXPECT_EQ(lines[1].indexOf(QStringLiteral("VALUE")) + 4, lines[2].indexOf(QLatin1Char('-')));
  }
}

// Drawn in place, a value read again replaces the reason left from the scan before.
TEST(PollScanPrinter, ARedrawnRowClearsTheReasonBefore) {
  // Drawn in place, the second table lands on the first, so a reason left at the end of a row
  // would look as if it belonged to the new value.
  ScanPrinter printer(OutputFormat::Table, ValueType::Uint16, true, kColumns);
  EXPECT_TRUE(printer.Scan({kInstantMs, 0}, 1, {5, 1}, {ReadStatus::NoReply, ReadStatus::Good})
                  .contains(QStringLiteral("\x1b[2KD100  D100          -  -       no reply\n")));
  // The row ends right after the hex value. It is the erase at its start that takes the old reason
  // off the screen.
  EXPECT_TRUE(printer.Scan({kInstantMs, 0}, 2, {6, 1}, {ReadStatus::Good, ReadStatus::Good})
                  .contains(QStringLiteral("\x1b[2KD100  D100          6  0x0006\n")));
}

// Columns with a type of their own: a 32-bit value takes two words of the scan (its status is
// the worse of theirs), a scale applies, NaN is a string in JSON, and the run's type is for the
// columns without one.
TEST(PollScanPrinter, TypedColumnsTakeTheirWords) {
  // The first two columns take two words each and the third takes one, so a column's place in the
  // list is not the place of its first word in the scan.
  const QList<Column> columns = {
      {QStringLiteral("flow"), QStringLiteral("D100"), false,
       ValueFormat{DataType::Float32, WordOrder::LowFirst, 1.0}},
      {QStringLiteral("count"), QStringLiteral("D102"), false,
       ValueFormat{DataType::Int32, WordOrder::HighFirst, 0.5}},
      {QStringLiteral("TV3"), QStringLiteral("TV3"), false, std::nullopt}};
  // With the low word first, 0x0000 and 0x3FC0 join to 0x3FC00000, which is 1.5 as a float. With
  // the high word first, 0xFFFF and 0xFFFE are -2, and the scale of 0.5 makes that -1. The last
  // word is for the column without a format.
  const QVector<quint16> words = {0x0000, 0x3FC0, 0xFFFF, 0xFFFE, 7};
  ScanPrinter csv(OutputFormat::Csv, ValueType::Hex, false, columns);
  // Two, two and one: the number of words a scan has to supply, not the number of columns.
  EXPECT_EQ(csv.words(), 5);
  EXPECT_EQ(csv.Scan({kInstantMs, 0}, 1, words),
            QStringLiteral("2026-12-22T15:04:05.123+00:00,1.5,-1,0x0007\n"));
  // One word of a 32-bit value not read: the value is not shown.
  const QVector<ReadStatus> statuses = {ReadStatus::Good, ReadStatus::NoReply, ReadStatus::Good,
                                        ReadStatus::Good, ReadStatus::Good};
  // Statuses go by word and not by column. The second one spoils the first value although its
  // other word is good, and the columns after it stay in step.
  EXPECT_EQ(csv.Scan({kInstantMs, 0}, 1, words, statuses),
            QStringLiteral("2026-12-22T15:04:05.123+00:00,,-1,0x0007\n"));
  ScanPrinter json(OutputFormat::Json, ValueType::Uint16, false, columns);
  // 0x7FC00000 is a NaN, for which JSON has no number, so it goes out as a string. The words 0 and
  // 4 with the high one first are 4, halved to 2, and the last column now follows the printer's
  // Uint16 instead of Hex.
  EXPECT_EQ(json.Scan({kInstantMs, 0}, 1, {0x0000, 0x7FC0, 0, 4, 7}),
            QStringLiteral("{\"time\":\"2026-12-22T15:04:05.123+00:00\",\"values\":{"
                           "\"flow\":\"nan\",\"count\":2,\"TV3\":7}}\n"));
}

TEST(PollScanPrinter, ValueTypes) {
  for (const auto &[type, shown] :
       {std::pair{ValueType::Int16, "-32768"}, std::pair{ValueType::Uint16, "32768"},
        std::pair{ValueType::Hex, "0x8000"}, std::pair{ValueType::Bits, "1000000000000000"}}) {
    EXPECT_EQ(FormatValue(0x8000, false, type), QString::fromLatin1(shown));
    // The second argument says that the value is a bit. Any value but zero then shows as 1, here
    // from a 2, and the type has no effect.
    EXPECT_EQ(FormatValue(2, true, type), QStringLiteral("1"));  // a bit is 0 or 1
  }
}

// ---------------------------------------------------------------------------------------------
// The writer

using testing_support::MemoryStream;

// Text can be posted ready-made or as a function that makes it later on the writer thread. Both
// kinds go through one sequence, so a function's text comes out at the place where it was posted.
TEST(PollOutput, BothStreamsKeepTheOrderOfPosting) {
  MemoryStream out;
  MemoryStream err;
  QStringList made;  // touched on the writer thread only, until Flush
  {
    // Declared after the two streams and the list, so it is destroyed first: the writer thread may
    // use all three until then.
    Output output(out.file(), err.file());
    output.Out(QStringLiteral("header\n"));
    output.Note(QStringLiteral("write D1=1: done"));
    // The function captures by reference and runs on the other thread, so what it touches has to
    // outlive the run and must not be read here before Flush.
    output.Out([&] {
      made << QStringLiteral("scan");
      return QStringLiteral("scan 1\n");
    });
    output.Complain(QStringLiteral("D0: request abandoned"));
    output.Note([&] {
      made << QStringLiteral("trace");
      return QStringLiteral("15:04:05.123 -> 02");
    });
    // Waits until everything posted so far has been made and written. Only then may this thread
    // read the list and the streams.
    output.Flush();
    EXPECT_EQ(made, (QStringList{QStringLiteral("scan"), QStringLiteral("trace")}));
    EXPECT_EQ(out.Text(), QStringLiteral("header\nscan 1\n"));
    // Note writes its text as it is, Complain puts the program's name in front, and both add the
    // line feed. Out adds nothing, which is why its texts bring their own.
    EXPECT_EQ(err.Text(), QStringLiteral("write D1=1: done\nvantrel-poll: D0: request "
                                         "abandoned\n15:04:05.123 -> 02\n"));
    // No Flush follows on purpose: the end of the block destroys the writer, and that alone has to
    // bring this line out.
    output.Out(QStringLiteral("last\n"));
  }
  // Going away writes what is left.
  EXPECT_EQ(out.Text(), QStringLiteral("header\nscan 1\nlast\n"));
}

TEST(PollOutput, StreamsToTheSamePlaceStayInterleaved) {
  // As with 2>&1: the values and the messages between them come out as they were said.
  MemoryStream both;
  // One stream for both roles. Were the writer to gather the values and the messages separately
  // and write one group after the other, the lines would come out in the wrong order here.
  Output output(both.file(), both.file());
  output.Out(QStringLiteral("time,D0\n"));
  output.Note(QStringLiteral("write D0=1: done"));
  output.Out([] { return QStringLiteral("t1,1\n"); });
  output.Note([] { return QStringLiteral("15:04:05.123 -> 02"); });
  output.Out(QStringLiteral("t2,1\n"));
  output.Flush();
  EXPECT_EQ(both.Text(),
            QStringLiteral("time,D0\nwrite D0=1: done\nt1,1\n15:04:05.123 -> 02\nt2,1\n"));
}

TEST(PollOutput, TextIsWrittenAsUtf8) {
  MemoryStream out;
  MemoryStream err;
  Output output(out.file(), err.file());
  // In UTF-8 ü and ï take two bytes each and the euro sign takes three. The comparison is made on
  // bytes, so a conversion through the locale or Latin-1 would show.
  output.Out(QStringLiteral("ünï\n"));
  output.Complain(QStringLiteral("D0: €"));
  output.Flush();
  EXPECT_EQ(out.Text().toUtf8(), QByteArray("\xC3\xBCn\xC3\xAF\n"));
  EXPECT_EQ(err.Text().toUtf8(), QByteArray("vantrel-poll: D0: \xE2\x82\xAC\n"));
}

TEST(PollOutput, AFailedOutputStreamStopsTheRun) {
  // A stream opened for reading refuses every write, which stands in for an output that has gone
  // away, without needing a full disk or a broken pipe.
  std::FILE *closed = std::fopen("/dev/null", "r");  // takes no writes
  ASSERT_NE(closed, nullptr);
  MemoryStream err;
  // Atomic because the writer thread sets it while this thread reads it, and declared before the
  // writer so that it outlives it.
  std::atomic<bool> stop{false};
  {
    Output output(closed, err.file(), &stop);
    // This goes to the working stream, so the flag has to stay down even though the other stream
    // is already unusable.
    output.Note(QStringLiteral("to the error stream: no reason to stop"));
    output.Flush();
    EXPECT_FALSE(stop.load());
    output.Out(QStringLiteral("values\n"));
    // The write happens on the writer thread, so its failure can be seen here only after this has
    // waited for it.
    output.Flush();
    EXPECT_TRUE(stop.load());
  }
  // Closed after the block, when the writer is gone and can no longer use the stream.
  std::fclose(closed);
}

// ---------------------------------------------------------------------------------------------
// The table drawn in place, with messages on the same terminal

// What a terminal shows after the bytes, for the few controls the printer and the writer use:
// line feed (to the next line's start, as a terminal's output processing makes it), carriage
// return, cursor up, erase line and erase below. The screen is as tall as it needs to be.
QStringList Screen(const QString &bytes) {
  // Starts with one empty row, and row is always a valid index into the list: a line feed adds a
  // row when it runs past the last one, and moving up stops at row 0.
  QStringList rows{QString()};
  int row = 0;
  int column = 0;
  for (int i = 0; i < bytes.size(); ++i) {
    const QChar c = bytes[i];
    // Only an escape followed by an opening bracket is taken as a control. Its digits run up to
    // the letter that names the command, so in ESC [ 12 A the number is 12 and the command is A.
    if (c == QLatin1Char('\x1b') && i + 1 < bytes.size() && bytes[i + 1] == QLatin1Char('[')) {
      int end = i + 2;
      while (end < bytes.size() && bytes[end].isDigit()) ++end;
      // The bytes end in the middle of a control, so there is nothing to carry out and the rest is
      // dropped.
      if (end >= bytes.size()) break;
      // No digits give 0, which each command below reads in its own way: one line for a move up,
      // everything from the cursor on for an erase below.
      const int n = end > i + 2 ? bytes.mid(i + 2, end - i - 2).toInt() : 0;
      const QChar command = bytes[end];
      if (command == QLatin1Char('A')) {
        // The column is left alone, as on a terminal. That is why the writer sends a carriage
        // return as well when it cannot count on being at the start of a line.
        row = std::max(0, row - std::max(1, n));
      } else if (command == QLatin1Char('K') && n == 2) {
        // Empties the row but leaves the cursor where it is; text written after that at a later
        // column is padded up to it.
        rows[row].clear();
      } else if (command == QLatin1Char('J') && n == 0) {
        // Keeps what stands before the cursor on its own row, then drops every row under it.
        rows[row].truncate(column);
        while (rows.size() > row + 1) rows.removeLast();
      } else {
        // An unknown control fails the test instead of being skipped, so a new one in the printer
        // or the writer has to be modelled here first.
        ADD_FAILURE() << "unexpected control " << bytes.mid(i, end - i + 1).toStdString();
      }
      // Goes to the command's letter; the loop's own step then moves past it.
      i = end;
    } else if (c == QLatin1Char('\n')) {
      // A row that exists already keeps its text when the cursor comes down to it, so whatever a
      // redraw fails to erase remains visible in the result.
      ++row;
      column = 0;
      if (rows.size() <= row) rows.append(QString());
    } else if (c == QLatin1Char('\r')) {
      column = 0;
    } else {
      // Writing replaces the character under the cursor, or adds one at the end of the row. A
      // cursor beyond the end gets spaces up to it first, since replace does nothing past the end
      // of a string.
      QString &line = rows[row];
      if (line.size() <= column) line = line.leftJustified(column);
      line.replace(column, 1, c);
      ++column;
    }
  }
  while (!rows.isEmpty() && rows.last().isEmpty()) rows.removeLast();
  // Empty rows at the bottom have been removed by now, so the row the cursor waits on after the
  // last line feed does not count.
  return rows;
}

// Text that ends in a line feed splits into one empty piece too many, and only that one is
// dropped: "a\nb\n" gives a and b, while a blank line before the end stays.
QStringList Lines(const QString &text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// A printer drawing tables in place and the writer stepping around them, as the program wires
// them on a terminal.
class PollInPlace : public testing::Test {
 protected:
  // The functions handed over keep a reference to the printer and a pointer to the fixture, and
  // the writer calls them later. The printer therefore has to be declared before the writer, so
  // that it is destroyed after it.
  void Wire(Output &output, ScanPrinter &printer) {
    // Three functions: one draws a scan, one takes the table off the screen and tells whether
    // there was one, and one puts the same table back after the messages.
    output.SetScanFormatter(
        [this, &printer](std::string &out, Output::Clock::time_point, int scan,
                         const quint16 *values, const ReadStatus *statuses, qsizetype count) {
          // The time that comes with the scan is ignored in favour of the fixed one, which keeps
          // the expected bytes the same on each run.
          printer.AppendScan(out, time_, scan, values, count, statuses);
        },
        {[&printer](std::string &out) { return printer.AppendLift(out); },
         [&printer](std::string &out) { printer.AppendRedraw(out); }});
  }
  void PostScan(Output &output, int scan, quint16 value, ReadStatus status = ReadStatus::Good) {
    const quint16 values[] = {value, 1};
    const ReadStatus statuses[] = {status, ReadStatus::Good};
    // The time point can be left empty because the formatter from Wire does not look at it. The 2
    // counts the values, one for each of the two columns.
    output.OutScan({}, scan, values, 2, statuses);
  }
  // The table a scan of PostScan's draws, as plain lines.
  QStringList TableOf(int scan, quint16 value) {
    // A printer that does not redraw writes no controls, so its lines can be compared directly
    // with what Screen returns.
    ScanPrinter plain(OutputFormat::Table, ValueType::Uint16, false, kColumns);
    QStringList lines = Lines(plain.Scan(time_, scan, {value, 1}));
    lines.removeLast();  // the blank line between tables that follow each other
    return lines;
  }

  const LocalTime time_{kInstantMs, 0};
  MemoryStream both_;
};

// However the writer gathers its batches (a flush after every post, or none), every message
// ends up whole, in order, above the last table, and the table is drawn once, whole.
TEST_F(PollInPlace, MessagesLandAboveTheTable) {
  for (const bool flushEach : {true, false}) {
    SCOPED_TRACE(flushEach ? "a flush after each" : "one batch");
    // A stream for each pass, as the screen is worked out from all the bytes written since the
    // start.
    MemoryStream both;
    ScanPrinter printer(OutputFormat::Table, ValueType::Uint16, true, kColumns);
    Output output(both.file(), both.file());
    Wire(output, printer);
    // With a flush after each post, the table has to be lifted and redrawn for every message.
    // Without one, the writer may find several posts at once and can take them together; the final
    // screen must be the same.
    const auto step = [&] {
      if (flushEach) output.Flush();
    };
    output.Complain(QStringLiteral("no line given"));  // before any table
    step();
    PostScan(output, 1, 10);
    step();
    output.Note(QStringLiteral("15:04:05.100 -> 02 72"));
    step();
    output.Note(QStringLiteral("15:04:05.101 <- 06 30"));
    step();
    // This scan is unread and the next one is good, so its reason must be gone from the final
    // table.
    PostScan(output, 2, 20, ReadStatus::NoReply);
    step();
    PostScan(output, 3, 30);
    step();
    output.Complain(QStringLiteral("D0: request abandoned: no reply (result 41)"));
    step();
    // In the pass without steps this is the first wait, and the screen may be read only after it.
    output.Flush();
    QStringList expected = {QStringLiteral("vantrel-poll: no line given"),
                            QStringLiteral("15:04:05.100 -> 02 72"),
                            QStringLiteral("15:04:05.101 <- 06 30"),
                            QStringLiteral("vantrel-poll: D0: request abandoned: no reply (result "
                                           "41)")};
    // Just the last scan's table is expected. A leftover of scan 1 or 2, or a second copy of scan
    // 3, would add rows and fail the comparison.
    expected += TableOf(3, 30);
    EXPECT_EQ(Screen(both.Text()), expected) << both.Text().toStdString();
  }
}

// The bytes of it: the table taken off (up over its lines, the rest of the screen cleared), the
// message, the table again without moving; the next scan draws over that.
TEST_F(PollInPlace, TheTableIsLiftedAndDrawnAgain) {
  ScanPrinter printer(OutputFormat::Table, ValueType::Uint16, true, kColumns);
  Output output(both_.file(), both_.file());
  Wire(output, printer);
  PostScan(output, 1, 5);
  output.Flush();
  // Taken before the message is posted, so that the first table's bytes can be checked apart from
  // the lifting.
  const QString first = both_.Text();
  output.Note(QStringLiteral("write D100=1: done"));
  output.Flush();
  PostScan(output, 2, 6);
  output.Flush();
  const QString table = QStringLiteral(
      "\x1b[2Kscan 1  2026-12-22T15:04:05.123+00:00\n"
      "\x1b[2KNAME  ADDRESS   VALUE  HEX     STATUS\n"
      "\x1b[2KD100  D100          5  0x0005\n"
      "\x1b[2KM12A  M12A          1\n");
  EXPECT_EQ(first, table);
  // The carriage return brings the cursor to the first column, the move goes up over the table's
  // four lines, and the erase clears from there down. The redrawn table has no move of its own,
  // since the message has left the cursor just where it belongs, while scan 2 does start with one,
  // as a table is again above it.
  EXPECT_EQ(both_.Text(), table + QStringLiteral("\r\x1b[4A\x1b[Jwrite D100=1: done\n") + table +
                              QStringLiteral("\x1b[4A\x1b[2Kscan 2  2026-12-22T15:04:05.123+00:00\n"
                                             "\x1b[2KNAME  ADDRESS   VALUE  HEX     STATUS\n"
                                             "\x1b[2KD100  D100          6  0x0006\n"
                                             "\x1b[2KM12A  M12A          1\n"));
}

// Only a table drawn in place on the terminal the messages go to is stepped around: with the
// messages elsewhere, or tables that follow each other, both streams get just their own text.
TEST_F(PollInPlace, OtherwiseNothingIsLifted) {
  // The case with both a redrawn table and a shared target is absent, as that is the one where
  // lifting does take place.
  struct Case {
    const char *what;
    bool redraw;
    bool sameTarget;
  };
  for (const Case &c :
       {Case{"messages elsewhere", true, false}, Case{"tables that follow each other", false, true},
        Case{"neither", false, false}}) {
    SCOPED_TRACE(c.what);
    // Files of their own, so that the writer sees two targets.
    std::FILE *out = std::tmpfile();
    // For a shared target this is the very same stream and not a second file, which matters again
    // when the files are closed.
    std::FILE *err = c.sameTarget ? out : std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    ScanPrinter printer(OutputFormat::Table, ValueType::Uint16, c.redraw, kColumns);
    {
      // The block ends before the files are read. The last scan is not flushed, so it is the
      // writer's destruction that brings it out.
      Output output(out, err);
      Wire(output, printer);
      PostScan(output, 1, 5);
      output.Flush();
      output.Note(QStringLiteral("message"));
      output.Flush();
      PostScan(output, 2, 6);
    }
    // Gives the same two scans to a printer that has no writer around it. When redrawing, its
    // second table includes the move up, so the expected text has the usual redraw but nothing of
    // a lift.
    ScanPrinter alone(OutputFormat::Table, ValueType::Uint16, c.redraw, kColumns);
    QString tables = alone.Scan(time_, 1, {5, 1});
    // On a shared target the message lies between the two tables, where it was posted.
    if (c.sameTarget) tables += QStringLiteral("message\n");
    tables += alone.Scan(time_, 2, {6, 1});
    const auto read = [](std::FILE *file) {
      // The position is at the end after the writing, and a stream must be repositioned between
      // writing and reading in any case.
      std::rewind(file);
      QByteArray bytes;
      char buffer[4096];
      size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, static_cast<int>(n));
      }
      return QString::fromUtf8(bytes);
    };
    EXPECT_EQ(read(out), tables);
    // When both roles share one stream, this check and this close are left out; closing it here
    // too would close it twice.
    if (!c.sameTarget) {
      EXPECT_EQ(read(err), QStringLiteral("message\n"));
      std::fclose(err);
    }
    std::fclose(out);
  }
}

// A pseudo-terminal whose window size the test sets, for the printer to read.
class PollWindow : public testing::Test {
 protected:
  // The master side has to be granted and unlocked before the other side can be opened by name.
  // O_NOCTTY keeps either side from becoming the test process's controlling terminal.
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    // The name lies in a buffer that a later ptsname call may overwrite, so it is used at once.
    const char *name = ::ptsname(master_);
    ASSERT_NE(name, nullptr);
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  // GoogleTest runs this even after a fatal failure in SetUp, so either descriptor may still be -1
  // and is closed only if it was opened.
  void TearDown() override {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  // Set on the master and read by the printer through the other side, as the two ends share one
  // window size. Only the rows differ between tests.
  void SetRows(unsigned short rows) {
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = 100;
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
  }

  int master_ = -1;
  int slave_ = -1;
};

// The table (two lines and one a column) is drawn in place only when it fits above the
// cursor's line; otherwise that scan scrolls, as off a terminal, and nothing is left to lift.
TEST_F(PollWindow, ATableTallerThanTheWindowScrolls) {
  // Ten columns and two heading lines make a table of 12 lines.
  QList<Column> columns;
  for (int i = 0; i < 10; ++i) {
    columns.append({QStringLiteral("D%1").arg(i), QStringLiteral("D%1").arg(i), false});
  }
  struct Case {
    unsigned short rows;
    bool inPlace;
  };
  // The cursor rests on the line below the table, so 12 lines need 13 rows: 13 is the smallest
  // window that takes the table and 12 already scrolls. With 0 rows the size counts as unknown and
  // the table is drawn in place.
  for (const Case &c : {Case{0, true},  // a size not known
                        Case{13, true}, Case{12, false}, Case{3, false}, Case{200, true}}) {
    SCOPED_TRACE(c.rows);
    SetRows(c.rows);
    // The last argument is the descriptor whose window size the printer reads; the other tests
    // leave it out.
    ScanPrinter printer(OutputFormat::Table, ValueType::Uint16, true, columns, slave_);
    const QString first = printer.Scan({kInstantMs, 0}, 1, {});
    // The second scan shows whether the printer took the first as standing on the screen: it moves
    // up 12 lines if so and must not move at all after one that scrolled.
    const QString second = printer.Scan({kInstantMs, 0}, 2, {});
    EXPECT_EQ(first.contains(QLatin1Char('\x1b')), c.inPlace) << first.toStdString();
    EXPECT_EQ(second.startsWith(QStringLiteral("\x1b[12A\x1b[2Kscan 2")), c.inPlace);
    if (!c.inPlace) {
      ScanPrinter plain(OutputFormat::Table, ValueType::Uint16, false, columns);
      // A table that scrolls is the same, byte for byte, as one from a printer that never redraws,
      // including the blank line at its end.
      EXPECT_EQ(second, plain.Scan({kInstantMs, 0}, 2, {}));
    }
    std::string lift;
    // The answer tells the writer whether there is a table to put back after its messages. With
    // none, the buffer has to stay untouched as well.
    EXPECT_EQ(printer.AppendLift(lift), c.inPlace);
    EXPECT_EQ(lift.empty(), !c.inPlace);
  }
}

// The size is read again for each scan: a window made too small scrolls, and once it is large
// again the next table is drawn below the scrolled one, not over it.
TEST_F(PollWindow, TheWindowIsReadForEachScan) {
  // Two columns make four lines, so the table needs a window of five rows; the 30 and the 4 set
  // below lie on either side of that.
  ScanPrinter printer(OutputFormat::Table, ValueType::Uint16, true, kColumns, slave_);
  SetRows(30);
  EXPECT_TRUE(printer.Scan({kInstantMs, 0}, 1, {}).startsWith(QStringLiteral("\x1b[2Kscan 1")));
  SetRows(4);
  // A table is on the screen from scan 1, yet this one neither moves up nor erases: in a window
  // this small the old lines may have scrolled out of the cursor's reach.
  const QString scrolled = printer.Scan({kInstantMs, 0}, 2, {});
  EXPECT_TRUE(scrolled.startsWith(QStringLiteral("scan 2"))) << scrolled.toStdString();
  EXPECT_TRUE(scrolled.endsWith(QStringLiteral("\n\n")));
  SetRows(30);
  // There is room again, so lines are erased once more, but there is no move up: the scrolled
  // table before it does not count as one that can be drawn over.
  EXPECT_TRUE(printer.Scan({kInstantMs, 0}, 3, {}).startsWith(QStringLiteral("\x1b[2Kscan 3")));
  // Scan 3 was drawn in place, so redrawing resumes here with the usual move over four lines.
  EXPECT_TRUE(
      printer.Scan({kInstantMs, 0}, 4, {}).startsWith(QStringLiteral("\x1b[4A\x1b[2Kscan 4")));
}

}  // namespace
}  // namespace vantrel::host
