// vantrel-sim's command line, in process: the settings every option gives, every refusal with
// its message, the help and version, and the fault schedule and presets files loaded (or
// refused) into the model.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/options.h"
#include "support/printers.h"

namespace vantrel::sim {
namespace {

// Turns literals into the list ParseOptions takes. No program name leads it: the first element is
// already an option, as "--tcp" in the first test below.
QStringList Args(std::initializer_list<const char *> args) {
  QStringList list;
  for (const char *a : args) list << QString::fromUtf8(a);
  return list;
}

// For command lines that must be accepted. The check is EXPECT and not ASSERT because ASSERT
// returns without a value and so cannot stand in a function that returns settings. A refused line
// therefore still hands its settings back, and the refusal's text is printed beside the failure.
SimSettings Settings(std::initializer_list<const char *> args) {
  const ParsedOptions parsed = ParseOptions(Args(args));
  EXPECT_EQ(parsed.outcome, ParsedOptions::Outcome::Run) << parsed.text.toStdString();
  return parsed.settings;
}

// Pins what a command line with nothing but a transport gives, so a change of default shows up
// here. Most other tests name only the settings they change and lean on these values.
TEST(SimOptions, TcpWithTheDefaults) {
  const SimSettings s = Settings({"--tcp", "127.0.0.1:0"});
  EXPECT_EQ(s.transport, Transport::Tcp);
  EXPECT_EQ(s.tcp.host, QHostAddress(QHostAddress::LocalHost));
  // Port 0 is kept as given and not refused or replaced. To a listening socket it means a free
  // port picked by the system.
  EXPECT_EQ(s.tcp.port, 0);
  EXPECT_EQ(s.server.line.baud, 9600);
  EXPECT_EQ(s.server.line.parity, common::Parity::None);
  EXPECT_EQ(s.server.line.dataBits, 8);
  EXPECT_EQ(s.server.line.stopBits, 1);
  // Pacing follows from --baud being given, not from the rate or the transport: 9600 is in force
  // here and the line is still unpaced. The serial test below shows the same from both sides.
  EXPECT_FALSE(s.server.paced);
  EXPECT_EQ(s.server.turnaroundMs, 0);
  EXPECT_FALSE(s.server.trace);
  EXPECT_TRUE(s.server.saveFile.isEmpty());
  EXPECT_EQ(s.seed, 1u);
  EXPECT_EQ(s.faults.drop, 0);
  EXPECT_EQ(s.faults.corrupt, 0);
  EXPECT_EQ(s.faults.truncate, 0);
  EXPECT_EQ(s.faults.delayMs, 0);
  EXPECT_EQ(s.faults.jitterMs, 0);
  // The two input files are optionals, so that no option at all differs from an empty file name.
  // The save file above is a plain string, where empty stands for no save.
  EXPECT_EQ(s.faultFile, std::nullopt);
  EXPECT_EQ(s.memoryFile, std::nullopt);
  EXPECT_FALSE(s.demo);
}

// The forms --tcp takes: a port after a bare colon, a port alone, a bracketed IPv6 address with a
// port, and a value joined with an equals sign. Where the host is left out, as in "5020", it is
// the IPv4 loopback and not every interface.
TEST(SimOptions, TcpForms) {
  EXPECT_EQ(Settings({"--tcp", ":5020"}).tcp.port, 5020);
  EXPECT_EQ(Settings({"--tcp", "5020"}).tcp.host, QHostAddress(QHostAddress::LocalHost));
  // The brackets part the address from the port: "::1" has colons of its own, so ":7" could not be
  // told from the rest of the address without them.
  EXPECT_EQ(Settings({"--tcp", "[::1]:7"}).tcp.host, QHostAddress(QHostAddress::LocalHostIPv6));
  EXPECT_EQ(Settings({"--tcp=0.0.0.0:1"}).tcp.host, QHostAddress(QStringLiteral("0.0.0.0")));
}

TEST(SimOptions, PtyWithALink) {
  const SimSettings s = Settings({"--pty", "--link", "/tmp/plc"});
  EXPECT_EQ(s.transport, Transport::Pty);
  EXPECT_EQ(s.symlink, QStringLiteral("/tmp/plc"));
  // Without --link the path is empty, which is how no link is told from one that is wanted.
  EXPECT_TRUE(Settings({"--pty"}).symlink.isEmpty());
}

// Every value here differs from its default (9600, none, 8, 1), so an option that was read but
// never stored would fail.
TEST(SimOptions, SerialWithItsCharacterFormat) {
  const SimSettings s = Settings({"--serial", "/dev/ttyUSB0", "--baud", "19200", "--parity", "even",
                                  "--data-bits", "7", "--stop-bits", "2"});
  EXPECT_EQ(s.transport, Transport::Serial);
  EXPECT_EQ(s.serialDevice, QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(s.server.line.baud, 19200);
  EXPECT_EQ(s.server.line.parity, common::Parity::Even);
  EXPECT_EQ(s.server.line.dataBits, 7);
  EXPECT_EQ(s.server.line.stopBits, 2);
  // True because --baud is on this command line. The last check of the test names a serial device
  // without a rate and gets false.
  EXPECT_TRUE(s.server.paced);
  EXPECT_EQ(Settings({"--serial", "/dev/ttyS0", "--parity", "odd"}).server.line.parity,
            common::Parity::Odd);
  EXPECT_FALSE(Settings({"--serial", "/dev/ttyS0"}).server.paced);
}

// Values are picked at the edge of their ranges where there is one: 3600000 ms is the longest
// turnaround, 1 the highest probability and 18446744073709551615 the largest seed. The refusals
// below try the next value up for the turnaround and the seed.
TEST(SimOptions, EveryOtherOption) {
  const SimSettings s = Settings({"--tcp",        ":5020",   "--baud",     "1200",
                                  "--turnaround", "3600000", "--drop",     "0.5",
                                  "--corrupt",    "0.25",    "--truncate", "1",
                                  "--delay",      "10:5",    "--seed",     "18446744073709551615",
                                  "--faults",     "f.txt",   "--memory",   "m.json",
                                  "--save",       "s.json",  "--demo",     "--trace"});
  EXPECT_TRUE(s.server.paced);
  EXPECT_EQ(s.server.line.baud, 1200);
  EXPECT_EQ(s.server.turnaroundMs, 3600000);
  // Compared for equality with no tolerance: 0.5 and 0.25 are exact in binary, so parsing them
  // loses nothing.
  EXPECT_EQ(s.faults.drop, 0.5);
  EXPECT_EQ(s.faults.corrupt, 0.25);
  EXPECT_EQ(s.faults.truncate, 1);
  EXPECT_EQ(s.faults.delayMs, 10);
  EXPECT_EQ(s.faults.jitterMs, 5);
  // This is 2^64 - 1, so the seed has to be read as an unsigned 64-bit number. A signed 64-bit
  // parse would stop at half of it.
  EXPECT_EQ(s.seed, 18446744073709551615u);
  // None of the three files named here is created by the test: parsing records the names, and
  // reading or checking the files is left to LoadModel.
  EXPECT_EQ(s.faultFile, QStringLiteral("f.txt"));
  EXPECT_EQ(s.memoryFile, QStringLiteral("m.json"));
  EXPECT_EQ(s.server.saveFile, QStringLiteral("s.json"));
  EXPECT_TRUE(s.demo);
  EXPECT_TRUE(s.server.trace);
  // A delay without ":JITTER" has a jitter of 0, so "--delay 7" is 7 ms each time.
  EXPECT_EQ(Settings({"--tcp", "0", "--delay", "7"}).faults.jitterMs, 0);
}

// --deaf takes every request and answers none; it never pulls the cable.
TEST(SimOptions, DeafIsACertainDrop) {
  // The second command line also gives --drop 0.5, and the drop still has to come out as 1: --deaf
  // wins over a probability given beside it and is not averaged or refused.
  for (const auto &args : {Args({"--pty", "--deaf"}), Args({"--pty", "--drop", "0.5", "--deaf"})}) {
    const ParsedOptions parsed = ParseOptions(args);
    ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::Run) << parsed.text.toStdString();
    EXPECT_EQ(parsed.settings.faults.drop, 1);
    EXPECT_FALSE(parsed.settings.faults.pulled);
  }
  // The control: the same transport without --deaf drops nothing, so the 1 above comes from the
  // flag.
  EXPECT_EQ(Settings({"--pty"}).faults.drop, 0);
}

// Each option with its second part given, then with it left out, then not given at all, then at
// its limits.
TEST(SimOptions, TheLineFaults) {
  const SimSettings s =
      Settings({"--pty", "--split", "4:12", "--noise", "0.25:3", "--echo", "--late", "0.5:1500"});
  // "4:12" is 4 pieces with 12 ms between them. The noise and late options put the probability
  // first and the size or time after the colon.
  EXPECT_EQ(s.faults.splitPieces, 4);
  EXPECT_EQ(s.faults.splitGapMs, 12);
  EXPECT_EQ(s.faults.noise, 0.25);
  EXPECT_EQ(s.faults.noiseMax, 3);
  EXPECT_TRUE(s.faults.echo);
  EXPECT_EQ(s.faults.late, 0.5);
  EXPECT_EQ(s.faults.lateMs, 1500);
  // The defaults: a gap of 5 ms, up to 8 bytes of noise; and all of it off unless given.
  const SimSettings d = Settings({"--pty", "--split", "2", "--noise", "1"});
  EXPECT_EQ(d.faults.splitPieces, 2);
  EXPECT_EQ(d.faults.splitGapMs, 5);
  EXPECT_EQ(d.faults.noiseMax, 8);
  const SimSettings off = Settings({"--pty"});
  // 0 pieces means that replies are not split. The option itself starts at 2, so neither 0 nor 1
  // can be given on the command line.
  EXPECT_EQ(off.faults.splitPieces, 0);
  EXPECT_EQ(off.faults.noise, 0);
  EXPECT_FALSE(off.faults.echo);
  EXPECT_EQ(off.faults.late, 0);
  // Both parts at their maximum are accepted. The refusals below go one past each: 1025 pieces,
  // and a gap of 3600001 ms.
  EXPECT_EQ(Settings({"--pty", "--split", "1024:3600000"}).faults.splitGapMs, 3600000);
  // A lateness of 0 ms is legal here, while a fault schedule wants at least 1 ms and refuses "1
  // late 0".
  EXPECT_EQ(Settings({"--pty", "--late", "1:0"}).faults.lateMs, 0);
}

// One refused command line. The arguments sit in a vector and not in an initializer_list, since
// the rows are kept by the test framework and an initializer_list member would not keep its
// elements alive.
struct Refusal {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // ASCII letters and digits only, as GoogleTest requires.
  const char *name;
  std::vector<const char *> args;
  // The whole message, compared for equality: a changed word or an added full stop in the parser
  // needs the same change in the table.
  const char *message;
  // Makes GoogleTest print the row's name where it would otherwise show the raw bytes of the
  // struct.
  friend void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }
};

// Adds nothing to the base. It exists because a TEST_P needs a fixture class that carries the
// parameter type.
class SimOptionsRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(SimOptionsRefusalTest, UsageErrorWithItsMessage) {
  const Refusal &c = GetParam();
  QStringList args;
  // Built by hand because Args takes an initializer_list, which a vector does not convert to.
  for (const char *a : c.args) args << QString::fromUtf8(a);
  const ParsedOptions parsed = ParseOptions(args);
  EXPECT_EQ(parsed.outcome, ParsedOptions::Outcome::Usage);
  // Converted to std::string so that the characters are compared, not two pointers, and so that a
  // failure prints readable text.
  EXPECT_EQ(parsed.text.toStdString(), c.message);
}

// Limits are tried one past the end: port 65536, 1025 pieces, 3600001 ms, seed 2^64. The "nan"
// rows matter because NaN compares false with both bounds, so a check for "below 0 or above 1"
// would let it in. For --tcp the port counts before the host: "example.com:x" gets the general
// message, "example.com:0" the one on host names. Which fault is said follows the parser's order,
// not the command line's: "--drop 2 --baud 0" reports the baud rate. An unknown option comes
// before a clash of transports.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SimOptionsRefusalTest,
    testing::Values(
        Refusal{"UnknownOption", {"--bogus"}, "Unknown option 'bogus'."},
        Refusal{"MissingValue", {"--tcp"}, "Missing value after '--tcp'."},
        Refusal{"ValueToAFlag", {"--pty=yes"}, "Unexpected value after '--pty'."},
        Refusal{"NoTransport", {}, "give exactly one of --pty, --tcp, --serial"},
        Refusal{"TwoTransports",
                {"--pty", "--tcp", "127.0.0.1:0"},
                "give exactly one of --pty, --tcp, --serial"},
        Refusal{"ThreeTransports",
                {"--pty", "--tcp", "0", "--serial", "/dev/ttyS0"},
                "give exactly one of --pty, --tcp, --serial"},
        Refusal{"Positional", {"--pty", "stray"}, "unexpected argument: stray"},
        Refusal{"LinkWithoutPty", {"--tcp", "0", "--link", "/tmp/plc"}, "--link goes with --pty"},
        Refusal{"TcpNotHostPort", {"--tcp", "host:port"}, "--tcp takes HOST:PORT, not host:port"},
        Refusal{"TcpHostName",
                {"--tcp", "example.com:1"},
                "--tcp takes an IP address, not the host name example.com: names are not "
                "resolved (give 127.0.0.1, [::1], localhost or an address of this machine, as "
                "127.0.0.1:1)"},
        Refusal{"TcpHostNamePortZero",
                {"--tcp", "example.com:0"},
                "--tcp takes an IP address, not the host name example.com: names are not "
                "resolved (give 127.0.0.1, [::1], localhost or an address of this machine, as "
                "127.0.0.1:0)"},
        Refusal{"TcpHostNameBadPort",
                {"--tcp", "example.com:x"},
                "--tcp takes HOST:PORT, not example.com:x"},
        Refusal{"TcpAddressMalformed",
                {"--tcp", "1.2.3.4.5:80"},
                "--tcp takes HOST:PORT, not 1.2.3.4.5:80"},
        Refusal{"TcpPortTooHigh", {"--tcp", ":65536"}, "--tcp takes HOST:PORT, not :65536"},
        Refusal{"TcpEmpty", {"--tcp", ""}, "--tcp takes HOST:PORT, not "},
        Refusal{"BaudZero", {"--pty", "--baud", "0"}, "--baud takes a positive rate, not 0"},
        Refusal{"BaudWord", {"--pty", "--baud", "fast"}, "--baud takes a positive rate, not fast"},
        Refusal{
            "BaudSigned", {"--pty", "--baud", "+9600"}, "--baud takes a positive rate, not +9600"},
        Refusal{"BaudTooHigh",
                {"--pty", "--baud", "100000001"},
                "--baud takes a positive rate, not 100000001"},
        Refusal{
            "Parity", {"--pty", "--parity", "mark"}, "--parity takes none, even or odd, not mark"},
        Refusal{"ParityCase",
                {"--pty", "--parity", "Even"},
                "--parity takes none, even or odd, not Even"},
        Refusal{"DataBits", {"--pty", "--data-bits", "9"}, "--data-bits takes 7 or 8, not 9"},
        Refusal{"StopBits", {"--pty", "--stop-bits", "3"}, "--stop-bits takes 1 or 2, not 3"},
        Refusal{
            "StopBitsHalf", {"--pty", "--stop-bits", "1.5"}, "--stop-bits takes 1 or 2, not 1.5"},
        Refusal{"TurnaroundNegative",
                {"--pty", "--turnaround", "-1"},
                "--turnaround takes milliseconds from 0 to 3600000, not -1"},
        Refusal{"TurnaroundTooLong",
                {"--pty", "--turnaround", "3600001"},
                "--turnaround takes milliseconds from 0 to 3600000, not 3600001"},
        Refusal{"SeedWord", {"--pty", "--seed", "x"}, "--seed takes a whole number, not x"},
        Refusal{"SeedNegative", {"--pty", "--seed", "-1"}, "--seed takes a whole number, not -1"},
        Refusal{"SeedTooBig",
                {"--pty", "--seed", "18446744073709551616"},
                "--seed takes a whole number, not 18446744073709551616"},
        Refusal{"DropAboveOne",
                {"--pty", "--drop", "2"},
                "--drop takes a probability from 0 to 1, not 2"},
        Refusal{"DropNaN",
                {"--pty", "--drop", "nan"},
                "--drop takes a probability from 0 to 1, not nan"},
        Refusal{"CorruptWord",
                {"--pty", "--corrupt", "x"},
                "--corrupt takes a probability from 0 to 1, not x"},
        Refusal{"TruncateNegative",
                {"--pty", "--truncate", "-0.1"},
                "--truncate takes a probability from 0 to 1, not -0.1"},
        Refusal{
            "DelayWord", {"--pty", "--delay", "soon"}, "--delay takes MS or MS:JITTER, not soon"},
        Refusal{"DelayThreeParts",
                {"--pty", "--delay", "1:2:3"},
                "--delay takes MS or MS:JITTER, not 1:2:3"},
        Refusal{
            "DelayNegative", {"--pty", "--delay", "-5"}, "--delay takes MS or MS:JITTER, not -5"},
        Refusal{"JitterNegative",
                {"--pty", "--delay", "5:-1"},
                "--delay takes MS or MS:JITTER, not 5:-1"},
        Refusal{"SplitOne",
                {"--pty", "--split", "1"},
                "--split takes N[:GAP_MS], N from 2 to 1024, GAP_MS from 0 to 3600000, not 1"},
        Refusal{"SplitZero",
                {"--pty", "--split", "0"},
                "--split takes N[:GAP_MS], N from 2 to 1024, GAP_MS from 0 to 3600000, not 0"},
        Refusal{"SplitTooMany",
                {"--pty", "--split", "1025"},
                "--split takes N[:GAP_MS], N from 2 to 1024, GAP_MS from 0 to 3600000, not 1025"},
        Refusal{"SplitGapNegative",
                {"--pty", "--split", "3:-1"},
                "--split takes N[:GAP_MS], N from 2 to 1024, GAP_MS from 0 to 3600000, not 3:-1"},
        Refusal{
            "SplitGapTooLong",
            {"--pty", "--split", "3:3600001"},
            "--split takes N[:GAP_MS], N from 2 to 1024, GAP_MS from 0 to 3600000, not 3:3600001"},
        Refusal{"SplitThreeParts",
                {"--pty", "--split", "3:5:5"},
                "--split takes N[:GAP_MS], N from 2 to 1024, GAP_MS from 0 to 3600000, not 3:5:5"},
        Refusal{"SplitEmptyGap",
                {"--pty", "--split", "3:"},
                "--split takes N[:GAP_MS], N from 2 to 1024, GAP_MS from 0 to 3600000, not 3:"},
        Refusal{"SplitHuge",
                {"--pty", "--split", "99999999999"},
                "--split takes N[:GAP_MS], N from 2 to 1024, GAP_MS from 0 to 3600000, not "
                "99999999999"},
        Refusal{"NoiseAboveOne",
                {"--pty", "--noise", "1.5"},
                "--noise takes P[:MAX], P from 0 to 1, MAX from 1 to 1024, not 1.5"},
        Refusal{"NoiseNaN",
                {"--pty", "--noise", "nan:3"},
                "--noise takes P[:MAX], P from 0 to 1, MAX from 1 to 1024, not nan:3"},
        Refusal{"NoiseMaxZero",
                {"--pty", "--noise", "0.5:0"},
                "--noise takes P[:MAX], P from 0 to 1, MAX from 1 to 1024, not 0.5:0"},
        Refusal{"NoiseMaxTooBig",
                {"--pty", "--noise", "0.5:1025"},
                "--noise takes P[:MAX], P from 0 to 1, MAX from 1 to 1024, not 0.5:1025"},
        Refusal{"NoiseThreeParts",
                {"--pty", "--noise", "0.5:2:2"},
                "--noise takes P[:MAX], P from 0 to 1, MAX from 1 to 1024, not 0.5:2:2"},
        Refusal{"LateWithoutTime",
                {"--pty", "--late", "0.5"},
                "--late takes P:MS, P from 0 to 1, MS from 0 to 3600000, not 0.5"},
        Refusal{"LateAboveOne",
                {"--pty", "--late", "2:100"},
                "--late takes P:MS, P from 0 to 1, MS from 0 to 3600000, not 2:100"},
        Refusal{"LateNegative",
                {"--pty", "--late", "0.5:-1"},
                "--late takes P:MS, P from 0 to 1, MS from 0 to 3600000, not 0.5:-1"},
        Refusal{"LateTooLong",
                {"--pty", "--late", "0.5:3600001"},
                "--late takes P:MS, P from 0 to 1, MS from 0 to 3600000, not 0.5:3600001"},
        Refusal{"LateWord",
                {"--pty", "--late", "0.5:soon"},
                "--late takes P:MS, P from 0 to 1, MS from 0 to 3600000, not 0.5:soon"},
        Refusal{"EchoWithAValue", {"--pty", "--echo=on"}, "Unexpected value after '--echo'."},
        // The first of several faults is the one said.
        Refusal{"FirstFaultSaid",
                {"--pty", "--drop", "2", "--baud", "0"},
                "--baud takes a positive rate, not 0"},
        Refusal{"UnknownBeforeTransport",
                {"--bogus", "--pty", "--tcp", "0"},
                "Unknown option 'bogus'."}),
    [](const auto &p) { return std::string(p.param.name); });

