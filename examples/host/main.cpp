// The smallest complete host of the driver, as an HMI runtime would be one: loads it by name, polls
// on a thread of its own over a serial port or TCP, shows values from its image on the main thread:
//   vantrel-example-host --serial /dev/ttyUSB0 [--baud 9600] [--write D10=1234] [--scans 3]
#include <vantrel.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLibrary>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtNetwork/QTcpSocket>
#include <QtSerialPort/QSerialPort>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// The entry points this host calls, resolved by name through the header's types.
struct Driver {
  SetComInfoFn SetComInfo = nullptr;
  RegistCallBackFuncIntfFn RegistCallBackFuncIntf = nullptr;
  ReCreatReadVarListFn ReCreatReadVarList = nullptr;
  SetRegisterDataFn SetRegisterData = nullptr;
  ComCommunicationFn ComCommunication = nullptr;
  DataComFn DataCom = nullptr;
  GetRegisterDataFn GetRegisterData = nullptr;
};

template <typename Fn>
bool Resolve(QLibrary &library, const char *name, Fn &fn) {
  fn = reinterpret_cast<Fn>(library.resolve(name));
  if (fn == nullptr) std::fprintf(stderr, "%s\n", qUtf8Printable(library.errorString()));
  return fn != nullptr;
}

bool Load(QLibrary &library, Driver &d) {
  return Resolve(library, "SetComInfo", d.SetComInfo) &&
         Resolve(library, "RegistCallBackFuncIntf", d.RegistCallBackFuncIntf) &&
         Resolve(library, "ReCreatReadVarList", d.ReCreatReadVarList) &&
         Resolve(library, "SetRegisterData", d.SetRegisterData) &&
         Resolve(library, "ComCommunication", d.ComCommunication) &&
         Resolve(library, "DataCom", d.DataCom) &&
         Resolve(library, "GetRegisterData", d.GetRegisterData);
}

std::atomic<int> writeStatus{0};

// On the communication thread, under the driver's lock: note and return (our one write's report).
void OnDriverEvent(int, int, int, int status) {
  writeStatus = status;
}

bool Alive(QIODevice &line) {
  if (auto *socket = qobject_cast<QAbstractSocket *>(&line))
    return socket->state() == QAbstractSocket::ConnectedState;
  const QSerialPort::SerialPortError error = static_cast<QSerialPort &>(line).error();  // hung up?
  return error == QSerialPort::NoError || error == QSerialPort::TimeoutError;
}

// Twice the time request and reply take on the line, plus 200 ms for the controller, at least a
// second. A reply of any length (-1) counts as the longest: a D block of 32 x 8 words.
int ReplyTimeoutMs(const ComFrame &frame, int baud) {
  const qint64 chars = qint64{frame.requestLen} + (frame.replyLen >= 0 ? frame.replyLen : 1029);
  return static_cast<int>(std::max<qint64>(1000, 2 * chars * 10 * 1000 / baud + 200));
}

