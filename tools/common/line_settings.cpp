/*
 * Reads a parity from text, works out how long bytes take on a serial line and sets up a
 * QSerialPort. Both transmission times come from one integer division, rounded up, that differs
 * only in its unit. The settings go to the port one after another, up to the first refusal.
 */
#include "common/line_settings.h"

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
long long CeilTime(const LineSettings &line, long long bytes, long long unit) {
  if (line.baud <= 0 || bytes <= 0) return 0;
  // Bytes beyond 4 GiB are no reply; the clamps keep the product in range.
  const long long bits =
      std::min<long long>(bytes, 1LL << 32) * std::clamp(line.BitsPerCharacter(), 0, 64) * unit;
  // Adding baud - 1 rounds up: 10 bytes of 11 bits at 9600 baud, in milliseconds, are 110000 /
  // 9600, so 12 and not 11.
  return (bits + line.baud - 1) / line.baud;
}

}  // namespace

std::chrono::microseconds LineSettings::TransmissionTime(long long bytes) const {
  return std::chrono::microseconds(CeilTime(*this, bytes, 1000000));
}

int LineSettings::TransmissionMs(long long bytes) const {
  // Capped before the cast, as very long transmissions at a low baud exceed an int of
  // milliseconds.
  return static_cast<int>(std::min<long long>(CeilTime(*this, bytes, 1000), INT_MAX));
}

bool IsStandardBaud(int baud) {
  return std::find(kStandardBauds.begin(), kStandardBauds.end(), baud) != kStandardBauds.end();
}

std::optional<QString> ApplyTo(const LineSettings &line, QSerialPort &port) {
  const QSerialPort::Parity parity = line.parity == Parity::Even  ? QSerialPort::EvenParity
                                     : line.parity == Parity::Odd ? QSerialPort::OddParity
                                                                  : QSerialPort::NoParity;
  // The || chain stops at the first setting refused, so errorString() speaks of that one.
  if (!port.setBaudRate(line.baud) ||
      !port.setDataBits(line.dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8) ||
      !port.setParity(parity) ||
      !port.setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) ||
      !port.setFlowControl(QSerialPort::NoFlowControl)) {
    return port.errorString();
  }
  return std::nullopt;
}

}  // namespace vantrel::common