// --version needs no transport beside it, though an empty command line is refused for want of one.
// The text ends with its own newline, unlike the messages of the refusals.
TEST(SimOptions, VersionLine) {
  const ParsedOptions parsed = ParseOptions(Args({"--version"}));
  EXPECT_EQ(parsed.outcome, ParsedOptions::Outcome::Version);
  EXPECT_EQ(parsed.text, QStringLiteral("vantrel-sim 0.1.0\n"));
}

// Help wins over a run: --pty alone would start the simulator, but with --help beside it the
// outcome is Help.
TEST(SimOptions, HelpListsEveryOptionAndTheCommands) {
  int argc = 1;
  // An array and not a pointer to a literal, because argv is made of writable char pointers.
  char name[] = "vantrel-sim";
  char *argv[] = {name, nullptr};
  // Declared after argc, argv and name, since QCoreApplication keeps referring to them and they
  // must outlive it. Locals are destroyed in reverse order, so app goes first.
  const QCoreApplication app(argc, argv);  // the help text names the program from it
  const ParsedOptions parsed = ParseOptions(Args({"--pty", "--help"}));
  EXPECT_EQ(parsed.outcome, ParsedOptions::Outcome::Help);
  EXPECT_TRUE(parsed.text.startsWith(QStringLiteral("Usage: vantrel-sim [options]")))
      << parsed.text.toStdString();
  // The list is kept by hand: a new option or command is covered only once it is added here. It
  // holds the placeholder of each value too, so a renamed one, such as <MS> for <N>, fails. After
  // the options come the commands taken while running, and then the start of the exit status
  // section.
  for (const char *option : {"--pty",
                             "--link <PATH>",
                             "--tcp <HOST:PORT>",
                             "--serial <DEVICE>",
                             "--baud <N>",
                             "--parity <none|even|odd>",
                             "--data-bits <7|8>",
                             "--stop-bits <1|2>",
                             "--turnaround <MS>",
                             "--drop <P>",
                             "--deaf",
                             "--corrupt <P>",
                             "--truncate <P>",
                             "--delay <MS[:JITTER]>",
                             "--split <N[:GAP_MS]>",
                             "--noise <P[:MAX]>",
                             "--echo",
                             "--late <P:MS>",
                             "--seed <N>",
                             "--faults <FILE>",
                             "--memory <FILE>",
                             "--save <FILE>",
                             "--demo",
                             "--trace",
                             "--help",
                             "--version",
                             "delay MS[:JITTER]",
                             "split N[:GAP_MS]",
                             "noise P[:MAX]",
                             "echo on|off",
                             "late P:MS",
                             "pull, plug",
                             "deaf",
                             "get ADDRESS [COUNT]",
                             "set ADDRESS V[,V...]",
                             "stats",
                             "Exit status: 0 done"}) {
    EXPECT_TRUE(parsed.text.contains(QString::fromLatin1(option))) << option;
  }
}

