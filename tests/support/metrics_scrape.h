// A program's /metrics as Prometheus scrapes it, for the tests of the gateway's metrics: HTTP
// over a plain socket, each answer read by Prometheus' own Python parser (parse_metrics.py, for
// Debian's python3: the test's VANTREL_PYTHON3 and VANTREL_PARSE_METRICS). A scrape that the
// parser refuses, or that declares a family twice, fails the test.
#ifndef VANTREL_TESTS_METRICS_SCRAPE_H
#define VANTREL_TESTS_METRICS_SCRAPE_H

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "support/gateway_process.h"
#include "support/program_run.h"

namespace vantrel::testing_support {

// An HTTP answer: its status, its headers (names in lower case) and its body.
struct Answer {
  int status = 0;
  std::map<QByteArray, QByteArray> headers;
  QByteArray body;
};

inline Answer Http(int port, const char *method, const char *path) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  Answer answer;
  if (!socket.waitForConnected(kProgramWaitMs)) {
    ADD_FAILURE() << "no connection to port " << port;
    return answer;
  }
  socket.write(QByteArray(method) + ' ' + path +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  QByteArray response;
  const QDeadlineTimer deadline(kProgramWaitMs);
  while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
    socket.waitForReadyRead(100);
    response += socket.readAll();
  }
  response += socket.readAll();
  const qsizetype end = response.indexOf("\r\n\r\n");
  if (!response.startsWith("HTTP/1.1 ") || end < 0) {
    ADD_FAILURE() << method << ' ' << path << ": " << response.left(300).toStdString();
    return answer;
  }
  const QList<QByteArray> lines = response.left(end).split('\n');
  answer.status = lines.first().mid(9, 3).toInt();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0) {
      answer.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
  }
  answer.body = response.mid(end + 4);
  return answer;
}

// A scrape as Prometheus' parser reads it: each family's type and each sample's value.
struct Scrape {
  std::map<QString, QString> types;  // family name (a counter's without _total): its type
  struct Sample {
    QString name;
    std::map<QString, QString> labels;
    double value = 0;
  };
  std::vector<Sample> samples;

  // The value of the one sample of name with labels among its labels; nothing when there is
  // none.
  std::optional<double> Value(const QString &name,
                              const std::map<QString, QString> &labels = {}) const {
    for (const Sample &s : samples) {
      if (s.name != name) continue;
      bool all = true;
      for (const auto &[key, value] : labels) {
        const auto found = s.labels.find(key);
        all = all && found != s.labels.end() && found->second == value;
      }
      if (all) return s.value;
    }
    return std::nullopt;
  }
};

// GET /metrics on port, served as the text format, read by Prometheus' parser.
inline Scrape ScrapeOf(int port, const QDir &dir) {
  const Answer answer = Http(port, "GET", "/metrics");
  EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
  const auto contentType = answer.headers.find("content-type");
  EXPECT_TRUE(contentType != answer.headers.end() &&
              contentType->second == "text/plain; version=0.0.4; charset=utf-8");
  const QString file = testing_support::WriteFile(dir, "scrape.txt", answer.body);
  const testing_support::ProgramRun parsed = testing_support::RunProgram(
      QStringLiteral(VANTREL_PYTHON3), {QStringLiteral(VANTREL_PARSE_METRICS), file});
  Scrape scrape;
  if (parsed.exitCode != 0) {
    ADD_FAILURE() << "Prometheus' parser refused the scrape (scripts/bootstrap installs "
                     "python3-prometheus-client)\n"
                  << Show(parsed) << "\n"
                  << answer.body.toStdString();
    return scrape;
  }
  const QJsonObject json = QJsonDocument::fromJson(parsed.out.toUtf8()).object();
  const QJsonObject types = json.value(QStringLiteral("families")).toObject();
  for (auto it = types.begin(); it != types.end(); ++it) {
    scrape.types[it.key()] = it.value().toString();
  }
  for (const QJsonValue &value : json.value(QStringLiteral("samples")).toArray()) {
    const QJsonArray s = value.toArray();
    Scrape::Sample sample;
    sample.name = s.at(0).toString();
    const QJsonObject labels = s.at(1).toObject();
    for (auto it = labels.begin(); it != labels.end(); ++it) {
      sample.labels[it.key()] = it.value().toString();
    }
    sample.value = s.at(2).toDouble();
    scrape.samples.push_back(sample);
  }
  // Each family in one block: Prometheus refuses a family split or declared twice.
  std::set<QString> seen;
  for (const QJsonValue &name : json.value(QStringLiteral("order")).toArray()) {
    EXPECT_TRUE(seen.insert(name.toString()).second)
        << "family " << name.toString().toStdString() << " twice in\n"
        << answer.body.toStdString();
  }
  // Every family is declared: a sample without its TYPE would read as "unknown".
  for (const auto &[name, type] : scrape.types) {
    EXPECT_NE(type, QStringLiteral("unknown")) << name.toStdString();
  }
  return scrape;
}

// Scrapes until holds says the scrape is the one awaited, or the wait ends: the last scrape.
inline Scrape AwaitScrape(int port, const QDir &dir,
                          const std::function<bool(const Scrape &)> &holds) {
  const QDeadlineTimer deadline(kProgramWaitMs);
  for (;;) {
    Scrape scrape = ScrapeOf(port, dir);
    if (holds(scrape) || deadline.hasExpired() || testing::Test::HasFailure()) return scrape;
    QThread::msleep(50);
  }
}

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_METRICS_SCRAPE_H
