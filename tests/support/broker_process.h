// An MQTT broker (Debian's mosquitto) started for a test on a free loopback port: anonymous, or
// with one user from a password file; nothing kept across its restarts (no persistence), so a
// restarted broker knows no session and no retained message. It can be stopped and started
// again on the same port, as a broker that went away and came back. Everything it logs, over all
// its runs, goes to a file beside its configuration, so that it never blocks on a full pipe.
#ifndef VANTREL_TESTS_BROKER_PROCESS_H
#define VANTREL_TESTS_BROKER_PROCESS_H

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>

namespace vantrel::testing_support {

// The broker's account, when anonymous clients are refused.
struct BrokerUser {
  QString name;
  QString password;
};

// The broker's certificate and key, and the CA that signed it: its listener then speaks only TLS.
struct BrokerTls {
  QString caFile;
  QString certFile;
  QString keyFile;
  // Clients must show a certificate caFile signed (mutual TLS).
  bool requireCertificate = false;
};

class BrokerProcess {
 public:
  // The longest the broker takes to start or stop.
  static constexpr int kWaitMs = 10000;

  // dir: where the configuration, the password file and the log go (the test's own).
  explicit BrokerProcess(const QString &dir, std::optional<BrokerUser> user = std::nullopt,
                         std::optional<BrokerTls> tls = std::nullopt)
      : dir_(dir), user_(std::move(user)), tls_(std::move(tls)) {}
  ~BrokerProcess() { Stop(); }
  BrokerProcess(const BrokerProcess &) = delete;
  BrokerProcess &operator=(const BrokerProcess &) = delete;

  static QString Program() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (!found.isEmpty()) return found;
    // Debian puts the broker in sbin, which an ordinary user's PATH may lack.
    return QStandardPaths::findExecutable(
        QStringLiteral("mosquitto"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
  }

  // Starts the broker and waits until it takes connections: on a free port the first time, on
  // the same port after a Stop. False, with the failure added, when it does not serve.
  bool Start() {
    if (Running()) return true;
    if (Program().isEmpty()) {
      ADD_FAILURE() << "mosquitto is not installed (scripts/bootstrap installs it)";
      return false;
    }
    if (user_ && !passwordFileMade_ && !MakePasswordFile()) return false;
    if (port_ != 0) return StartOn(port_);
    // A free port can be taken by another program between the look and the broker's bind.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int port = FreePort();
      if (port == 0) continue;
      if (StartOn(port, /*quiet=*/true)) {
        port_ = port;
        return true;
      }
    }
    ADD_FAILURE() << "mosquitto did not serve on any free port\n" << Log().toStdString();
    return false;
  }

  // Ends the broker with SIGTERM; true when it ended by itself with status 0.
  bool Stop() {
    if (process_ == nullptr) return true;
    bool clean = true;
    if (process_->state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
      if (!process_->waitForFinished(kWaitMs)) {
        ADD_FAILURE() << "mosquitto did not end on SIGTERM";
        process_->kill();
        process_->waitForFinished(kWaitMs);
        clean = false;
      }
    }
    clean = clean && process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0;
    process_.reset();
    return clean;
  }

  // The broker ended at once (SIGKILL), held still or not, as in a crash: what waits in its
  // socket unread is lost. It can be started again on its port.
  void Kill() {
    if (!Running()) return;
    process_->kill();
    process_->waitForFinished(kWaitMs);
    process_.reset();
  }

  // The broker held still (SIGSTOP): what is sent to it waits in its socket, unacknowledged,
  // until Release.
  void Hold() { Signal(SIGSTOP); }
  void Release() { Signal(SIGCONT); }

  bool Running() const { return process_ != nullptr && process_->state() != QProcess::NotRunning; }
  int port() const { return port_; }
  // As the gateway's --mqtt takes it.
  QString Where() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

  // What the broker logged in all its runs.
  QString Log() const { return QString::fromUtf8(LogBytes()); }

 private:
  void Signal(int signal) {
    if (Running()) ::kill(static_cast<pid_t>(process_->processId()), signal);
  }

  QString LogPath() const { return QDir(dir_).filePath(QStringLiteral("mosquitto.log")); }
  QString PasswordPath() const { return QDir(dir_).filePath(QStringLiteral("mosquitto.passwd")); }
  QString ConfigPath() const { return QDir(dir_).filePath(QStringLiteral("mosquitto.conf")); }

  QByteArray LogBytes() const {
    QFile file(LogPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }

  static int FreePort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    const int port = server.serverPort();
    server.close();
    return port;
  }

  bool MakePasswordFile() {
    QProcess tool;
    tool.start(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), QStringLiteral("-c"),
                                                    PasswordPath(), user_->name, user_->password});
    tool.closeWriteChannel();
    if (!tool.waitForFinished(kWaitMs) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
      ADD_FAILURE() << "mosquitto_passwd failed: "
                    << QString::fromUtf8(tool.readAllStandardError()).toStdString();
      return false;
    }
    passwordFileMade_ = true;
    return true;
  }

  bool WriteConfig(int port) {
    QByteArray config = QStringLiteral("listener %1 127.0.0.1\n").arg(port).toUtf8();
    if (tls_) {
      config += "cafile " + tls_->caFile.toUtf8() + "\ncertfile " + tls_->certFile.toUtf8() +
                "\nkeyfile " + tls_->keyFile.toUtf8() + "\n";
      if (tls_->requireCertificate) config += "require_certificate true\n";
    }
    config += "persistence false\n";
    if (user_) {
      config += "allow_anonymous false\npassword_file " + PasswordPath().toUtf8() + "\n";
    } else {
      config += "allow_anonymous true\n";
    }
    // Run by root, the broker would change to its own user, who cannot read the test's
    // private directory: it stays the user it is started as.
    if (const passwd *self = ::getpwuid(::geteuid()); self != nullptr) {
      config += "user " + QByteArray(self->pw_name) + "\n";
    }
    config += "log_dest stderr\nlog_type all\n";
    QFile file(ConfigPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(config) == config.size();
  }

  // Starts a run on port and waits until it says it is running and takes a connection.
  bool StartOn(int port, bool quiet = false) {
    if (!WriteConfig(port)) {
      ADD_FAILURE() << "cannot write " << ConfigPath().toStdString();
      return false;
    }
    const qint64 logStart = QFile(LogPath()).size();
    process_ = std::make_unique<QProcess>();
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(LogPath(), QIODevice::Append);
    process_->start(Program(), {QStringLiteral("-c"), ConfigPath()});
    if (!process_->waitForStarted(kWaitMs)) {
      ADD_FAILURE() << "mosquitto did not start";
      return false;
    }
    const QDeadlineTimer deadline(kWaitMs);
    bool said = false;
    while (!deadline.hasExpired() && process_->state() != QProcess::NotRunning) {
      if (!said) said = LogBytes().mid(static_cast<int>(logStart)).contains(" running");
      if (said) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        if (probe.waitForConnected(1000)) {
          probe.disconnectFromHost();
          return true;
        }
      }
      // Ends early when the broker gives up (a port taken).
      process_->waitForFinished(20);
    }
    if (process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(kWaitMs);
    }
    if (!quiet) {
      ADD_FAILURE() << "mosquitto does not serve on port " << port << "\n" << Log().toStdString();
    }
    return false;
  }

  QString dir_;
  std::optional<BrokerUser> user_;
  std::optional<BrokerTls> tls_;
  bool passwordFileMade_ = false;
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
};

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_BROKER_PROCESS_H