// The line's faults refused in a fault schedule and as commands, each with its message; a
// refused command leaves the settings as they were.
TEST(SimLineFaults, RefusedInTheScheduleAndAsCommands) {
  // A schedule line is a request number and then the fault for that request, with no probability
  // in it. That is why "noise 0.5" is refused here: in a schedule the number counts bytes, from 1
  // to 1024. Splitting needs at least 2 pieces, and echo takes no "on". A fault without its value,
  // or with one it does not take, gets the general list of what was expected.
  const std::pair<const char *, const char *> kSchedule[] = {
      {"1 split",
       "line 1: expected drop, corrupt, badbcc, damage, truncate, echo, delay MS, "
       "split N[:GAP_MS], noise N or late MS"},
      {"1 split 1", "line 1: split takes N[:GAP_MS], N from 2 to 1024, GAP_MS to 3600000"},
      {"1 split 1025", "line 1: split takes N[:GAP_MS], N from 2 to 1024, GAP_MS to 3600000"},
      {"1 split 3:-5", "line 1: split takes N[:GAP_MS], N from 2 to 1024, GAP_MS to 3600000"},
      {"1 noise 0", "line 1: noise takes 1 to 1024 bytes"},
      {"1 noise 1025", "line 1: noise takes 1 to 1024 bytes"},
      {"1 noise 0.5", "line 1: noise takes 1 to 1024 bytes"},
      {"1 late 0", "line 1: late takes milliseconds from 1 to 3600000"},
      {"1 late 3600001", "line 1: late takes milliseconds from 1 to 3600000"},
      {"1 echo on",
       "line 1: expected drop, corrupt, badbcc, damage, truncate, echo, delay MS, "
       "split N[:GAP_MS], noise N or late MS"},
  };
  for (const auto &[line, message] : kSchedule) {
    SCOPED_TRACE(line);
    // A new plan for each line, so that nothing a refused line may have left behind reaches the
    // next one.
    FaultPlan plan;
    const std::optional<QString> error = plan.LoadSchedule(line);
    // Fatal, because the next line reads the optional and must not do so when it is empty.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->toStdString(), message);
  }
  // The commands differ from the schedule: noise and late take a probability, echo takes on or
  // off, and split also takes 0 or 1, which both bring back whole replies. So "noise 2" fails here
  // as a probability above 1. Words are matched by case, as "ON" shows. A bare "split" is answered
  // as an unknown command, with the full list.
  const std::pair<const char *, const char *> kCommands[] = {
      {"split",
       "unknown command: split (drop P, corrupt P, truncate P, delay MS[:JITTER], "
       "split N[:GAP_MS], noise P[:MAX], echo on|off, late P:MS, pull, deaf, plug, clear, "
       "get ADDRESS [COUNT], set ADDRESS V[,V...], stats, save, help)"},
      {"split -1", "split takes N[:GAP_MS], N from 0 to 1024 (0 or 1: whole replies)"},
      {"split 1025", "split takes N[:GAP_MS], N from 0 to 1024 (0 or 1: whole replies)"},
      {"split 3:x", "split takes N[:GAP_MS], N from 0 to 1024 (0 or 1: whole replies)"},
      {"noise 2", "noise takes P[:MAX], P from 0 to 1, MAX from 1 to 1024"},
      {"noise 1:0", "noise takes P[:MAX], P from 0 to 1, MAX from 1 to 1024"},
      {"echo yes", "echo takes on or off"},
      {"echo ON", "echo takes on or off"},
      {"late 1", "late takes P:MS, P from 0 to 1, MS from 0 to 3600000"},
      {"late -1:5", "late takes P:MS, P from 0 to 1, MS from 0 to 3600000"},
      {"late 1:99999999999", "late takes P:MS, P from 0 to 1, MS from 0 to 3600000"},
  };
  // Values that a default FaultSettings does not have, so a refused command that reset a field
  // would be noticed, as would one that stored half of its value. "noise 1:0" has a good
  // probability and a bad maximum: noise must stay 0.5 and not become 1.
  FaultSettings before;
  before.splitPieces = 3;
  before.splitGapMs = 7;
  before.noise = 0.5;
  before.noiseMax = 4;
  before.echo = true;
  before.late = 0.25;
  before.lateMs = 900;
  for (const auto &[line, message] : kCommands) {
    SCOPED_TRACE(line);
    // A fresh copy for each command, so a change made by one is blamed on that one alone.
    FaultSettings settings = before;
    QString said;
    const std::optional<QString> error = ApplyCommand(QString::fromLatin1(line), settings, said);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->toStdString(), message);
    EXPECT_EQ(settings.splitPieces, 3);
    EXPECT_EQ(settings.splitGapMs, 7);
    EXPECT_EQ(settings.noise, 0.5);
    EXPECT_EQ(settings.noiseMax, 4);
    EXPECT_TRUE(settings.echo);
    EXPECT_EQ(settings.late, 0.25);
    EXPECT_EQ(settings.lateMs, 900);
  }
}

