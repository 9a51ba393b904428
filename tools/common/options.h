// What vantrel-sim and vantrel-poll share on their command lines: whole numbers, addresses to
// listen on and to connect to, the exit statuses, and the two forms of message on standard
// error.
//
//   if (!parser.parse(arguments)) return common::UsageError("vantrel-sim", parser.errorText());
//   const std::optional<int> baud = common::ParseInt(text, 1, 100000000);
//   const auto address = common::ParseListenAddress(QStringLiteral(":5020"));  // 127.0.0.1:5020
//   return common::Failure("vantrel-sim", common::kExitCannotOpen, "cannot open /dev/ttyS0: ...");
#ifndef VANTREL_TOOLS_COMMON_OPTIONS_H
#define VANTREL_TOOLS_COMMON_OPTIONS_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>
#include <QtNetwork/QHostAddress>

#include <cstdio>
#include <optional>

class QCommandLineOption;
class QCommandLineParser;

namespace vantrel::common {

// Exit statuses of both programs.
// The release both programs say with --version, from the build (project(VERSION)).
inline constexpr char kVersion[] = VANTREL_VERSION;

inline constexpr int kExitOk = 0;          // the run went well
inline constexpr int kExitFailure = 1;     // a failure of the run itself
inline constexpr int kExitUsage = 2;       // a bad option or value, or a file that does not load
inline constexpr int kExitCannotOpen = 3;  // the line or the driver cannot be opened

// A whole number from low to high written with decimal digits only: no sign, no spaces, no
// other base. Nothing otherwise (also when it does not fit an int).
std::optional<int> ParseInt(QStringView text, int low, int high);

// Where to listen (vantrel-sim --tcp): "HOST:PORT", ":PORT" or "PORT". HOST is an IP address
// ("[::1]" or "::1" for IPv6) or "localhost", 127.0.0.1 when left out; PORT 0 to 65535, 0
// meaning a free port.
struct ListenAddress {
  QHostAddress host;
  quint16 port = 0;
};
std::optional<ListenAddress> ParseListenAddress(const QString &text);

// Where to connect (vantrel-poll --tcp): "HOST:PORT", HOST a host name or an address ("[::1]"
// for IPv6, brackets removed in host), PORT 1 to 65535. The name is not resolved here.
struct ConnectAddress {
  QString host;
  int port = 0;
};
std::optional<ConnectAddress> ParseConnectAddress(const QString &text);

// After parsing: "--NAME given twice" for the first option that takes a value, is not one of
// repeatable (names without dashes) and was given more than once; nothing otherwise. Qt keeps
// only the last value, so a repeated --tags or --tcp would silently drop the first. A flag
// given twice means what it means once.
std::optional<QString> RepeatedOption(const QCommandLineParser &parser,
                                      const QStringList &repeatable = {});

// After parsing: the help was asked for, by -h, --help or --help-all (which addHelpOption
// offers as well, but reports apart from help).
bool HelpAsked(const QCommandLineParser &parser, const QCommandLineOption &help);

// An address as it is written before ":PORT" (in a URL, in what a program says): an IPv6 one in
// brackets ("[::1]"), any other as it stands.
QString HostBeforePort(const QString &address);

// A usage error, in UTF-8: "PROGRAM: message\nTry 'PROGRAM --help' for the options.\n".
// Returns kExitUsage.
int UsageError(const char *program, const QString &message, std::FILE *stream = stderr);
// A failure, in UTF-8: "PROGRAM: message\n". Returns status.
int Failure(const char *program, int status, const QString &message, std::FILE *stream = stderr);
// The text and a newline in UTF-8, flushed.
void PrintLine(std::FILE *stream, const QString &text);

// The whole of a file, or nothing with the reason (Qt's) in error.
std::optional<QByteArray> ReadWholeFile(const QString &path, QString &error);

}  // namespace vantrel::common

#endif  // VANTREL_TOOLS_COMMON_OPTIONS_H