// The reply: replyLen bytes from its first byte, ACK (or, with -1, what came until the line was
// quiet for 50 ms), or whatever came by the timeout. A two-wire adapter's echo of the request and
// noise before the ACK are not the controller's and are dropped; bytes past the reply are left.
QByteArray Collect(QIODevice &line, const ComFrame &frame, int timeoutMs) {
  QByteArray reply;
  QElapsedTimer clock;
  clock.start();
  for (const int want = frame.replyLen; Alive(line);) {
    reply += line.readAll();
    if (reply.startsWith(frame.request)) reply.remove(0, frame.request.size());
    if (!frame.request.startsWith(reply)) reply.remove(0, std::max(int(reply.indexOf('\x06')), 0));
    if (want >= 0 && reply.size() >= want) return reply.left(want);
    const qint64 left = timeoutMs - clock.elapsed();
    const bool anyLength = want < 0 && !reply.isEmpty();
    if (left <= 0 ||
        (!line.waitForReadyRead(anyLength ? std::min<qint64>(left, 50) : left) && anyLength))
      break;
  }
  return reply;
}

}  // namespace

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  QCommandLineParser cli;
  cli.addHelpOption();
  cli.addOptions(
      {{"serial", "The controller's serial port.", "DEVICE"},
       {"tcp", "The controller behind a TCP serial server.", "HOST:PORT"},
       {"baud", "Line rate (default 9600).", "N", "9600"},
       {"driver", "The driver library (default: libvantrel.so.0 by name).", "FILE"},
       {"write", "Write a D register once, first.", "DN=VALUE"},
       {"scans", "Show the values this many times, a second apart (0: ever).", "N", "0"}});
  cli.process(app);
  const int baud = std::max(cli.value("baud").toInt(), 50);
  const QString tcp = cli.value("tcp"), serial = cli.value("serial");
  if (tcp.isEmpty() == serial.isEmpty()) cli.showHelp(2);

  QLibrary library(cli.value("driver"));
  if (!cli.isSet("driver")) library.setFileNameAndVersion("vantrel", 0);  // as the system finds it
  Driver driver;
  if (!Load(library, driver)) return 1;

  // The record stays ours and in place while the driver holds it.
  ComInfo info = {};
  info.blockSize = 32, info.maxRetries = 3, info.writeMode = vantrel::kWriteModeSend;
  driver.SetComInfo(&info);
  driver.RegistCallBackFuncIntf(OnDriverEvent, 0);

  VarConfig d, m;  // D0 to D3, and bits M0 to M15
  d.area = "D", d.addrText = "D0", d.count = 4;
  m.area = "M", m.addrText = "M0", m.count = 16;
  QList<VarConfig> vars{d, m};
  driver.ReCreatReadVarList(&vars);

  const bool writing = cli.isSet("write");
  if (writing) {
    const QRegularExpressionMatch write =
        QRegularExpression("^D(\\d{1,4})=(\\d{1,5})$").match(cli.value("write"));
    const int address = write.captured(1).toInt(), value = write.captured(2).toInt();
    if (!write.hasMatch() || value > 0xFFFF) {
      std::fprintf(stderr, "--write wants DN=VALUE, as D10=1234\n");
      return 2;
    }
    const char word[2] = {char(value & 0xFF), char(value >> 8)};      // low byte first
    driver.SetRegisterData("D", address, 0, QByteArray(word, 2), 1);  // queued: writeMode 2
  }

  // scanned: a full turn of good replies; answering: the last request was not abandoned.
  std::atomic<bool> stop{false}, lost{false}, scanned{false}, answering{true};
  std::unique_ptr<QThread> comm(QThread::create([&] {
    // The line is opened on the thread that uses it.
    std::unique_ptr<QIODevice> line;
    if (!tcp.isEmpty()) {
      auto socket = std::make_unique<QTcpSocket>();
      socket->connectToHost(tcp.section(':', 0, -2), tcp.section(':', -1).toUShort());
      if (socket->waitForConnected(5000)) line = std::move(socket);
    } else {
      auto port = std::make_unique<QSerialPort>(serial);
      port->setBaudRate(baud);
      if (port->open(QIODevice::ReadWrite)) line = std::move(port);
    }
    bool drain = false;
    while (line && Alive(*line) && !stop) {
      ComFrame *frame = driver.ComCommunication();
      if (frame == nullptr) {  // nothing to send now: ask again a little later
        QThread::msleep(10);
        continue;
      }
      // What is left of a failed exchange goes first: a late reply is never taken for this one.
      if (drain) line->readAll();
      while (drain && Alive(*line) && line->waitForReadyRead(100)) line->readAll();
      line->write(frame->request.constData(), frame->requestLen);
      line->waitForBytesWritten(1000);
      QByteArray reply = Collect(*line, *frame, ReplyTimeoutMs(*frame, baud));
      // The bytes as they came (none: empty); the frame is not ours after this.
      const int result = driver.DataCom(&reply);
      drain = result != vantrel::kResultGood || drain;  // once more: a late reply may be behind
      if (result != vantrel::kResultRetry) answering = result == vantrel::kResultGood;
      if (info.scanComplete == 1) scanned = true;  // read on the thread the driver writes it on
    }
    lost = !stop;
  }));
  comm->start();

  const int scans = cli.value("scans").toInt();
  for (int shown = 0; !lost && (scans <= 0 || shown < scans);) {
    QThread::msleep(shown > 0 ? 1000 : 10);
    if (!scanned || (writing && writeStatus == 0)) continue;  // the write is reported first
    if (writing && shown == 0)
      std::printf("write %s: %s\n", qUtf8Printable(cli.value("write")),
                  writeStatus == vantrel::kStatusDone ? "done" : "abandoned");
    QByteArray words, bits;  // two bytes a word, low byte first; a byte a bit
    driver.GetRegisterData("D", 0, 0, words, 4);
    driver.GetRegisterData("M", 0, 0, bits, 16);
    for (int i = 0; i < 4; ++i)
      std::printf("D%d=%u ", i, quint8(words[2 * i]) | quint8(words[2 * i + 1]) << 8);
    std::printf("M0-M15=%s%s\n", bits.replace('\0', '0').replace('\1', '1').constData(),
                answering ? "" : " (old values: the controller does not answer)");
    std::fflush(stdout);
    ++shown;
  }
  stop = true;
  comm->wait();
  driver.SetComInfo(nullptr);
  if (lost) std::fprintf(stderr, "the line to the controller could not be opened or was lost\n");
  return lost ? 1 : 0;
}