// --- The files of the model ---------------------------------------------------------------------

class SimLoadModelTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on to write files
  // without a folder. GoogleTest builds a new fixture for each test, so folder, plan and memory
  // are never shared between two.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Writes a file into the test's own folder and returns its full path, ready to be put in the
  // settings. An existing file of that name is replaced. The QFile closes when it goes out of
  // scope, which flushes it, so the contents are on disk before the caller can load them.
  QString File(const char *name, const QByteArray &contents) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    QFile file(path);
    // Not ASSERT, as the method returns a value. If the file cannot be opened the failure is
    // recorded and the path is returned all the same.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    return path;
  }
  // A path in the test's folder under a name that no test here creates, so its absence does not
  // depend on the machine.
  QString Missing() const { return dir_.filePath(QStringLiteral("missing.txt")); }

  // Loads into the fixture's plan and memory, which the test then looks into. An empty optional is
  // success; otherwise it holds the message, which begins with the file's name and ": ".
  std::optional<QString> Load(const SimSettings &settings) {
    return LoadModel(settings, plan_, memory_);
  }

  // Removes the folder and what is in it when the fixture is destroyed, so tests need not delete
  // their files.
  QTemporaryDir dir_;
  FaultPlan plan_;
  Memory memory_;
};

// Shows that the seed and the fault settings both reach the plan: it must decide like a second
// plan made by hand from the same two.
TEST_F(SimLoadModelTest, NoFilesGiveTheSeededPlanAndZeroMemory) {
  SimSettings settings;
  settings.seed = 7;
  // Probabilities well away from 0 and 1, and a jitter, leave both the fault and the delay to
  // chance. With certain values a plan with the wrong seed could agree.
  settings.faults.drop = 0.3;
  settings.faults.corrupt = 0.3;
  settings.faults.jitterMs = 20;
  ASSERT_EQ(Load(settings), std::nullopt);
  FaultPlan same(7);
  // settings() gives access to the plan's own settings, so the assignment changes the plan and not
  // a copy.
  same.settings() = settings.faults;
  // Requests count from 1, as they do in a schedule. Both plans are asked for the same numbers in
  // the same order, so 200 equal answers mean equal random sequences.
  for (long n = 1; n <= 200; ++n) {
    const Decision a = plan_.Decide(n);
    const Decision b = same.Decide(n);
    ASSERT_EQ(a.fault, b.fault) << n;
    ASSERT_EQ(a.delayMs, b.delayMs) << n;
  }
  // Covers the 65536 bytes from 0 to 0xFFFF. The counter is 32 bits wide because a 16-bit one
  // would wrap to 0 before it reached the bound, and the loop would not end.
  for (std::uint32_t a = 0; a < 0x10000; ++a) ASSERT_EQ(memory_.Byte(a), 0) << a;
}

