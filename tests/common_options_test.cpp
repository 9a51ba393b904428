// The programs' shared option helpers: whole numbers, addresses to listen on and to connect to,
// and the exact form of usage errors and failures.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <cstdio>
#include <optional>
#include <string>

#include "common/options.h"
#include "support/printers.h"

namespace vantrel::common {
namespace {

// Tables of texts drive the number parser and the two address parsers, where an empty value or a
// null host marks a text that must be refused. The message functions write to a stream they are
// given and return the exit status, so the tests catch both from one call through Written. The
// file reader is tried on a real file in a temporary directory and on a missing one.
struct IntCase {
  const char *name;
  const char *text;
  int low;
  int high;
  std::optional<int> value;  // none: refused
  friend void PrintTo(const IntCase &c, std::ostream *os) { *os << c.name; }
};

class CommonParseIntTest : public testing::TestWithParam<IntCase> {};

// Comparing whole optionals covers refusal and value at once, so no early return is needed.
TEST_P(CommonParseIntTest, DigitsOnlyInRange) {
  const IntCase &c = GetParam();
  EXPECT_EQ(ParseInt(QString::fromUtf8(c.text), c.low, c.high), c.value) << c.text;
}

// The form counts as well as the value. "-5" is refused although the range starts at -10, and
// eleven digits are refused although they amount to 1, while "0009600" passes. 2147483648 is one
// above the largest int and must be refused, not wrapped to a negative number. The last case is a
// digit five from another script, which a Unicode digit test would let through.
INSTANTIATE_TEST_SUITE_P(
    Numbers, CommonParseIntTest,
    testing::Values(IntCase{"Zero", "0", 0, 10, 0}, IntCase{"Low", "1", 1, 10, 1},
                    IntCase{"High", "10", 1, 10, 10}, IntCase{"BelowLow", "0", 1, 10, {}},
                    IntCase{"AboveHigh", "11", 1, 10, {}},
                    IntCase{"LeadingZeros", "0009600", 1, 100000000, 9600},
                    IntCase{"IntMax", "2147483647", 0, 2147483647, 2147483647},
                    IntCase{"AboveIntMax", "2147483648", 0, 2147483647, {}},
                    IntCase{"TenNines", "9999999999", 0, 2147483647, {}},
                    IntCase{"ElevenDigits", "00000000001", 0, 10, {}},
                    IntCase{"Empty", "", 0, 10, {}}, IntCase{"Plus", "+5", 0, 10, {}},
                    IntCase{"Minus", "-5", -10, 10, {}}, IntCase{"LeadingSpace", " 5", 0, 10, {}},
                    IntCase{"TrailingSpace", "5 ", 0, 10, {}}, IntCase{"Hex", "0x5", 0, 10, {}},
                    IntCase{"Fraction", "5.0", 0, 10, {}}, IntCase{"Letters", "five", 0, 10, {}},
                    IntCase{"ArabicIndicDigit", "\xd9\xa5", 0, 10, {}}),
    [](const auto &p) { return std::string(p.param.name); });

// For a refused text the port is a filler and is not compared.
struct ListenCase {
  const char *name;
  const char *text;
  const char *host;  // null: refused
  int port;
  friend void PrintTo(const ListenCase &c, std::ostream *os) { *os << c.name; }
};

class CommonListenAddressTest : public testing::TestWithParam<ListenCase> {};

TEST_P(CommonListenAddressTest, HostAndPort) {
  const ListenCase &c = GetParam();
  const std::optional<ListenAddress> address = ParseListenAddress(QString::fromUtf8(c.text));
  ASSERT_EQ(address.has_value(), c.host != nullptr) << c.text;
  if (!address) return;
  // Hosts are compared as parsed addresses, not as text, which is how "localhost" can match
  // 127.0.0.1.
  EXPECT_EQ(address->host, QHostAddress(QString::fromLatin1(c.host)));
  EXPECT_EQ(address->port, c.port);
}

// A missing host, with or without its colon or as empty brackets, means 127.0.0.1. The last colon
// parts host from port, so "::1:5020" is ::1 and 5020 even without brackets. Port 0 is accepted
// here, since a listening socket then gets a free port from the system. Names other than localhost
// are refused.
INSTANTIATE_TEST_SUITE_P(
    Addresses, CommonListenAddressTest,
    testing::Values(ListenCase{"HostAndPort", "127.0.0.1:5020", "127.0.0.1", 5020},
                    ListenCase{"OtherAddress", "0.0.0.0:80", "0.0.0.0", 80},
                    ListenCase{"ColonPort", ":5020", "127.0.0.1", 5020},
                    ListenCase{"PortOnly", "5020", "127.0.0.1", 5020},
                    ListenCase{"PortZeroPicksAFreeOne", "127.0.0.1:0", "127.0.0.1", 0},
                    ListenCase{"PortOnlyZero", "0", "127.0.0.1", 0},
                    ListenCase{"Localhost", "localhost:7", "127.0.0.1", 7},
                    ListenCase{"BracketedIPv6", "[::1]:5020", "::1", 5020},
                    ListenCase{"BareIPv6", "::1:5020", "::1", 5020},
                    ListenCase{"HighestPort", ":65535", "127.0.0.1", 65535},
                    ListenCase{"PortTooHigh", ":65536", nullptr, 0},
                    ListenCase{"NoPort", "127.0.0.1:", nullptr, 0},
                    ListenCase{"Empty", "", nullptr, 0},
                    ListenCase{"PortNotDigits", "127.0.0.1:http", nullptr, 0},
                    ListenCase{"SignedPort", ":+5020", nullptr, 0},
                    ListenCase{"HostName", "example.com:5020", nullptr, 0},
                    ListenCase{"BadAddress", "300.1.1.1:5020", nullptr, 0},
                    ListenCase{"EmptyBracketsAreLeftOut", "[]:5020", "127.0.0.1", 5020}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(CommonListenAddress, LeftOutHostIsLoopback) {
  const std::optional<ListenAddress> address = ParseListenAddress(QStringLiteral("5020"));
  ASSERT_TRUE(address);
  EXPECT_TRUE(address->host.isLoopback());
  // The IPv6 address ::1 is loopback too, so the protocol is checked separately.
  EXPECT_EQ(address->host.protocol(), QAbstractSocket::IPv4Protocol);
}

// The host is kept as text because a name is a valid target here, unlike in ListenCase.
struct ConnectCase {
  const char *name;
  const char *text;
  const char *host;  // null: refused
  int port;
  friend void PrintTo(const ConnectCase &c, std::ostream *os) { *os << c.name; }
};

class CommonConnectAddressTest : public testing::TestWithParam<ConnectCase> {};

TEST_P(CommonConnectAddressTest, HostAndPort) {
  const ConnectCase &c = GetParam();
  const std::optional<ConnectAddress> address = ParseConnectAddress(QString::fromUtf8(c.text));
  ASSERT_EQ(address.has_value(), c.host != nullptr) << c.text;
  if (!address) return;
  // The text must come back as given apart from the brackets: a name is not resolved, and "[::1]"
  // yields "::1".
  EXPECT_EQ(address->host, QString::fromLatin1(c.host));
  EXPECT_EQ(address->port, c.port);
}

// Connecting is stricter than listening: the host has no default, so ":5020", "5020" and "[]:5020"
// are refused, and ports start at 1 because 0 is no port to connect to.
INSTANTIATE_TEST_SUITE_P(
    Addresses, CommonConnectAddressTest,
    testing::Values(
        ConnectCase{"Address", "192.168.1.50:4001", "192.168.1.50", 4001},
        ConnectCase{"HostName", "plc-gateway.local:4001", "plc-gateway.local", 4001},
        ConnectCase{"BracketedIPv6", "[::1]:5020", "::1", 5020},
        ConnectCase{"LowestPort", "h:1", "h", 1}, ConnectCase{"HighestPort", "h:65535", "h", 65535},
        ConnectCase{"PortZero", "h:0", nullptr, 0},
        ConnectCase{"PortTooHigh", "h:65536", nullptr, 0},
        ConnectCase{"NoHost", ":5020", nullptr, 0}, ConnectCase{"PortOnly", "5020", nullptr, 0},
        ConnectCase{"EmptyBrackets", "[]:5020", nullptr, 0},
        ConnectCase{"NoPort", "h:", nullptr, 0}, ConnectCase{"SignedPort", "h:+1", nullptr, 0},
        ConnectCase{"Empty", "", nullptr, 0}),
    [](const auto &p) { return std::string(p.param.name); });

// What a message function wrote, through a temporary file standing in for standard error.
template <typename Write>
std::string Written(Write write) {
  std::FILE *file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
  // above and an empty text returned.
  if (file == nullptr) return {};
  write(file);
  // A stream needs repositioning between writing and reading. Rewinding also flushes what was
  // written and goes back to its start.
  std::rewind(file);
  std::string text;
  // The character stays an int until EOF is ruled out. As a char, byte 0xFF could be taken for the
  // end.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    text.push_back(static_cast<char>(c));
  // Closing also deletes the temporary file.
  std::fclose(file);
  return text;
}

TEST(CommonMessages, UsageErrorWithTheHint) {
  // Starts at a value that is none of the exit statuses, so a status that was not assigned shows.
  int status = -1;
  const std::string text = Written([&](std::FILE *f) {
    status = UsageError("vantrel-sim", QStringLiteral("--baud takes a positive rate, not x"), f);
  });
  EXPECT_EQ(status, kExitUsage);
  EXPECT_EQ(text,
            "vantrel-sim: --baud takes a positive rate, not x\n"
            "Try 'vantrel-sim --help' for the options.\n");
}

// QString's arg() replaces %1 and %2, so a message put through it as part of the pattern would
// lose them.
TEST(CommonMessages, UsageErrorKeepsPercentSignsOfTheMessage) {
  const std::string text =
      Written([](std::FILE *f) { UsageError("vantrel-poll", QStringLiteral("bad %1 and %2"), f); });
  EXPECT_EQ(text, "vantrel-poll: bad %1 and %2\nTry 'vantrel-poll --help' for the options.\n");
}

// The letter Ä must leave as the two UTF-8 bytes C3 84. Unlike a usage error, a failure has no
// second line with the hint, and it returns the status passed in.
TEST(CommonMessages, FailureWithItsStatusInUtf8) {
  int status = -1;
  const std::string text = Written([&](std::FILE *f) {
    status = Failure("vantrel-poll", kExitCannotOpen, QStringLiteral("cannot open /dev/ttyÄ"), f);
  });
  EXPECT_EQ(status, kExitCannotOpen);
  EXPECT_EQ(text, "vantrel-poll: cannot open /dev/tty\xc3\x84\n");
}

// Scripts that call the programs see the bare numbers, so changing a constant fails here even
// though the other tests use the names.
TEST(CommonMessages, ExitStatuses) {
  EXPECT_EQ(kExitOk, 0);
  EXPECT_EQ(kExitFailure, 1);
  EXPECT_EQ(kExitUsage, 2);
  EXPECT_EQ(kExitCannotOpen, 3);
}

TEST(CommonFiles, ReadWholeFileOrTheReason) {
  // The directory and its contents are removed when this goes out of scope.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("f.txt"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("1 drop\n");
  // Closing flushes the buffered bytes, without which the read below could find the file empty.
  file.close();
  QString error;
  EXPECT_EQ(ReadWholeFile(path, error), std::optional<QByteArray>("1 drop\n"));
  EXPECT_EQ(ReadWholeFile(dir.filePath(QStringLiteral("missing")), error), std::nullopt);
  // The reason is checked after the failed read alone; what a successful one leaves in error is
  // not tested.
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace vantrel::common
