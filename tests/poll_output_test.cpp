// What vantrel-poll writes: scans as CSV, JSON and tables, times in RFC 3339 made from the
// monotonic clock, and the writer thread that keeps both streams in the order things were said.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstdio>

#include "poll/local_clock.h"
#include "poll/output.h"
#include "poll/scan_printer.h"
#include "support/memory_stream.h"
#include "support/printers.h"

namespace vantrel::host {
namespace {

// 2026-12-22T15:04:05.123Z
constexpr std::int64_t kInstantMs = 1797951845123;

const QList<Column> kColumns = {{QStringLiteral("D100"), QStringLiteral("D100"), false},
                                {QStringLiteral("M12A"), QStringLiteral("M12A"), true}};

struct TimeCase {
  std::int64_t utcMs;
  int offsetSeconds;
  const char *rfc3339;
};

TEST(PollTime, Rfc3339HasMillisecondsAndTheOffset) {
  for (const TimeCase &c : {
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
  EXPECT_EQ(TimeOfDay({kInstantMs, -5 * 3600}), QStringLiteral("10:04:05.123"));
}

TEST(PollTime, LocalTimeKeepsTheMonotonicClocksSpacing) {
  LocalClock clock;
  const auto start = LocalClock::Steady::now();
  const LocalTime first = clock.At(start);
  const LocalTime later = clock.At(start + std::chrono::milliseconds(1500));
  EXPECT_EQ(later.utcMs - first.utcMs, 1500);
}

TEST(PollTime, TheZonesOffsetIsLookedUp) {
  const char *saved = ::getenv("TZ");
  const std::string before = saved != nullptr ? saved : "";
  ::setenv("TZ", "Asia/Kolkata", 1);
  LocalClock clock;
  const LocalTime now = clock.Now();
  if (saved != nullptr) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(now.offsetSeconds, 5 * 3600 + 1800);
}

// ---------------------------------------------------------------------------------------------
// Scans

TEST(PollScanPrinter, CsvQuotesNamesThatNeedIt) {
  const QList<Column> columns = {{QStringLiteral("plain"), QStringLiteral("D0"), false},
                                 {QStringLiteral("a,b"), QStringLiteral("D1"), false},
                                 {QStringLiteral("say \"hi\""), QStringLiteral("D2"), false},
                                 {QStringLiteral("two\nlines"), QStringLiteral("D3"), false},
                                 {QStringLiteral("cr\r"), QStringLiteral("D4"), false}};
  ScanPrinter printer(OutputFormat::Csv, ValueType::Uint16, false, columns);
  EXPECT_EQ(printer.Header(),
            QStringLiteral("time,plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\"\n"));
  EXPECT_EQ(printer.Scan({kInstantMs, 0}, 1, {1, 2, 3, 4, 5}),
            QStringLiteral("2026-12-22T15:04:05.123+00:00,1,2,3,4,5\n"));
}

TEST(PollScanPrinter, JsonEscapesNames) {
  const QList<Column> columns = {{QStringLiteral("q\"b\\"), QStringLiteral("D0"), false},
                                 {QStringLiteral("tab\tnl\n\x01"), QStringLiteral("D1"), false},
                                 {QStringLiteral("ünï"), QStringLiteral("M0"), true}};
  ScanPrinter printer(OutputFormat::Json, ValueType::Uint16, false, columns);
  EXPECT_EQ(printer.Header(), QString());
  EXPECT_EQ(printer.Scan({kInstantMs, 0}, 1, {7, 8, 1}),
            QStringLiteral("{\"time\":\"2026-12-22T15:04:05.123+00:00\",\"values\":{"
                           "\"q\\\"b\\\\\":7,\"tab\\u0009nl\\u000a\\u0001\":8,\"ünï\":1}}\n"));
}

TEST(PollScanPrinter, JsonShowsHexAndBitsAsStringsButBitsOfAreasAsNumbers) {
  for (const auto &[type, shown] :
       {std::pair{ValueType::Hex, "\"0xFFFE\""}, std::pair{ValueType::Bits, "\"1111111111111110\""},
        std::pair{ValueType::Int16, "-2"}, std::pair{ValueType::Uint16, "65534"}}) {
    ScanPrinter printer(OutputFormat::Json, type, false, kColumns);
    EXPECT_EQ(printer.Scan({kInstantMs, 0}, 1, {0xFFFE, 1}),
              QStringLiteral("{\"time\":\"2026-12-22T15:04:05.123+00:00\",\"values\":{\"D100\":%1,"
                             "\"M12A\":1}}\n")
                  .arg(QLatin1String(shown)));
  }
}

TEST(PollScanPrinter, MissingValuesShowAsZero) {
  ScanPrinter printer(OutputFormat::Csv, ValueType::Uint16, false, kColumns);
  EXPECT_EQ(printer.Scan({kInstantMs, 0}, 1, {}),
            QStringLiteral("2026-12-22T15:04:05.123+00:00,0,0\n"));
}

TEST(PollScanPrinter, TablesFollowEachOtherOffATerminal) {
  ScanPrinter printer(OutputFormat::Table, ValueType::Bits, false, kColumns);
  const QString table = QStringLiteral(
      "scan 2  2026-12-22T15:04:05.123+00:00\n"
      "NAME  ADDRESS             VALUE  HEX\n"
      "D100  D100     0000010011010010  0x04D2\n"
      "M12A  M12A                    1\n"
      "\n");
  EXPECT_EQ(printer.Scan({kInstantMs, 0}, 2, {1234, 1}), table);
  EXPECT_EQ(printer.Scan({kInstantMs, 0}, 2, {1234, 1}), table);
}

TEST(PollScanPrinter, ATerminalsTableIsDrawnOverTheOneBefore) {
  ScanPrinter printer(OutputFormat::Table, ValueType::Uint16, true, kColumns);
  const QString first = printer.Scan({kInstantMs, 0}, 1, {5, 0});
  EXPECT_FALSE(first.contains(QStringLiteral("\x1b[4A")));
  EXPECT_TRUE(first.startsWith(QStringLiteral("\x1b[2Kscan 1  ")));
  const QString second = printer.Scan({kInstantMs, 0}, 2, {6, 1});
  EXPECT_TRUE(second.startsWith(QStringLiteral("\x1b[4A\x1b[2Kscan 2  "))) << second.toStdString();
  EXPECT_TRUE(second.contains(QStringLiteral("\x1b[2KD100  D100          6  0x0006\n")));
}

// Every format with every type, as bytes: a negative and a top-bit word, a bit, a name that
// is not ASCII (padded by its characters) and one that needs quoting in CSV.
TEST(PollScanPrinter, EachFormatAndTypeComesOutByteForByte) {
  const QList<Column> columns = {{QStringLiteral("D100"), QStringLiteral("D100"), false},
                                 {QStringLiteral("lamp ü"), QStringLiteral("M12A"), true},
                                 {QStringLiteral("a,b"), QStringLiteral("TV3"), false}};
  struct Case {
    OutputFormat format;
    ValueType type;
    QVector<quint16> values;
    const char *bytes;
  };
  for (const Case &c : {
           Case{OutputFormat::Table,
                ValueType::Int16,
                {0x8000, 1, 0x00FF},
                "scan 12  2026-12-22T16:04:05.123+01:00\n"
                "NAME    ADDRESS   VALUE  HEX\n"
                "D100    D100     -32768  0x8000\n"
                "lamp \xC3\xBC  M12A          1\n"
                "a,b     TV3         255  0x00FF\n"
                "\n"},
           Case{OutputFormat::Table,
                ValueType::Int16,
                {0xFFFF, 0},
                "scan 12  2026-12-22T16:04:05.123+01:00\n"
                "NAME    ADDRESS   VALUE  HEX\n"
                "D100    D100         -1  0xFFFF\n"
                "lamp \xC3\xBC  M12A          0\n"
                "a,b     TV3           0  0x0000\n"
                "\n"},
           Case{OutputFormat::Table,
                ValueType::Uint16,
                {0x8000, 1, 0x00FF},
                "scan 12  2026-12-22T16:04:05.123+01:00\n"
                "NAME    ADDRESS   VALUE  HEX\n"
                "D100    D100      32768  0x8000\n"
                "lamp \xC3\xBC  M12A          1\n"
                "a,b     TV3         255  0x00FF\n"
                "\n"},
           Case{OutputFormat::Table,
                ValueType::Hex,
                {0x8000, 1, 0x00FF},
                "scan 12  2026-12-22T16:04:05.123+01:00\n"
                "NAME    ADDRESS   VALUE  HEX\n"
                "D100    D100     0x8000  0x8000\n"
                "lamp \xC3\xBC  M12A          1\n"
                "a,b     TV3      0x00FF  0x00FF\n"
                "\n"},
           Case{OutputFormat::Table,
                ValueType::Bits,
                {0x8000, 1, 0x00FF},
                "scan 12  2026-12-22T16:04:05.123+01:00\n"
                "NAME    ADDRESS             VALUE  HEX\n"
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
    std::string out = "before|";
    printer.AppendScan(out, {kInstantMs, 3600}, 12, c.values.constData(), c.values.size());
    EXPECT_EQ(out, std::string("before|") + c.bytes) << c.bytes;
    EXPECT_EQ(printer.Scan({kInstantMs, 3600}, 12, c.values).toUtf8(), QByteArray(c.bytes));
  }
}

TEST(PollScanPrinter, ARedrawnTableMovesUpOverAllItsLines) {
  QList<Column> columns;
  for (int i = 0; i < 10; ++i) {
    columns.append({QStringLiteral("D%1").arg(i), QStringLiteral("D%1").arg(i), false});
  }
  ScanPrinter printer(OutputFormat::Table, ValueType::Int16, true, columns);
  printer.Scan({kInstantMs, 3600}, 1, {});
  EXPECT_EQ(printer.Scan({kInstantMs, 3600}, 2, {static_cast<quint16>(-7)}).toUtf8(),
            QByteArray("\x1B[12A\x1B[2Kscan 2  2026-12-22T16:04:05.123+01:00\n"
                       "\x1B[2KNAME  ADDRESS   VALUE  HEX\n"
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

TEST(PollScanPrinter, ValueTypes) {
  for (const auto &[type, shown] :
       {std::pair{ValueType::Int16, "-32768"}, std::pair{ValueType::Uint16, "32768"},
        std::pair{ValueType::Hex, "0x8000"}, std::pair{ValueType::Bits, "1000000000000000"}}) {
    EXPECT_EQ(FormatValue(0x8000, false, type), QString::fromLatin1(shown));
    EXPECT_EQ(FormatValue(2, true, type), QStringLiteral("1"));  // a bit is 0 or 1
  }
}

// ---------------------------------------------------------------------------------------------
// The writer

using testing_support::MemoryStream;

TEST(PollOutput, BothStreamsKeepTheOrderOfPosting) {
  MemoryStream out;
  MemoryStream err;
  QStringList made;  // touched on the writer thread only, until Flush
  {
    Output output(out.file(), err.file());
    output.Out(QStringLiteral("header\n"));
    output.Note(QStringLiteral("write D1=1: done"));
    output.Out([&] {
      made << QStringLiteral("scan");
      return QStringLiteral("scan 1\n");
    });
    output.Complain(QStringLiteral("D0: request abandoned"));
    output.Note([&] {
      made << QStringLiteral("trace");
      return QStringLiteral("15:04:05.123 -> 02");
    });
    output.Flush();
    EXPECT_EQ(made, (QStringList{QStringLiteral("scan"), QStringLiteral("trace")}));
    EXPECT_EQ(out.Text(), QStringLiteral("header\nscan 1\n"));
    EXPECT_EQ(err.Text(), QStringLiteral("write D1=1: done\nvantrel-poll: D0: request "
                                         "abandoned\n15:04:05.123 -> 02\n"));
    output.Out(QStringLiteral("last\n"));
  }
  // Going away writes what is left.
  EXPECT_EQ(out.Text(), QStringLiteral("header\nscan 1\nlast\n"));
}

TEST(PollOutput, StreamsToTheSamePlaceStayInterleaved) {
  // As with 2>&1: the values and the messages between them come out as they were said.
  MemoryStream both;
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
  output.Out(QStringLiteral("ünï\n"));
  output.Complain(QStringLiteral("D0: €"));
  output.Flush();
  EXPECT_EQ(out.Text().toUtf8(), QByteArray("\xC3\xBCn\xC3\xAF\n"));
  EXPECT_EQ(err.Text().toUtf8(), QByteArray("vantrel-poll: D0: \xE2\x82\xAC\n"));
}

TEST(PollOutput, AFailedOutputStreamStopsTheRun) {
  std::FILE *closed = std::fopen("/dev/null", "r");  // takes no writes
  ASSERT_NE(closed, nullptr);
  MemoryStream err;
  std::atomic<bool> stop{false};
  {
    Output output(closed, err.file(), &stop);
    output.Note(QStringLiteral("to the error stream: no reason to stop"));
    output.Flush();
    EXPECT_FALSE(stop.load());
    output.Out(QStringLiteral("values\n"));
    output.Flush();
    EXPECT_TRUE(stop.load());
  }
  std::fclose(closed);
}

}  // namespace
}  // namespace vantrel::host