// The schedule against the probabilities, and one preset each of a word, a bit and a timer value.
TEST_F(SimLoadModelTest, TheScheduleAndThePresetsAreLoaded) {
  SimSettings settings;
  // A certain drop for each request the schedule does not name. Request 1 is not in it and is
  // dropped; 2 and 3 are, and get what their lines say and no drop.
  settings.faults.drop = 1;
  // The first line is a comment, and it still counts when a refusal gives a line number.
  settings.faultFile = File("faults.txt", "# two\n2 delay 30\n3 badbcc\n");
  settings.memoryFile = File("presets.json", R"({"D100": 1234, "M12A": 1, "TV3": 7})");
  ASSERT_EQ(Load(settings), std::nullopt);
  EXPECT_EQ(plan_.Decide(1).fault, Fault::Drop);
  EXPECT_EQ(plan_.Decide(2).fault, Fault::None);
  // Asked a second time for request 2, the plan still finds its entry: a scheduled line is not
  // used up by the first question.
  EXPECT_EQ(plan_.Decide(2).delayMs, 30);
  EXPECT_EQ(plan_.Decide(3).fault, Fault::BadBcc);
  EXPECT_EQ(memory_.Value(Area::D, 100), 1234);
  // M12A is bit A of word 12, and bits are numbered through the area: 12 * 16 + 10 = 202. The word
  // part is decimal and the last digit hexadecimal.
  EXPECT_EQ(memory_.Value(Area::M, 202), 1);
  EXPECT_EQ(memory_.Value(Area::TV, 3), 7);
}

