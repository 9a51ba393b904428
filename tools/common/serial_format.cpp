#include "common/serial_format.h"

#include <QtSerialPort/QSerialPort>

#include <algorithm>
#include <climits>

namespace vantrel::common {

std::optional<Parity> ParseParity(QStringView text) {
  if (text == u"none") return Parity::None;
  if (text == u"even") return Parity::Even;
  if (text == u"odd") return Parity::Odd;
  return std::nullopt;
}

namespace {

// bytes x bits per character x unit / baud, rounded up; 0 when there is nothing to time.
long long CeilTime(const SerialFormat &line, long long bytes, long long unit) {
  if (line.baud <= 0 || bytes <= 0) return 0;
  // Bytes beyond 4 GiB are no reply; the clamps keep the product in range.
  const long long bits =
      std::min<long long>(bytes, 1LL << 32) * std::clamp(line.BitsPerCharacter(), 0, 64) * unit;
  return (bits + line.baud - 1) / line.baud;
}

// The device as it was named: the port keeps a name under /dev without its "/dev/".
QString DeviceOf(const QSerialPort &port) {
  const QString name = port.portName();
  return name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1String("./")) ||
                 name.startsWith(QLatin1String("../"))
             ? name
             : QStringLiteral("/dev/") + name;
}

}  // namespace

std::chrono::microseconds SerialFormat::TransmissionTime(long long bytes) const {
  return std::chrono::microseconds(CeilTime(*this, bytes, 1000000));
}

int SerialFormat::TransmissionMs(long long bytes) const {
  return static_cast<int>(std::min<long long>(CeilTime(*this, bytes, 1000), INT_MAX));
}

bool IsStandardBaud(int baud) {
  return std::find(kStandardBauds.begin(), kStandardBauds.end(), baud) != kStandardBauds.end();
}

std::optional<QString> ApplyTo(const SerialFormat &line, QSerialPort &port) {
  const QSerialPort::Parity parity = line.parity == Parity::Even  ? QSerialPort::EvenParity
                                     : line.parity == Parity::Odd ? QSerialPort::OddParity
                                                                  : QSerialPort::NoParity;
  const char *parityName = line.parity == Parity::Even  ? "even"
                           : line.parity == Parity::Odd ? "odd"
                                                        : "none";
  // Each setting on its own, so that the one refused can be named; an error left from an
  // earlier call is no reason for this one.
  const auto refused = [&port](bool done) {
    if (!done) return true;
    port.clearError();
    return false;
  };
  QString setting;
  port.clearError();
  if (refused(port.setBaudRate(line.baud))) {
    setting = QStringLiteral("baud %1").arg(line.baud);
  } else if (refused(
                 port.setDataBits(line.dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8))) {
    setting = QStringLiteral("data bits %1").arg(line.dataBits == 7 ? 7 : 8);
  } else if (refused(port.setParity(parity))) {
    setting = QStringLiteral("parity ") + QLatin1String(parityName);
  } else if (refused(port.setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop
                                                         : QSerialPort::OneStop))) {
    setting = QStringLiteral("stop bits %1").arg(line.stopBits == 2 ? 2 : 1);
  } else if (refused(port.setFlowControl(QSerialPort::NoFlowControl))) {
    setting = QStringLiteral("flow control none");
  } else {
    return std::nullopt;
  }
  // A port that reads its settings back and finds them not taken fails with no error of its
  // own: a pseudo-terminal keeps eight data bits whatever it is told.
  const QString reason = port.error() == QSerialPort::NoError
                             ? QStringLiteral("the device does not take it")
                             : port.errorString();
  return QStringLiteral("cannot set %1 on %2: %3").arg(setting, DeviceOf(port), reason);
}

}  // namespace vantrel::common
