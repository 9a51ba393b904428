// vantrel-poll's command line and tag files read without a process: every refusal with what it
// says, the defaults the options leave, and the reply timeout worked out from the line.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <limits>
#include <optional>

#include "host/request_timeout.h"
#include "host/serial_device.h"
#include "host/tags.h"
#include "poll/options.h"
#include "support/printers.h"
#include "support/program_run.h"

namespace vantrel::host {
namespace {

using namespace vantrel::poll;

using Outcome = ParsedOptions::Outcome;
using std::chrono::milliseconds;

// ParseOptions gets a list laid out like argv, so the program's name goes in front; without it the
// first real argument would stand in that place. The terminal flag stands for whether the output
// goes to a terminal and is false unless a test asks, so a test's result does not depend on where
// the tests are run.
ParsedOptions Parse(QStringList arguments, bool terminal = false) {
  arguments.prepend(QStringLiteral("vantrel-poll"));
  return ParseOptions(arguments, terminal);
}

// Splits at spaces only and drops empty pieces: "--count 2 D0" gives three arguments. There is no
// quoting, so an argument that is empty or holds a space cannot be written this way, and tests
// that use a temporary directory's path hand Parse a list instead.
QStringList Words(const char *text) {
  return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A command line and the complete message it must be answered with. The message is compared whole,
// so any change of wording, range or list of choices in the options has to be made here too.
struct Refusal {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within its instantiation. "Format" and "Type" can appear in both Options
  // and GivenTwice because the prefix tells them apart.
  const char *name;
  const char *arguments;
  const char *said;
  friend void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }
};

// Adds nothing to the parameter. Two instantiations feed it: Options, for values and combinations
// that are refused, and GivenTwice near the end of the file, for repeated options.
class PollOptionsRefused : public testing::TestWithParam<Refusal> {};

// The table also pins which complaint wins when several would fit. "--parity even --parity odd D0"
// has no serial line either, yet the repetition is what is said. With "--count 1 --format csv
// --format json --count 2" the answer names --count, whose first appearance comes first, although
// --format is the first to be repeated.
TEST_P(PollOptionsRefused, IsAUsageErrorThatSaysWhy) {
  const ParsedOptions parsed = Parse(Words(GetParam().arguments));
  // Usage is the outcome for a command line that is wrong in itself. A well-formed one that names
  // an unsuitable device or tag file gives Refused, which the device and tag file tests below
  // expect.
  EXPECT_EQ(parsed.outcome, Outcome::Usage);
  EXPECT_EQ(parsed.text, QString::fromUtf8(GetParam().said));
}

// Most range cases sit one step past a limit: a day is 86400000 ms, so 86400001 is refused, and
// 2147483648 is one more than an int holds. CountOfManyDigits is refused for its eleven digits
// although its value is 1. The serial cases use a path that does not exist because such a path
// passes the device check, which leaves only the bad setting to complain about.
// BadSerialSettingWithoutSerial shows that the missing --serial is said before the rate itself is
// judged.
INSTANTIATE_TEST_SUITE_P(
    Options, PollOptionsRefused,
    testing::Values(
        Refusal{"UnknownOption", "--bogus D0", "Unknown option 'bogus'."},
        Refusal{"MissingValue", "D0 --count", "Missing value after '--count'."},
        Refusal{"NothingToPoll", "--once",
                "nothing to poll: give VARIABLEs, --tags FILE, --write NAME=V or --interactive"},
        Refusal{"IntervalText", "--interval soon D0",
                "--interval takes milliseconds from 0 to 86400000, not soon"},
        Refusal{"IntervalNegative", "--interval -1 D0",
                "--interval takes milliseconds from 0 to 86400000, not -1"},
        Refusal{"IntervalPastADay", "--interval 86400001 D0",
                "--interval takes milliseconds from 0 to 86400000, not 86400001"},
        Refusal{"CountZero", "--count 0 D0", "--count takes a number from 1 to 2147483647, not 0"},
        Refusal{"CountPastInt", "--count 2147483648 D0",
                "--count takes a number from 1 to 2147483647, not 2147483648"},
        Refusal{"CountHuge", "--count 99999999999 D0",
                "--count takes a number from 1 to 2147483647, not 99999999999"},
        Refusal{"CountOfManyDigits", "--count 00000000001 D0",
                "--count takes a number from 1 to 2147483647, not 00000000001"},
        Refusal{"OnceAndCount", "--once --count 2 D0", "--once and --count disagree"},
        Refusal{"TimeoutZero", "--timeout 0 D0",
                "--timeout takes milliseconds from 1 to 3600000, not 0"},
        Refusal{"TimeoutPastAnHour", "--timeout 3600001 D0",
                "--timeout takes milliseconds from 1 to 3600000, not 3600001"},
        Refusal{"RetriesPast100", "--retries 101 D0",
                "--retries takes a number from 0 to 100, not 101"},
        Refusal{"BlockSizeZero", "--block-size 0 D0",
                "--block-size takes a number from 1 to 4096, not 0"},
        Refusal{"BlockSizePast4096", "--block-size 4097 D0",
                "--block-size takes a number from 1 to 4096, not 4097"},
        Refusal{"StationPast255", "--station 256 D0",
                "--station takes a number from 0 to 255, not 256"},
        Refusal{"InterFrameDelayPastAMinute", "--inter-frame-delay 60001 D0",
                "--inter-frame-delay takes milliseconds from 0 to 60000, not 60001"},
        Refusal{"CharTimeoutZero", "--char-timeout 0 D0",
                "--char-timeout takes milliseconds from 1 to 10000, not 0"},
        Refusal{"CharTimeoutPast10s", "--char-timeout 10001 D0",
                "--char-timeout takes milliseconds from 1 to 10000, not 10001"},
        Refusal{"Format", "--format xml D0", "--format takes table, csv or json, not xml"},
        Refusal{"Type", "--type float D0",
                "--type takes int16, uint16, hex, bits, int32, uint32 or float32, not float"},
        Refusal{"TypeOfOtherCase", "--type Float32 D0",
                "--type takes int16, uint16, hex, bits, int32, uint32 or float32, not Float32"},
        Refusal{"WordOrder", "--word-order big D0",
                "--word-order takes low-first or high-first, not big"},
        Refusal{"SerialAndTcp", "--serial /dev/ttyS0 --tcp h:1 D0",
                "give --serial or --tcp, not both"},
        Refusal{"BaudNotARate", "--serial /nonexistent/tty --baud 1000 D0",
                "--baud takes 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or 230400, "
                "not 1000"},
        Refusal{"BaudHuge", "--serial /nonexistent/tty --baud 99999999999 D0",
                "--baud takes 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or 230400, "
                "not 99999999999"},
        Refusal{"Parity", "--serial /nonexistent/tty --parity mark D0",
                "--parity takes none, even or odd, not mark"},
        Refusal{"DataBits", "--serial /nonexistent/tty --data-bits 6 D0",
                "--data-bits takes 7 or 8, not 6"},
        Refusal{"StopBits", "--serial /nonexistent/tty --stop-bits 3 D0",
                "--stop-bits takes 1 or 2, not 3"},
        // A serial setting without a serial line would be dropped without a word.
        Refusal{"BaudWithoutSerial", "--baud 19200 D0",
                "--baud is for a serial line: give --serial DEVICE"},
        Refusal{"ParityOverTcp", "--tcp plc:4001 --parity even D0",
                "--parity is for a serial line: give --serial DEVICE"},
        Refusal{"DataBitsWithoutSerial", "--once --data-bits 7 D0",
                "--data-bits is for a serial line: give --serial DEVICE"},
        Refusal{"StopBitsOverTcp", "--stop-bits 2 --tcp plc:4001 D0",
                "--stop-bits is for a serial line: give --serial DEVICE"},
        Refusal{"BadSerialSettingWithoutSerial", "--baud 1000 D0",
                "--baud is for a serial line: give --serial DEVICE"},
        Refusal{"TcpWithoutPort", "--tcp plc D0", "--tcp takes HOST:PORT, not plc"},
        Refusal{"TcpWithoutHost", "--tcp :5020 D0", "--tcp takes HOST:PORT, not :5020"},
        Refusal{"TcpEmptyBrackets", "--tcp []:5020 D0", "--tcp takes HOST:PORT, not []:5020"},
        Refusal{"TcpPortZero", "--tcp plc:0 D0", "--tcp takes HOST:PORT, not plc:0"},
        Refusal{"TcpPortPast65535", "--tcp plc:65536 D0", "--tcp takes HOST:PORT, not plc:65536"},
        Refusal{"TcpPortSigned", "--tcp plc:+80 D0", "--tcp takes HOST:PORT, not plc:+80"}),
    [](const auto &p) { return std::string(p.param.name); });

// One variable and no options, so each value checked here is a default. These are the values users
// get without asking, and changing one means changing this test and the documentation with it.
TEST(PollOptions, DefaultsFollowTheReadme) {
  const ParsedOptions parsed = Parse({QStringLiteral("D0")});
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  const Options &o = parsed.options;
  EXPECT_EQ(o.line, LineKind::Simulated);
  EXPECT_EQ(o.poll.line.lineName, QStringLiteral("the built-in simulated controller"));
  EXPECT_EQ(o.poll.interval, milliseconds(1000));
  // 0 is what remains when neither --count nor --once is given. It cannot be confused with a
  // user's choice, because --count refuses 0.
  EXPECT_EQ(o.poll.scans, 0);
  // This is the lower bound at work, not the line's own figure: 32 words make a reply of 133
  // characters, about 139 ms at 9600 baud with 10 bits each, and twice that plus 200 ms is only
  // 477 ms.
  EXPECT_EQ(o.poll.line.timeout, milliseconds(1000));
  // The timeout alone cannot tell a default of 1000 ms from "--timeout 1000", so a flag of its own
  // keeps the difference.
  EXPECT_FALSE(o.poll.line.timeoutGiven);
  EXPECT_EQ(o.poll.line.baud, 9600);
  // One start bit, 8 data bits, no parity bit and one stop bit. The timeouts are worked out from
  // this and the baud rate, so it has to follow the serial settings checked further down.
  EXPECT_EQ(o.poll.line.bitsPerCharacter, 10);
  EXPECT_EQ(o.poll.line.retries, 2);
  EXPECT_EQ(o.poll.line.blockSize, 32);
  EXPECT_EQ(o.poll.line.station, 0);
  EXPECT_EQ(o.poll.line.interFrameDelay, milliseconds(0));
  EXPECT_EQ(o.poll.line.charTimeout, milliseconds(0));  // from the line
  EXPECT_FALSE(o.poll.line.echo || o.poll.line.network);
  // Parse says there is no terminal here. With one the default is a table, as the next test shows.
  EXPECT_EQ(o.poll.format, OutputFormat::Csv);
  EXPECT_EQ(o.poll.type, ValueType::Uint16);
  EXPECT_FALSE(o.poll.redraw);
  EXPECT_FALSE(o.poll.line.trace || o.poll.line.stats || o.poll.interactive);
  EXPECT_EQ(o.serial.baud, 9600);
  EXPECT_EQ(o.serial.parity, common::Parity::None);
  EXPECT_EQ(o.serial.dataBits, 8);
  EXPECT_EQ(o.serial.stopBits, 1);
  EXPECT_TRUE(o.driver.isEmpty());
  EXPECT_EQ(o.variables, QStringList{QStringLiteral("D0")});
}

// The terminal only changes the default: with nothing said the output is a table drawn over
// itself, while an explicit --format wins even on a terminal.
TEST(PollOptions, ATerminalGetsARedrawnTable) {
  const ParsedOptions table = Parse({QStringLiteral("D0")}, true);
  EXPECT_EQ(table.options.poll.format, OutputFormat::Table);
  EXPECT_TRUE(table.options.poll.redraw);
  const ParsedOptions csv = Parse(Words("--format csv D0"), true);
  EXPECT_EQ(csv.options.poll.format, OutputFormat::Csv);
}

// Several values are the last ones allowed, the counterparts of the refusals above: interval 0,
// retries 0, block size 4096, station 255 and an inter-frame delay of 60000 ms. The serial device
// and the driver need not exist on the machine that runs the test, since a path with nothing at it
// passes the device check and the driver is expected back as the plain text given.
TEST(PollOptions, EverySettingIsTaken) {
  const ParsedOptions parsed = Parse(
      Words("--serial /dev/ttyUSB0 --baud 19200 --parity odd --data-bits 7 --stop-bits 2 "
            "--interval 0 --once --timeout 1500 --retries 0 --block-size 4096 --station 255 "
            "--inter-frame-delay 60000 --format json --type hex --interactive --trace --stats "
            "--driver /opt/libvantrel.so --write D1=2 --write M0=1,0 --char-timeout 40 --echo "
            "D100:10 M12A"));
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  const Options &o = parsed.options;
  EXPECT_EQ(o.line, LineKind::Serial);
  EXPECT_EQ(o.device, QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(o.poll.line.lineName, QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(o.serial.baud, 19200);
  EXPECT_EQ(o.serial.parity, common::Parity::Odd);
  EXPECT_EQ(o.serial.dataBits, 7);
  EXPECT_EQ(o.serial.stopBits, 2);
  EXPECT_EQ(o.poll.interval, milliseconds(0));
  // --once is kept as a scan count of 1, the same field that --count fills, which is why giving
  // both is refused.
  EXPECT_EQ(o.poll.scans, 1);
  EXPECT_EQ(o.poll.line.timeout, milliseconds(1500));
  EXPECT_TRUE(o.poll.line.timeoutGiven);
  // The rate is held twice, in the serial settings that describe the port and in the line settings
  // that the timing is worked out from. Both have to carry the option's value, or the timeouts
  // would be those of another speed.
  EXPECT_EQ(o.poll.line.baud, 19200);
  // One start bit, 7 data bits, one parity bit and 2 stop bits.
  EXPECT_EQ(o.poll.line.bitsPerCharacter, 11);  // 7O2
  EXPECT_EQ(o.poll.line.retries, 0);
  EXPECT_EQ(o.poll.line.blockSize, 4096);
  EXPECT_EQ(o.poll.line.station, 255);
  EXPECT_EQ(o.poll.line.interFrameDelay, milliseconds(60000));
  EXPECT_EQ(o.poll.format, OutputFormat::Json);
  EXPECT_EQ(o.poll.type, ValueType::Hex);
  EXPECT_TRUE(o.poll.interactive && o.poll.line.trace && o.poll.line.stats);
  EXPECT_EQ(o.poll.line.charTimeout, milliseconds(40));
  EXPECT_TRUE(o.poll.line.echo);
  EXPECT_FALSE(o.poll.line.network);
  EXPECT_EQ(o.driver, QStringLiteral("/opt/libvantrel.so"));
  // Writes keep the order of the command line, and the comma in "M0=1,0" separates values within
  // one write rather than starting another.
  EXPECT_EQ(o.writes, (QStringList{QStringLiteral("D1=2"), QStringLiteral("M0=1,0")}));
  EXPECT_EQ(o.variables, (QStringList{QStringLiteral("D100:10"), QStringLiteral("M12A")}));
}

// The ports include both ends of the accepted range, 1 and 65535. Square brackets keep the colons
// of an IPv6 address apart from the one before the port: "[::1]:1" must give host "::1" and port
// 1.
TEST(PollOptions, TcpHostsAndPorts) {
  for (const auto &[given, host, port] :
       {std::tuple{"127.0.0.1:5020", "127.0.0.1", 5020}, std::tuple{"[::1]:1", "::1", 1},
        std::tuple{"plc.local:65535", "plc.local", 65535}}) {
    const ParsedOptions parsed =
        Parse({QStringLiteral("--tcp"), QString::fromUtf8(given), QStringLiteral("D0")});
    ASSERT_EQ(parsed.outcome, Outcome::Run) << given << ": " << parsed.text.toStdString();
    EXPECT_EQ(parsed.options.line, LineKind::Tcp);
    EXPECT_EQ(parsed.options.host, QString::fromUtf8(host)) << given;
    EXPECT_EQ(parsed.options.port, port) << given;
    // Built from the host and port expected, not from the text given, so the line's name for
    // "[::1]:1" is "::1:1", without the brackets.
    EXPECT_EQ(parsed.options.poll.line.lineName, QStringLiteral("%1:%2").arg(host).arg(port));
    EXPECT_TRUE(parsed.options.poll.line.network);
  }
}

// The list below is kept by hand. An option missing from both the help and this list goes
// unnoticed, so a new option should be added here as well.
TEST(PollOptions, HelpOffersEveryOption) {
  // QCoreApplication keeps a reference to argc and uses argv for as long as it lives. These
  // variables are therefore declared before it, so that they are destroyed after it.
  int argc = 1;
  // An array and not a pointer to the literal, because argv takes characters that may be modified.
  char name[] = "vantrel-poll";
  char *argv[] = {name, nullptr};
  const QCoreApplication application(argc, argv);  // the help names the program by it
  // D0 alone would start a run; with --help beside it the answer is still the help.
  const ParsedOptions parsed = Parse(Words("--help D0"));
  ASSERT_EQ(parsed.outcome, Outcome::Help);
  for (const char *option : {"--serial",
                             "--baud",
                             "--parity",
                             "--data-bits",
                             "--stop-bits",
                             "--tcp",
                             "--driver",
                             "--tags",
                             "--write",
                             "--interval",
                             "--count",
                             "--once",
                             "--timeout",
                             "--retries",
                             "--block-size",
                             "--station",
                             "--inter-frame-delay",
                             "--format",
                             "--type",
                             "--word-order",
                             "--interactive",
                             "--trace",
                             "--stats",
                             "--char-timeout",
                             "--echo",
                             "--help",
                             "--version"}) {
    // Looks for the name anywhere in the text, which is enough because none of the listed names is
    // contained in another: "--char-timeout" does not contain "--timeout", having only one hyphen
    // there.
    EXPECT_TRUE(parsed.text.contains(QLatin1String(option))) << option;
  }
  EXPECT_TRUE(parsed.text.startsWith(QStringLiteral("Usage: vantrel-poll [options] [VARIABLE...]")))
      << parsed.text.toStdString();
}

// --help-all, which the help lists, is the help too (it was taken for a run with nothing to poll).
TEST(PollOptions, HelpAllIsTheHelp) {
  int argc = 1;
  char name[] = "vantrel-poll";
  char *argv[] = {name, nullptr};
  // Qt allows one application object at a time, so each test that needs one makes its own and lets
  // it go at the end.
  const QCoreApplication application(argc, argv);
  const ParsedOptions parsed = Parse(Words("--help-all"));
  EXPECT_EQ(parsed.outcome, Outcome::Help);
  EXPECT_TRUE(parsed.text.startsWith(QStringLiteral("Usage: vantrel-poll")))
      << parsed.text.toStdString();
}

TEST(PollOptions, VersionIsAnswered) {
  const ParsedOptions parsed = Parse(Words("--version"));
  EXPECT_EQ(parsed.outcome, Outcome::Version);
  // The whole text is compared, final newline included, so a change of the version number has to
  // be made here too.
  EXPECT_EQ(parsed.text, QStringLiteral("vantrel-poll 0.1.0\n"));
}

// The default reply timeout: twice the longest reply's time on the line (a read of block-size
// words: 4 characters a word and 5 more) plus 200 ms, at least a second.
struct TimeoutCase {
  // Split by Words. The two cases without --serial use the defaults, 9600 baud and 10 bits a
  // character.
  const char *arguments;
  // The expected timeout in milliseconds, with the fraction dropped.
  int ms;
};

// Each row is 2 x (4 x words + 5) x bits / baud + 200 ms. For 256 words that is 1029 characters,
// 1071.875 ms on the line, doubled to 2143.75 and ending at 2343. The fraction goes only after the
// doubling: dropped before it, the result would be 2342. The 7E2 row has 11 bits a character and
// 133 characters, 1219.17 ms on the line, which gives 2638.
TEST(PollOptions, DefaultTimeoutFollowsTheLine) {
  for (const TimeoutCase &c : {
           TimeoutCase{"D0", 1000},                   // 9600 8N1, 32 words: 477 ms
           TimeoutCase{"--block-size 256 D0", 2343},  // 1029 chars x 10 bits x 2
           TimeoutCase{"--serial /nonexistent/tty --baud 1200 --parity even --data-bits 7 "
                       "--stop-bits 2 D0",
                       2638},
           TimeoutCase{"--serial /nonexistent/tty --baud 1200 --data-bits 7 --block-size 4096 D0",
                       246035},
           TimeoutCase{"--serial /nonexistent/tty --baud 230400 --block-size 4096 D0", 1622},
           TimeoutCase{"--serial /nonexistent/tty --baud 1200 --timeout 1 D0",
                       1},  // given: taken as it is
       }) {
    const ParsedOptions parsed = Parse(Words(c.arguments));
    ASSERT_EQ(parsed.outcome, Outcome::Run) << c.arguments << ": " << parsed.text.toStdString();
    // The last case shows that the one-second minimum belongs to the default only: a given timeout
    // of 1 ms stays 1 ms, though no reply of 133 characters could arrive at 1200 baud in that
    // time.
    EXPECT_EQ(parsed.options.poll.line.timeout, milliseconds(c.ms)) << c.arguments;
  }
}

// The reply would have 4 x 2147483647 + 5 characters, already more than 32 bits hold. At 16 bits
// each and one bit a second, twice its time is about 275 thousand million seconds, so the
// calculation needs a wider type and the result must come back as the limit of 86400000 ms.
TEST(PollOptions, DefaultTimeoutIsBoundedForAnyLine) {
  // The slowest line and the largest block: no overflow, and at most a day.
  EXPECT_EQ(DefaultTimeout(1, 16, std::numeric_limits<int>::max()), milliseconds(86400000));
}

// --type names the run's default type: a 16-bit one is also the printer's, a 32-bit one travels
// with the variables (the printer keeps uint16 for what has none of its own).
// The inter-character time: 1.5 characters at the line's speed, never below the floor of its
// kind of line; the settle after a timeout is at least 100 ms.
TEST(PollOptions, TheInterCharacterTimeFollowsTheLine) {
  // A line's speed and character size, whether it runs over a network, and the quiet time in
  // milliseconds that must come out.
  struct Case {
    int baud;
    int bits;
    bool network;
    int ms;
  };
  // At 9600 baud 1.5 characters of 10 bits last 1.56 ms, so the minimum decides: 20 ms on a serial
  // line, 50 ms over a network. At 1200 baud with 11 bits it is 13.75 ms, still below 20. The slow
  // lines are past the minimum: 15 bits at 300 baud take 50 ms and 16.5 bits at 110 baud take 150
  // ms. Zeros must not lead to a division by zero; they give 1500 ms, the same as one bit a
  // character at one baud.
  for (const Case &c :
       {Case{9600, 10, false, 20}, Case{9600, 10, true, 50}, Case{1200, 11, false, 20},
        Case{300, 10, false, 50}, Case{110, 11, false, 150}, Case{0, 0, false, 1500}}) {
    SCOPED_TRACE(c.baud);
    LineSettings line;
    line.baud = c.baud;
    line.bitsPerCharacter = c.bits;
    const milliseconds quiet = InterCharacterTimeout(line, c.network);
    EXPECT_EQ(quiet, milliseconds(c.ms));
    // The short quiet times are raised and the long ones kept: 20 and 50 ms settle for 100 ms,
    // while 150 and 1500 ms settle for just that long.
    EXPECT_EQ(SettleTime(quiet), std::max(quiet, milliseconds(100)));
  }
}

// The type is looked at in two places, because the printer's own type cannot stand for a 32-bit
// value. In the first three rows both places agree; in the last three they differ on purpose. The
// last row also gives low-first explicitly, which must equal leaving the option out.
TEST(PollOptions, TypeAndWordOrder) {
  struct Case {
    const char *arguments;
    DataType type;
    // What the printer is set to. It stays Uint16 in the rows with a 32-bit type, so it says
    // nothing about whether that type was accepted; the field above does.
    ValueType printed;
    WordOrder order;
  };
  for (const Case &c : {
           Case{"D0", DataType::Uint16, ValueType::Uint16, WordOrder::LowFirst},
           Case{"--type int16 D0", DataType::Int16, ValueType::Int16, WordOrder::LowFirst},
           Case{"--type bits D0", DataType::Bits, ValueType::Bits, WordOrder::LowFirst},
           Case{"--type float32 D0", DataType::Float32, ValueType::Uint16, WordOrder::LowFirst},
           Case{"--type uint32 --word-order high-first D0", DataType::Uint32, ValueType::Uint16,
                WordOrder::HighFirst},
           Case{"--type int32 --word-order low-first D0", DataType::Int32, ValueType::Uint16,
                WordOrder::LowFirst},
       }) {
    const ParsedOptions parsed = Parse(Words(c.arguments));
    ASSERT_EQ(parsed.outcome, Outcome::Run) << c.arguments << ": " << parsed.text.toStdString();
    EXPECT_EQ(parsed.options.types.type, c.type) << c.arguments;
    EXPECT_EQ(parsed.options.poll.type, c.printed) << c.arguments;
    EXPECT_EQ(parsed.options.types.order, c.order) << c.arguments;
  }
}

// --serial's path checked before the run: what exists and is no terminal is refused with what
// it is; a terminal passes, and so does a path that does not exist (the open says why).
class PollSerialDevice : public testing::Test {
 protected:
  // Makes a pseudo-terminal, so that the tests have a real terminal to name on a machine without
  // serial ports. Only its path is kept for the tests. A failure here is fatal and the test's body
  // is then not run.
  void SetUp() override {
    // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process, and
    // O_CLOEXEC keeps the descriptor out of programs it starts.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    // The other end cannot be opened until it has been unlocked, and grantpt has to come before
    // this.
    ASSERT_EQ(::unlockpt(master_), 0);
    std::array<char, 128> name{};
    // Writes into the caller's buffer instead of a shared static one, and returns an error when
    // the name does not fit.
    ASSERT_EQ(::ptsname_r(master_, name.data(), name.size()), 0);
    terminal_ = QString::fromLocal8Bit(name.data());
  }
  void TearDown() override {
    // TearDown runs even when SetUp has failed, possibly before there was anything to close; -1
    // marks that case.
    if (master_ >= 0) ::close(master_);
  }

  QTemporaryDir dir_;
  // Stays open until TearDown. Closed earlier, the path in terminal_ would name nothing, and since
  // a missing path is accepted as well, the terminal cases would pass without showing anything.
  int master_ = -1;
  QString terminal_;
};

// Covers four kinds of path that exist and are refused, and two that are accepted. /dev/null
// matters most: it is a character device like a serial port, so looking at the kind of file alone
// would let it through.
TEST_F(PollSerialDevice, OnlyATerminalIsASerialDevice) {
  const QString file = testing_support::WriteFile(QDir(dir_.path()), "plc", "not a port\n");
  const QString pipe = dir_.filePath(QStringLiteral("fifo"));
  // Nobody opens the other end of this pipe, so a check that opened it in the ordinary blocking
  // way would hang here rather than fail.
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  struct Case {
    QString path;
    const char *said;  // after "PATH: not a serial device: "; null: accepted
  };
  for (const Case &c : {
           Case{QStringLiteral("/dev/null"), "a character device that is not a terminal"},
           Case{file, "a regular file"},
           Case{dir_.path(), "a directory"},
           Case{pipe, "a pipe"},
           Case{terminal_, nullptr},
           Case{dir_.filePath(QStringLiteral("missing")), nullptr},
       }) {
    // An empty result means that the path is accepted; otherwise it holds the complete message,
    // beginning with the path.
    const std::optional<QString> why = CheckSerialDevice(c.path);
    if (c.said == nullptr) {
      EXPECT_EQ(why, std::nullopt) << c.path.toStdString();
    } else {
      EXPECT_EQ(why,
                c.path + QStringLiteral(": not a serial device: ") + QString::fromUtf8(c.said));
    }
  }
}

// The same check reached through the command line. The outcome is Refused and not Usage, since the
// options are well formed and it is the device that will not do; the text is the check's message
// with nothing added.
TEST_F(PollSerialDevice, TheOptionsRefuseWhatIsNoSerialDevice) {
  const ParsedOptions null = Parse(Words("--serial /dev/null D0"));
  EXPECT_EQ(null.outcome, Outcome::Refused);
  EXPECT_EQ(null.text,
            QStringLiteral("/dev/null: not a serial device: a character device that is not a "
                           "terminal"));
  const ParsedOptions pty = Parse({QStringLiteral("--serial"), terminal_, QStringLiteral("D0")});
  ASSERT_EQ(pty.outcome, Outcome::Run) << pty.text.toStdString();
  EXPECT_EQ(pty.options.device, terminal_);
}

// The loader reports a missing library under the names it tried instead ("/opt/haswell/
// liblibx.so"): the path given is said instead.
TEST(PollOptions, ADriverPathThatNamesNoFileIsSaid) {
  QTemporaryDir dir;
  // A file that exists but holds a single character, so it is no library. It passes this check all
  // the same, which looks only at whether there is a file to load.
  const QString library = testing_support::WriteFile(QDir(dir.path()), "libx.so", "x");
  struct Case {
    QString path;
    // The complete message, or nothing where the check has to leave the matter to the loader.
    std::optional<QString> said;
  };
  // A bare name such as "libvantrel.so" must not be reported as a missing file: without a slash in
  // it the loader searches its own directories, and whether the name exists in the current one
  // decides nothing.
  for (const Case &c : {
           Case{QStringLiteral("/nonexistent/libx.so"),
                QStringLiteral("cannot load the driver /nonexistent/libx.so: no such file")},
           Case{dir.path(),
                QStringLiteral("cannot load the driver %1: a directory").arg(dir.path())},
           Case{library, std::nullopt},                          // the loader tells what is wrong
           Case{QStringLiteral("libvantrel.so"), std::nullopt},  // looked for on the loader's path
       }) {
    EXPECT_EQ(CheckDriverFile(c.path), c.said) << c.path.toStdString();
  }
}

// ---------------------------------------------------------------------------------------------
// Tag files

class PollTagFile : public testing::Test {
 protected:
  // Writes the tag file and returns its path. The name is the same on each call, so a test can
  // have only one such file at a time.
  QString File(const QByteArray &contents) {
    return testing_support::WriteFile(QDir(dir_.path()), "tags.txt", contents);
  }
  QTemporaryDir dir_;
};

// The parser knows only the line, so the path is put in front of its message. This is what lets
// PollTagsRefused test the parser's messages without any file.
TEST_F(PollTagFile, ARefusedFileIsSaidWithItsName) {
  const QString path = File("speed,D100,0\n");
  const ParsedOptions parsed = Parse({QStringLiteral("--tags"), path});
  EXPECT_EQ(parsed.outcome, Outcome::Refused);
  EXPECT_EQ(parsed.text, path + QStringLiteral(": line 1: the count must be a positive number"));
}

TEST_F(PollTagFile, AnUnreadableFileIsRefused) {
  const QString path = dir_.filePath(QStringLiteral("missing.csv"));
  const ParsedOptions parsed = Parse({QStringLiteral("--tags"), path});
  EXPECT_EQ(parsed.outcome, Outcome::Refused);
  // Only the beginning is compared: what follows the path is the reason the file could not be
  // opened, whose wording is not fixed here.
  EXPECT_TRUE(parsed.text.startsWith(path + QStringLiteral(": "))) << parsed.text.toStdString();
}

TEST_F(PollTagFile, AFilePast16MiBIsRefused) {
  // One byte past the limit, and nothing but line ends. If the contents were parsed, the answer
  // would be that there are no tags in the file, so the message about the size shows that the
  // limit comes first.
  const QString path = File(QByteArray(16 * 1024 * 1024 + 1, '\n'));
  const ParsedOptions parsed = Parse({QStringLiteral("--tags"), path});
  EXPECT_EQ(parsed.text, path + QStringLiteral(": larger than 16 MiB"));
}

// A tag file alone is enough to run, and its tags stay in a list of their own instead of being
// mixed into the variables of the command line.
TEST_F(PollTagFile, TagsAreKeptAfterTheVariables) {
  const ParsedOptions parsed = Parse({QStringLiteral("--tags"), File("run,M12A\n")});
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  ASSERT_EQ(parsed.options.tags.size(), 1);
  EXPECT_EQ(parsed.options.tags[0].name, QStringLiteral("run"));
  EXPECT_TRUE(parsed.options.variables.isEmpty());
}

// The contents of a tag file and the complete message they are refused with, without a file name,
// as the parser is called directly.
struct BadTags {
  const char *name;
  const char *contents;
  const char *said;
  friend void PrintTo(const BadTags &c, std::ostream *os) { *os << c.name; }
};

class PollTagsRefused : public testing::TestWithParam<BadTags> {};

TEST_P(PollTagsRefused, SaysWhere) {
  QList<Tag> tags;
  QString error;
  // The parser answers false and puts the reason into error. What tags holds after that is not
  // checked, so no caller should rely on it.
  EXPECT_FALSE(ParseTags(QByteArray(GetParam().contents), tags, error));
  EXPECT_EQ(error, QString::fromUtf8(GetParam().said));
}

INSTANTIATE_TEST_SUITE_P(
    Tags, PollTagsRefused,
    testing::Values(
        BadTags{"Empty", "", "no tags in the file"},
        BadTags{"OnlyBlanks", " \n\t\r\n", "no tags in the file"},
        BadTags{"OnlyAHeader", "name,address,count\n", "no tags in the file"},
        BadTags{"EmptyJsonArray", " [ ]", "no tags in the file"},
        BadTags{"JsonSyntax", "[\n{\"name\": \"a\",\n}]",
                "line 3: object is missing after a comma"},
        BadTags{"JsonNotAnArray", "[1] x", "line 1: garbage at the end of the document"},
        BadTags{"JsonEntryNotAnObject", R"([{"address": "D0"}, 5])", "entry 2: not an object"},
        BadTags{"JsonNameNotAString", R"([{"name": 5, "address": "D0"}])",
                "entry 1: name: not a string"},
        BadTags{"JsonNoAddress", R"([{"name": "a"}])",
                "entry 1: address: a string such as \"D100\" is needed"},
        BadTags{"JsonEmptyAddress", R"([{"address": ""}])",
                "entry 1: address: a string such as \"D100\" is needed"},
        BadTags{"JsonCountZero", R"([{"address": "D0", "count": 0}])",
                "entry 1: count: the count must be a positive number"},
        BadTags{"JsonCountFraction", R"([{"address": "D0", "count": 1.5}])",
                "entry 1: count: the count must be a positive number"},
        BadTags{"JsonCountText", R"([{"address": "D0", "count": "2"}])",
                "entry 1: count: the count must be a positive number"},
        BadTags{"JsonCountHuge", R"([{"address": "D0", "count": 1e300}])",
                "entry 1: count: the count must be a positive number"},
        BadTags{"CsvOneField", "\nspeed\n", "line 2: expected name,address[,count[,type[,scale]]]"},
        BadTags{"CsvSixFields", "a,D0,1,int32,1,2",
                "line 1: expected name,address[,count[,type[,scale]]]"},
        BadTags{"CsvNoAddress", "a,D0\nb, ,1", "line 2: the address is missing"},
        BadTags{"CsvCountText", "a,D0,x", "line 1: the count must be a positive number"},
        BadTags{"CsvCountZero", "a,D0,0", "line 1: the count must be a positive number"},
        BadTags{"CsvCountNegative", "a,D0,-1", "line 1: the count must be a positive number"},
        BadTags{"CsvCountSigned", "a,D0,+1", "line 1: the count must be a positive number"},
        BadTags{"CsvCountPastInt", "a,D0,99999999999",
                "line 1: the count must be a positive number"},
        BadTags{"CsvHeaderOnlyFirst", "a,D0\nname,address,count",
                "line 2: the count must be a positive number"}),
    [](const auto &p) { return std::string(p.param.name); });

// The CSV text has a header, an empty line and blanks around an address, and the JSON text begins
// with a blank; none of these may show in the tags. A count left out is 1 in both forms.
TEST(PollTags, CsvAndJsonGiveTheSameTags) {
  for (const char *contents : {"name,address,count\n\nspeed, D100 ,2\n,M12A\n",
                               R"( [{"name": "speed", "address": "D100", "count": 2},
                                    {"address": "M12A"}])"}) {
    QList<Tag> tags;
    QString error;
    ASSERT_TRUE(ParseTags(QByteArray(contents), tags, error)) << error.toStdString();
    ASSERT_EQ(tags.size(), 2) << contents;
    EXPECT_EQ(tags[0].name, QStringLiteral("speed"));
    EXPECT_EQ(tags[0].address, QStringLiteral("D100"));
    EXPECT_EQ(tags[0].count, 2);
    // The second tag has no name in either form. A null string compares equal to an empty one, so
    // this accepts both.
    EXPECT_EQ(tags[1].name, QString());
    EXPECT_EQ(tags[1].address, QStringLiteral("M12A"));
    EXPECT_EQ(tags[1].count, 1);
  }
}

TEST(PollTags, EachTagSaysWhereItCameFrom) {
  QList<Tag> tags;
  QString error;
  ASSERT_TRUE(ParseTags("\na,D0\n\nb,D1", tags, error));
  EXPECT_EQ(tags[0].where, QStringLiteral("line 2"));
  EXPECT_EQ(tags[1].where, QStringLiteral("line 4"));
  ASSERT_TRUE(ParseTags(R"([{"address": "D0"}, {"address": "D1"}])", tags, error));
  EXPECT_EQ(tags[1].where, QStringLiteral("entry 2"));
}

// ---------------------------------------------------------------------------------------------
// Options given more than once: only --write adds up; any other option with a value is refused,
// not silently its last value. The check comes before any value or file is looked at.

INSTANTIATE_TEST_SUITE_P(
    GivenTwice, PollOptionsRefused,
    testing::Values(
        Refusal{"Tags", "--tags a.csv --tags b.csv", "--tags given twice"},
        Refusal{"TheSameTagFile", "--tags a.csv --tags a.csv", "--tags given twice"},
        Refusal{"Format", "--format csv --format json D0", "--format given twice"},
        Refusal{"FormatWithEquals", "--format=csv --format json D0", "--format given twice"},
        Refusal{"Type", "--type hex --type int32 D0", "--type given twice"},
        Refusal{"WordOrder", "--word-order low-first --word-order high-first D0",
                "--word-order given twice"},
        Refusal{"Interval", "--interval 10 --interval 20 D0", "--interval given twice"},
        Refusal{"Count", "--count 1 --count 2 D0", "--count given twice"},
        Refusal{"Tcp", "--tcp h:1 --tcp h:2 D0", "--tcp given twice"},
        Refusal{"Serial", "--serial /dev/a --serial /dev/b D0", "--serial given twice"},
        Refusal{"Baud", "--serial /dev/a --baud 9600 --baud 19200 D0", "--baud given twice"},
        Refusal{"Parity", "--parity even --parity odd D0", "--parity given twice"},
        Refusal{"DataBits", "--data-bits 7 --data-bits 8 D0", "--data-bits given twice"},
        Refusal{"StopBits", "--stop-bits 1 --stop-bits 2 D0", "--stop-bits given twice"},
        Refusal{"Driver", "--driver a.so --driver b.so D0", "--driver given twice"},
        Refusal{"Timeout", "--timeout 100 --timeout 200 D0", "--timeout given twice"},
        Refusal{"Retries", "--retries 1 --retries 2 D0", "--retries given twice"},
        Refusal{"BlockSize", "--block-size 8 --block-size 16 D0", "--block-size given twice"},
        Refusal{"Station", "--station 1 --station 2 D0", "--station given twice"},
        Refusal{"CharTimeout", "--char-timeout 20 --char-timeout 30 D0",
                "--char-timeout given twice"},
        Refusal{"InterFrameDelay", "--inter-frame-delay 1 --inter-frame-delay 2 D0",
                "--inter-frame-delay given twice"},
        Refusal{"TheSameValueTwice", "--interval 10 --interval 10 D0", "--interval given twice"},
        Refusal{"ThreeTimes", "--type hex --type bits --type int16 D0", "--type given twice"},
        // Of several, the first given twice is said.
        Refusal{"TheFirstRepeated", "--count 1 --format csv --format json --count 2 D0",
                "--count given twice"}),
    [](const auto &p) { return std::string(p.param.name); });

// The exceptions to the rule that the GivenTwice cases check. Only --write takes a value here and
// its values add up in order; the others are plain switches, for which a second mention changes
// nothing.
TEST(PollOptionsGivenTwice, WritesAddUpAndFlagsMeanWhatTheyMeanOnce) {
  const ParsedOptions parsed =
      Parse(Words("--write D0=1 --write D1=2,3 --once --once --trace --trace --stats --stats "
                  "--echo --echo --interactive --interactive D0"));
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  EXPECT_EQ(parsed.options.writes, Words("D0=1 D1=2,3"));
  // Two mentions of --once still mean one scan: the switch sets the number and does not count up.
  EXPECT_EQ(parsed.options.poll.scans, 1);
  EXPECT_TRUE(parsed.options.poll.line.trace);
  EXPECT_TRUE(parsed.options.poll.line.stats);
  EXPECT_TRUE(parsed.options.poll.line.echo);
  EXPECT_TRUE(parsed.options.poll.interactive);
}

}  // namespace
}  // namespace vantrel::host