// One set of files that LoadModel must refuse, and which of them the message has to blame.
struct FileRefusal {
  const char *name;
  const char *faults;   // contents; null: no --faults; "-": a file that is not there
  const char *presets;  // the same for --memory
  const char *which;    // "faults", "presets" or "save": the file named
  // Compared as a start and not as a whole, so a row can leave out a tail it does not want to pin.
  // The broken JSON row checks only that the reason begins with a line number.
  const char *reason;   // the message after "FILE: ", or its start
  // --save: null, none; "missing": a file in a folder that is not there; "folder": the path of
  // a folder; "ok": a file that can be written.
  const char *save = nullptr;
  friend void PrintTo(const FileRefusal &c, std::ostream *os) { *os << c.name; }
};

// Takes WithParamInterface and not TestWithParam, because SimLoadModelTest is already a
// testing::Test and TestWithParam would bring in a second one.
class SimLoadModelRefusalTest : public SimLoadModelTest,
                                public testing::WithParamInterface<FileRefusal> {};

// Builds the files a row describes, loads them, and checks both halves of the message: the file's
// name, then the reason.
TEST_P(SimLoadModelRefusalTest, NamesTheFileAndWhy) {
  const FileRefusal &c = GetParam();
  SimSettings settings;
  // Turns a column of the table into a setting: null leaves the option out, "-" names a file that
  // does not exist, and other text is written to a file under the given name.
  const auto given = [&](const char *contents, const char *name) -> std::optional<QString> {
    if (contents == nullptr) return std::nullopt;
    // Through std::string, since comparing two char pointers with == would compare addresses and
    // not text.
    if (std::string(contents) == "-") return Missing();
    return File(name, contents);
  };
  settings.faultFile = given(c.faults, "faults.txt");
  settings.memoryFile = given(c.presets, "presets.json");
  if (c.save != nullptr) {
    const std::string save = c.save;
    // For "missing" the folder "no" is never created, so the file's parent does not exist.
    // "folder" gives the path of the test's own folder, which exists but cannot be written as a
    // file. Any other word, "ok" in the table, gives a path that could be written.
    settings.server.saveFile = save == "missing"  ? dir_.filePath(QStringLiteral("no/saved.json"))
                               : save == "folder" ? dir_.path()
                                                  : dir_.filePath(QStringLiteral("saved.json"));
  }
  const std::optional<QString> error = Load(settings);
  ASSERT_TRUE(error.has_value());
  const std::string which = c.which;
  // Reads the optional of the file the row blames, so a row with "faults" or "presets" must not
  // have null in that column. A row with "save" must give its last field.
  const QString file = which == "faults"    ? *settings.faultFile
                       : which == "presets" ? *settings.memoryFile
                                            : settings.server.saveFile;
  const QString prefix = file + QStringLiteral(": ");
  // Fatal, because the reason is cut out by the length of the prefix and would be meaningless if
  // the message began with something else.
  ASSERT_TRUE(error->startsWith(prefix)) << error->toStdString();
  EXPECT_TRUE(error->mid(prefix.size()).startsWith(QString::fromUtf8(c.reason)))
      << error->toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SimLoadModelRefusalTest,
    testing::Values(
        FileRefusal{"FaultFileMissing", "-", nullptr, "faults", "No such file"},
        FileRefusal{"FaultLineNotANumber", "1 drop\n\nx drop\n", nullptr, "faults",
                    "line 3: a request number (from 1) comes first"},
        FileRefusal{"FaultUnknown", "# c\n4 explode\n", nullptr, "faults",
                    "line 2: expected drop, corrupt, badbcc, damage, truncate, echo, delay MS, "
                    "split N[:GAP_MS], noise N or late MS"},
        FileRefusal{"FaultDelayWithJitter", "4 delay 10:5\n", nullptr, "faults",
                    "line 1: delay takes milliseconds"},
        FileRefusal{"PresetFileMissing", nullptr, "-", "presets", "No such file"},
        FileRefusal{"PresetBadKey", nullptr, "{\n  \"D1\": 5,\n  \"Q7\": 1\n}\n", "presets",
                    "line 3, key \"Q7\": not an element such as D100, M12A, TV3 or T5"},
        FileRefusal{"PresetBadBit", nullptr, "{\"M12A\": 2}", "presets",
                    "line 1, key \"M12A\": a bit takes 0 or 1"},
        FileRefusal{"PresetBadWord", nullptr, "{\"D1\": 65536}", "presets",
                    "line 1, key \"D1\": a word takes an integer from -32768 to 65535"},
        // Beyond any integer type: refused, never converted.
        FileRefusal{"PresetHugeWord", nullptr, "{\"D1\": 1e300}", "presets",
                    "line 1, key \"D1\": a word takes an integer from -32768 to 65535"},
        FileRefusal{"PresetNotJson", nullptr, "{\n\"D1\": 1,\n", "presets", "line "},
        FileRefusal{"PresetArray", nullptr, "[1]", "presets",
                    "line 1: the presets must be a JSON object"},
        // The schedule is loaded first: with both bad, it is the one named.
        FileRefusal{"BothBad", "0 drop\n", "[1]", "faults", "line 1: "},
        FileRefusal{"GoodScheduleBadPresets", "1 drop\n", "{\"X1\": 1}", "presets",
                    "line 1, key \"X1\""},
        // The save file is checked at the start, as it is written at the end.
        FileRefusal{"SaveInAMissingFolder", nullptr, nullptr, "save", "No such file or directory",
                    "missing"},
        FileRefusal{"SaveToAFolder", nullptr, nullptr, "save", "Filename refers to a directory",
                    "folder"},
        FileRefusal{"GoodFilesBadSave", "1 drop\n", "{\"D1\": 1}", "save", "No such file",
                    "missing"},
        // The files of the model are loaded first.
        FileRefusal{"BadPresetsBadSave", nullptr, "[1]", "presets", "line 1: ", "missing"},
        FileRefusal{"BadPresetsGoodSave", nullptr, "[1]", "presets", "line 1: ", "ok"}),
    [](const auto &p) { return std::string(p.param.name); });

