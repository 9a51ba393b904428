// The simulator program started for a test, and the link to it.
#ifndef VANTREL_TESTS_SIM_PROCESS_H
#define VANTREL_TESTS_SIM_PROCESS_H

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <memory>

#include "host/transport.h"

namespace vantrel::testing_support {

// vantrel-sim serving a pseudo-terminal or TCP on loopback; stopped with SIGTERM when the
// object goes away (or by Stop, which returns its standard error).
class SimProcess {
 public:
  enum class Link { Pty, Tcp };

  SimProcess(Link link, const QStringList &arguments) : link_(link) {
    QStringList all = arguments;
    all << (link == Link::Pty
                ? QStringList{QStringLiteral("--pty")}
                : QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")});
    process_.start(QStringLiteral(VANTREL_SIM_PATH), all);
    started_ = process_.waitForStarted(10000);
  }
  ~SimProcess() { Stop(); }

  // Waits for the line saying where the simulator serves: a device path or HOST:PORT.
  QString Where() {
    if (!where_.isEmpty() || !started_) return where_;
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(10000)) return {};
    }
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    const QString prefix = link_ == Link::Pty ? QStringLiteral("listening on pty ")
                                              : QStringLiteral("listening on tcp ");
    if (!line.startsWith(prefix)) {
      ADD_FAILURE() << "unexpected first line: " << line.toStdString();
      return {};
    }
    where_ = line.mid(prefix.size());
    return where_;
  }

  // Connects to the simulator as a host would.
  std::unique_ptr<host::Transport> Connect() {
    if (Where().isEmpty()) return nullptr;
    QString error;
    std::unique_ptr<host::Transport> transport;
    if (link_ == Link::Pty) {
      transport = host::OpenDevice(where_, common::SerialFormat{}, error);
    } else {
      const int colon = where_.lastIndexOf(QLatin1Char(':'));
      transport = host::OpenTcp(where_.left(colon), where_.mid(colon + 1).toInt(), error);
    }
    if (!transport) ADD_FAILURE() << error.toStdString();
    return transport;
  }

  // Ends the simulator as a person would, with SIGTERM; returns what it said on stderr.
  QString Stop() {
    if (process_.state() == QProcess::NotRunning) return stderr_;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(10000);
    }
    stderr_ += QString::fromUtf8(process_.readAllStandardError());
    return stderr_;
  }

  int exitCode() const { return process_.exitCode(); }
  QProcess &process() { return process_; }

 private:
  Link link_;
  QProcess process_;
  bool started_ = false;
  QString where_;
  QString stderr_;
};

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_SIM_PROCESS_H
