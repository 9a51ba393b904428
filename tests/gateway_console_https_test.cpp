// The console over HTTPS, with certificates made here by the openssl command (a CA, and a
// server's certificate for 127.0.0.1 and localhost signed by it) and read by curl: curl that
// trusts the CA reads the page and the API and writes with the token, curl that trusts another
// CA is refused; files that make no server are refused as the options are read. And writes over
// plain HTTP: refused on an address other hosts reach unless the operator takes them, taken on
// loopback as ever.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/core/gateway_options.h"
#include "gateway/web/console_model.h"
#include "gateway/web/listen_scope.h"
#include "gateway/web/web_console.h"
#include "host/output.h"
#include "support/memory_stream.h"

namespace vantrel::gateway {
namespace {

struct Ran {
  int status = -1;  // -1: it did not run to its end
  QByteArray out;
  QByteArray err;
};

Ran Run(const QString &program, const QStringList &arguments) {
  QProcess process;
  process.start(program, arguments);
  Ran ran;
  if (!process.waitForStarted(30000) || !process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    ran.err = process.errorString().toUtf8();
    return ran;
  }
  ran.out = process.readAllStandardOutput();
  ran.err = process.readAllStandardError();
  if (process.exitStatus() == QProcess::NormalExit) ran.status = process.exitCode();
  return ran;
}

// A CA, the server's key and its certificate signed by the CA for 127.0.0.1 and localhost;
// another CA, and a key of no certificate here.
class Certificates {
 public:
  Certificates() {
    Write("server.ext",
          "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
          "basicConstraints = CA:FALSE\n"
          "extendedKeyUsage = serverAuth\n");
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                         QStringLiteral("-nodes")};
    for (const char *ca : {"ca", "other-ca"}) {
      OpenSsl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")}
              << ec
              << QStringList{QStringLiteral("-keyout"), Path(ca + QStringLiteral(".key")),
                             QStringLiteral("-out"), Path(ca + QStringLiteral(".pem")),
                             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=%1 of the console's tests").arg(ca)});
    }
    OpenSsl(QStringList{QStringLiteral("req")}
            << ec
            << QStringList{QStringLiteral("-keyout"), Path("server.key"), QStringLiteral("-out"),
                           Path("server.csr"), QStringLiteral("-subj"),
                           QStringLiteral("/CN=localhost")});
    OpenSsl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
             Path("server.csr"), QStringLiteral("-CA"), Path("ca.pem"), QStringLiteral("-CAkey"),
             Path("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
             Path("server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
             QStringLiteral("-extfile"), Path("server.ext")});
    OpenSsl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("EC"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
             QStringLiteral("-out"), Path("other.key")});
  }

  QString Path(const QString &name) const { return dir_.filePath(name); }
  QString Path(const char *name) const { return Path(QLatin1String(name)); }
  QByteArray Read(const char *name) const {
    QFile file(Path(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
  }
  void Write(const char *name, const QByteArray &contents) const {
    QFile file(Path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name;
    file.write(contents);
  }

 private:
  void OpenSsl(const QStringList &arguments) const {
    const Ran ran = Run(QStringLiteral("openssl"), arguments);
    EXPECT_EQ(ran.status, 0) << "openssl " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                             << ran.err.toStdString();
  }

  QTemporaryDir dir_;
};

// A console of one writable tag, with the token; what it was asked to write.
class Console {
 public:
  explicit Console(WebSettings settings) {
    host::Variable speed;
    speed.label = QStringLiteral("speed");
    speed.area = QStringLiteral("D");
    speed.addr = 100;
    tags_ = {PublishedTag{QStringLiteral("speed"), speed, true}};
    ConsoleHooks hooks;
    hooks.status = [](bool writes) {
      return writes ? QByteArray("{\"writes\": true}") : QByteArray("{\"writes\": false}");
    };
    hooks.write = [this](const host::Variable &, std::vector<std::uint16_t> values,
                         WriteDone done) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        written_.push_back(values);
      }
      done(0, QString(), false);
    };
    settings.port = 0;
    settings.writes = true;
    settings.token = "the-token";
    console_ = std::make_unique<WebConsole>(settings, model_, tags_, hooks, output_);
  }

  bool Start(QString &error) { return console_->Start(error); }
  int port() const { return console_->port(); }
  std::vector<std::vector<std::uint16_t>> Written() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }
  QString Said() {
    output_.Flush();
    return err_.Text();
  }