// The check of the save file leaves the folder as it was: an existing file as it is, no new one
// made, nothing left beside them.
TEST_F(SimLoadModelTest, TheSaveFileIsCheckedAndLeftAsItWas) {
  // The contents are no valid JSON, and the load still has to succeed: the save file is not read
  // as presets.
  const QString existing = File("kept.json", "not yet presets");
  // Taken before the first load, so that a check which rewrote the file with the same bytes would
  // still be noticed by its time.
  const QDateTime modified = QFileInfo(existing).lastModified();
  // Once with a file that exists and once with a name that does not. The same checks hold after
  // both, since kept.json is there each time.
  for (const QString &save : {existing, dir_.filePath(QStringLiteral("new.json"))}) {
    SCOPED_TRACE(save.toStdString());
    SimSettings settings;
    settings.server.saveFile = save;
    EXPECT_EQ(Load(settings), std::nullopt);
    // Hidden entries are listed as well, so a temporary file with a leading dot would be found.
    // The exact list also shows that new.json was not made.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("kept.json")});
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("not yet presets"));
    // A new QFileInfo asks the disk again, while one kept from before the load could answer from
    // its cache.
    EXPECT_EQ(QFileInfo(existing).lastModified(), modified);
  }
}

// Permissions bind only those who are not the superuser.
TEST_F(SimLoadModelTest, ASaveFileOrFolderThatIsReadOnlyIsRefused) {
  // Root is not held back by the permission bits set below, so both saves could be written and
  // neither refused. The test is skipped there and not passed.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write anything";
  const QString readOnly = File("read-only.json", "kept");
  ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner));
  const QString folder = dir_.filePath(QStringLiteral("closed"));
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("closed")));
  // Read and execute without write: names in the folder can be looked up, but no file can be
  // created in it.
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  // Two different obstacles: a file that exists and may not be written, and a new file in a folder
  // that takes none.
  for (const QString &save : {readOnly, folder + QStringLiteral("/saved.json")}) {
    SCOPED_TRACE(save.toStdString());
    SimSettings settings;
    settings.server.saveFile = save;
    const std::optional<QString> error = Load(settings);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith(save + QStringLiteral(": "))) << error->toStdString();
    // The 2 is the length of ": ". Something has to follow it, so a reason is given, but its
    // wording is left open.
    EXPECT_GT(error->size(), save.size() + 2) << error->toStdString();
  }
  // The refused file must still have its contents, and the closed folder must still be empty: the
  // check may not leave a trace when it fails either.
  QFile file(readOnly);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("kept"));
  EXPECT_TRUE(QDir(folder).isEmpty());
  // Gives the write permission back before dir_ removes the tree, since entries cannot be deleted
  // from a folder that is closed to writing.
  QFile::setPermissions(folder,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// An empty name, as from "--faults" with an empty value, is an option that was given and must
// fail, not be passed over as if it were absent.
TEST_F(SimLoadModelTest, AnEmptyFileNameIsAFileThatIsNotThere) {
  SimSettings settings;
  // The assignment makes the optional hold an empty string, which is not the same as std::nullopt.
  settings.faultFile = QString();
  const std::optional<QString> error = Load(settings);
  ASSERT_TRUE(error.has_value());
  // The message is the file's name, ": " and the reason; with an empty name it begins at the
  // colon.
  EXPECT_TRUE(error->startsWith(QStringLiteral(": "))) << error->toStdString();
}

// No option adds up: one with a value given twice is refused, not silently its last value; a
// flag given twice means what it means once.
TEST(SimOptionsGivenTwice, AnOptionWithAValueIsRefusedAndAFlagIsNot) {
  // Local to this test, with the same kind of argument list as Refusal. It needs no name, as the
  // joined command line tells the cases apart.
  struct Case {
    std::vector<const char *> args;
    const char *said;  // null: a run
  };
  for (const Case &c : {
           // Each pair is valid by its single values, so the repetition is the only thing to
           // refuse. Equal values do not help, nor does another spelling: "--seed=1 --seed 1" is
           // still twice. In the last case --pty given twice counts as one transport and does not
           // break the rule of exactly one.
           Case{{"--tcp", "0", "--tcp", "1"}, "--tcp given twice"},
           Case{{"--serial", "/dev/a", "--serial", "/dev/b"}, "--serial given twice"},
           Case{{"--pty", "--link", "/tmp/a", "--link", "/tmp/b"}, "--link given twice"},
           Case{{"--pty", "--baud", "9600", "--baud", "19200"}, "--baud given twice"},
           Case{{"--pty", "--parity", "even", "--parity", "odd"}, "--parity given twice"},
           Case{{"--pty", "--data-bits", "7", "--data-bits", "8"}, "--data-bits given twice"},
           Case{{"--pty", "--stop-bits", "1", "--stop-bits", "2"}, "--stop-bits given twice"},
           Case{{"--pty", "--turnaround", "1", "--turnaround", "2"}, "--turnaround given twice"},
           Case{{"--pty", "--drop", "0.1", "--drop", "0.2"}, "--drop given twice"},
           Case{{"--pty", "--corrupt", "0.1", "--corrupt", "0.2"}, "--corrupt given twice"},
           Case{{"--pty", "--truncate", "0.1", "--truncate", "0.2"}, "--truncate given twice"},
           Case{{"--pty", "--delay", "1", "--delay", "2"}, "--delay given twice"},
           Case{{"--pty", "--split", "2", "--split", "3"}, "--split given twice"},
           Case{{"--pty", "--noise", "0.1", "--noise", "0.2"}, "--noise given twice"},
           Case{{"--pty", "--late", "0.1:5", "--late", "0.2:5"}, "--late given twice"},
           Case{{"--pty", "--seed", "1", "--seed", "2"}, "--seed given twice"},
           Case{{"--pty", "--faults", "a", "--faults", "b"}, "--faults given twice"},
           Case{{"--pty", "--memory", "a.json", "--memory", "b.json"}, "--memory given twice"},
           Case{{"--pty", "--save", "a.json", "--save", "b.json"}, "--save given twice"},
           Case{{"--pty", "--seed=1", "--seed", "1"}, "--seed given twice"},
           Case{{"--pty", "--pty", "--echo", "--echo", "--demo", "--demo", "--trace", "--trace"},
                nullptr},
       }) {
    QStringList args;
    for (const char *a : c.args) args << QString::fromUtf8(a);
    const ParsedOptions parsed = ParseOptions(args);
    // The command line as one string, put into each failure message because the loop runs without
    // a SCOPED_TRACE.
    const QString given = args.join(QLatin1Char(' '));
    // Null marks the case that must run. It is tested first because a null pointer must not reach
    // the comparison with a std::string below.
    if (c.said == nullptr) {
      EXPECT_EQ(parsed.outcome, ParsedOptions::Outcome::Run)
          << given.toStdString() << ": " << parsed.text.toStdString();
    } else {
      EXPECT_EQ(parsed.outcome, ParsedOptions::Outcome::Usage) << given.toStdString();
      EXPECT_EQ(parsed.text.toStdString(), c.said) << given.toStdString();
    }
  }
}

}  // namespace
}  // namespace vantrel::sim
