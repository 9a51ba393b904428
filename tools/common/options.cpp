/*
 * Reads option values strictly and reports errors in one form. Both address parsers split the text
 * at its last colon and pass the port to ParseInt, which gives nothing rather than a partial
 * number. The message functions all write through PrintLine and return the exit status, so a
 * caller can report and leave in one statement.
 */
#include "common/options.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QFile>

namespace vantrel::common {

std::optional<int> ParseInt(QStringView text, int low, int high) {
  // Ten digits hold every int; more is out of range whatever they say.
  if (text.isEmpty() || text.size() > 10) return std::nullopt;
  // Ten digits reach 9999999999, too much for an int, so the range is checked before narrowing.
  long long value = 0;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    value = value * 10 + (c.unicode() - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

namespace {

// Splits at the last colon; "[...]" around the host is taken off.
void SplitHostPort(const QString &text, int colon, QString &host, QString &port) {
  // Without a colon the whole text is the port: "5020" has an empty host, while "[::1]:5020" gives
  // "::1" and "5020".
  host = colon < 0 ? QString() : text.left(colon);
  port = colon < 0 ? text : text.mid(colon + 1);
  if (host.size() >= 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
    host = host.mid(1, host.size() - 2);
  }
}

}  // namespace

QString HostBeforePort(const QString &address) {
  // Only an IPv6 address contains colons, and the brackets keep them apart from the port's.
  return address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']')
                                            : address;
}

std::optional<ListenAddress> ParseListenAddress(const QString &text) {
  QString hostText;
  QString portText;
  SplitHostPort(text, text.lastIndexOf(QLatin1Char(':')), hostText, portText);
  const std::optional<int> port = ParseInt(portText, 0, 65535);
  if (!port) return std::nullopt;
  ListenAddress address;
  address.port = static_cast<quint16>(*port);
  // QHostAddress takes no names, so "localhost" is matched here.
  if (hostText.isEmpty() || hostText == QLatin1String("localhost")) {
    address.host = QHostAddress(QHostAddress::LocalHost);
    return address;
  }
  if (!address.host.setAddress(hostText)) return std::nullopt;
  return address;
}

std::optional<ConnectAddress> ParseConnectAddress(const QString &text) {
  const int colon = text.lastIndexOf(QLatin1Char(':'));
  // Refuses both a missing colon and an empty host, as in ":5020".
  if (colon <= 0) return std::nullopt;
  QString host;
  QString portText;
  SplitHostPort(text, colon, host, portText);
  const std::optional<int> port = ParseInt(portText, 1, 65535);
  // "[]:5020" gets past the colon test, but its host is empty once the brackets are off.
  if (host.isEmpty() || !port) return std::nullopt;
  return ConnectAddress{host, *port};
}

bool HelpAsked(const QCommandLineParser &parser, const QCommandLineOption &help) {
  return parser.isSet(help) || parser.isSet(QStringLiteral("help-all"));
}

std::optional<QString> RepeatedOption(const QCommandLineParser &parser,
                                      const QStringList &repeatable) {
  // optionNames() is in the order given, so the first option repeated is the one named.
  for (const QString &name : parser.optionNames()) {
    if (repeatable.contains(name)) continue;
    // A flag has no values, however often it is given.
    if (parser.values(name).size() > 1) {
      return QStringLiteral("%1%2 given twice")
          .arg(QLatin1String(name.size() == 1 ? "-" : "--"), name);
    }
  }
  return std::nullopt;
}

void PrintLine(std::FILE *stream, const QString &text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

int UsageError(const char *program, const QString &message, std::FILE *stream) {
  const QString name = QString::fromUtf8(program);
  // The two-argument arg() fills both places in one pass, so a "%1" inside message stays as it is.
  PrintLine(stream, QStringLiteral("%1: %2\nTry '%1 --help' for the options.").arg(name, message));
  return kExitUsage;
}

int Failure(const char *program, int status, const QString &message, std::FILE *stream) {
  PrintLine(stream, QString::fromUtf8(program) + QStringLiteral(": ") + message);
  return status;
}

std::optional<QByteArray> ReadWholeFile(const QString &path, QString &error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    // Set only on failure; after a successful open, error keeps what the caller had in it.
    error = file.errorString();
    return std::nullopt;
  }
  return file.readAll();
}

}  // namespace vantrel::common