 private:
  ConsoleModel model_{{ConsoleTagInfo{QStringLiteral("speed"), QStringLiteral("D100"),
                                      QStringLiteral("uint16"), 1, true}},
                      std::chrono::hours(1)};
  std::vector<PublishedTag> tags_;
  std::mutex mutex_;
  std::vector<std::vector<std::uint16_t>> written_;
  testing_support::MemoryStream out_, err_;
  host::Output output_{out_.file(), err_.file()};
  std::unique_ptr<WebConsole> console_;
};

// curl's answer: the body, then a line of the status code.
struct Answer {
  int curl = -1;  // curl's exit status
  int status = 0;
  std::string body;
  std::string err;
};

Answer Curl(const QStringList &arguments) {
  const Ran ran = Run(QStringLiteral("curl"),
                      QStringList{QStringLiteral("--silent"), QStringLiteral("--show-error"),
                                  QStringLiteral("--max-time"), QStringLiteral("30"),
                                  QStringLiteral("--write-out"), QStringLiteral("\n%{http_code}")}
                          << arguments);
  Answer answer;
  answer.curl = ran.status;
  answer.err = ran.err.toStdString();
  const qsizetype line = ran.out.lastIndexOf('\n');
  if (line >= 0) {
    answer.body = ran.out.left(line).toStdString();
    answer.status = ran.out.mid(line + 1).toInt();
  }
  return answer;
}

QStringList Write(const QString &url, const char *token) {
  return {QStringLiteral("--header"), QStringLiteral("Authorization: Bearer %1").arg(token),
          QStringLiteral("--data-binary"), QStringLiteral("1234"), url};
}

class GatewayConsoleHttps : public testing::Test {
 protected:
  // TLS writes go through OpenSSL's socket: a client gone must not end the test.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  static inline std::unique_ptr<Certificates> certificates_;
  void SetUp() override {
    if (!certificates_) certificates_ = std::make_unique<Certificates>();
  }
  static void TearDownTestSuite() { certificates_.reset(); }
};

TEST_F(GatewayConsoleHttps, CurlTrustingItsCaReadsThePageAndWritesWithTheToken) {
  WebSettings settings;
  settings.certificate = certificates_->Read("server.pem");
  settings.key = certificates_->Read("server.key");
  Console console(settings);
  QString error;
  ASSERT_TRUE(console.Start(error)) << error.toStdString();
  const QString base = QStringLiteral("https://127.0.0.1:%1/").arg(console.port());
  const QStringList trusting{QStringLiteral("--cacert"), certificates_->Path("ca.pem")};

  const Answer page = Curl(QStringList(trusting) << base);
  EXPECT_EQ(page.curl, 0) << page.err;
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html"), std::string::npos) << page.body.substr(0, 200);

  const Answer line = Curl(QStringList(trusting) << base + QStringLiteral("api/line"));
  EXPECT_EQ(line.status, 200) << line.err;
  EXPECT_EQ(line.body, "{\"writes\": true}");

  // localhost is in the certificate too.
  const Answer named = Curl(QStringList(trusting)
                            << QStringLiteral("https://localhost:%1/api/line").arg(console.port()));
  EXPECT_EQ(named.status, 200) << named.err;

  const QString tag = base + QStringLiteral("api/tags/speed");
  const Answer wrong = Curl(QStringList(trusting) << Write(tag, "not-the-token"));
  EXPECT_EQ(wrong.status, 401) << wrong.err;
  EXPECT_TRUE(console.Written().empty());
  const Answer written = Curl(QStringList(trusting) << Write(tag, "the-token"));
  EXPECT_EQ(written.status, 200) << written.err;
  EXPECT_EQ(written.body, "{\"result\": \"done\"}");
  EXPECT_EQ(console.Written(), (std::vector<std::vector<std::uint16_t>>{{1234}}));

  // Trusting another CA, or none but the system's: no request goes through.
  for (const QStringList &other :
       {QStringList{QStringLiteral("--cacert"), certificates_->Path("other-ca.pem")},
        QStringList{}}) {
    SCOPED_TRACE(other.join(QLatin1Char(' ')).toStdString());
    const Answer refused = Curl(QStringList(other) << Write(tag, "the-token"));
    EXPECT_EQ(refused.curl, 60) << refused.err;  // the peer's certificate cannot be verified
    EXPECT_EQ(refused.status, 0);
  }
  EXPECT_EQ(console.Written().size(), 1U);

  // Plain HTTP on the port of HTTPS gets nowhere.
  const Answer plain = Curl({QStringLiteral("http://127.0.0.1:%1/api/line").arg(console.port())});
  EXPECT_NE(plain.status, 200);
}

// Files that make no server, refused as the options are read, before the line is opened, with
// the file named and why.
TEST_F(GatewayConsoleHttps, FilesThatMakeNoServerAreRefusedAtStart) {
  certificates_->Write("empty.pem", "");
  struct Case {
    const char *name;
    QString cert;
    QString key;
    QString text;  // the message, or (ending in "...") how it starts
  };
  const QString cert = certificates_->Path("server.pem");
  const QString key = certificates_->Path("server.key");
  const QString missing = certificates_->Path("missing.pem");
  const Case cases[] = {
      {"no such certificate", missing, key, missing + QStringLiteral(": ...")},
      {"no such key", cert, missing, missing + QStringLiteral(": ...")},
      {"an empty certificate", certificates_->Path("empty.pem"), key,
       certificates_->Path("empty.pem") + QStringLiteral(": holds no PEM certificate")},
      {"a key as the certificate", key, key, key + QStringLiteral(": holds no PEM certificate")},
      {"a certificate as the key", cert, cert,
       cert + QStringLiteral(": holds no PEM private key (or one with a passphrase)")},
      {"another key", cert, certificates_->Path("other.key"),
       certificates_->Path("other.key") + QStringLiteral(": not the key of the certificate in ") +
           cert},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedGatewayOptions parsed = ParseGatewayOptions(
        {QStringLiteral("vantrel-gateway"), QStringLiteral("--http"), QStringLiteral("0"),
         QStringLiteral("--http-cert"), c.cert, QStringLiteral("--http-key"), c.key});
    EXPECT_EQ(parsed.outcome, ParsedGatewayOptions::Outcome::Refused);
    QString expected = c.text;
    if (expected.endsWith(QStringLiteral("..."))) {
      expected.chop(3);
      EXPECT_TRUE(parsed.text.startsWith(expected)) << parsed.text.toStdString();
    } else {
      EXPECT_EQ(parsed.text, expected);
    }
  }
  const ParsedGatewayOptions good = ParseGatewayOptions(
      {QStringLiteral("vantrel-gateway"), QStringLiteral("--http"), QStringLiteral("0"),
       QStringLiteral("--http-cert"), cert, QStringLiteral("--http-key"), key});
  ASSERT_EQ(good.outcome, ParsedGatewayOptions::Outcome::Run) << good.text.toStdString();
  ASSERT_TRUE(good.options.gateway.web.has_value());
  EXPECT_EQ(good.options.gateway.web->certificate, certificates_->Read("server.pem"));
}

// Which listen addresses keep the console on this host: loopback in either family; the
// wildcards and every other address let other hosts in.
TEST(GatewayConsolePlainWrites, OnlyLoopbackKeepsTheTokenOnTheHost) {
  struct Case {
    const char *address;
    bool reaches;
  };
  const Case cases[] = {
      {"127.0.0.1", false},
      {"127.0.0.2", false},
      {"127.255.255.254", false},
      {"::1", false},
      {"::ffff:127.0.0.1", false},
      {"0.0.0.0", true},
      {"::", true},
      {"192.168.1.10", true},
      {"10.0.0.1", true},
      {"128.0.0.1", true},
      {"126.255.255.255", true},
      {"::ffff:192.168.1.10", true},
      {"fe80::1", true},
      {"::2", true},
      {"", true},
      {"localhost", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ReachesOtherHosts(QString::fromLatin1(c.address)), c.reaches) << c.address;
  }
}

// A console over plain HTTP on every interface: writes refused, and said so at the start,
// unless the operator takes them; on loopback they are taken as ever.
TEST(GatewayConsolePlainWrites, RefusedOnAnAddressOthersReachUnlessTaken) {
  struct Case {
    const char *name;
    const char *address;
    bool plainWrites;
    int status;
    const char *said;  // some of what the start says
  };
  const Case cases[] = {
      {"every interface", "0.0.0.0", false, 403, "the console's writes are refused"},
      {"every interface, taken", "0.0.0.0", true, 200, "their token crosses the network"},
      {"loopback", "127.0.0.2", false, 200, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WebSettings settings;
    settings.address = QString::fromLatin1(c.address);
    settings.allowWildcard = true;
    settings.plainWrites = c.plainWrites;
    Console console(settings);
    QString error;
    ASSERT_TRUE(console.Start(error)) << error.toStdString();
    const QString host = c.address == std::string("0.0.0.0") ? QStringLiteral("127.0.0.1")
                                                             : QString::fromLatin1(c.address);
    const QString base = QStringLiteral("http://%1:%2/").arg(host).arg(console.port());
    const Answer written = Curl(Write(base + QStringLiteral("api/tags/speed"), "the-token"));
    EXPECT_EQ(written.status, c.status) << written.err;
    EXPECT_EQ(console.Written().size(), c.status == 200 ? 1U : 0U);
    const Answer line = Curl({base + QStringLiteral("api/line")});
    EXPECT_EQ(line.body, c.status == 200 ? "{\"writes\": true}" : "{\"writes\": false}");
    if (c.status == 403) {
      EXPECT_EQ(written.body,
                "{\"result\": \"failed: writes over plain HTTP are refused on an address other "
                "hosts reach: the token would cross the network in the clear (serve the console "
                "over HTTPS)\"}");
    }
    const QString said = console.Said();
    if (*c.said == '\0') {
      EXPECT_FALSE(said.contains(QStringLiteral("plain HTTP"))) << said.toStdString();
    } else {
      EXPECT_TRUE(said.contains(QLatin1String(c.said))) << said.toStdString();
    }
  }
}

}  // namespace
}  // namespace vantrel::gateway
