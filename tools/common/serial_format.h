// The character format and rate of a serial line, as both programs take them from their
// options (--baud, --parity, --data-bits, --stop-bits), what they mean for the time bytes take
// on the line, and how they are set on a QSerialPort.
//
//   common::SerialFormat line;                  // 9600 8N1
//   line.parity = *common::ParseParity(u"even");
//   line.TransmissionMs(9);                     // 11 bits x 9 / 9600 s: 11 ms, rounded up
//   if (const auto error = common::ApplyTo(line, port)) ...
#ifndef VANTREL_TOOLS_COMMON_SERIAL_FORMAT_H
#define VANTREL_TOOLS_COMMON_SERIAL_FORMAT_H

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <array>
#include <chrono>
#include <optional>

class QSerialPort;

namespace vantrel::common {

enum class Parity { None, Even, Odd };

// "none", "even" or "odd"; nothing otherwise.
std::optional<Parity> ParseParity(QStringView text);

struct SerialFormat {
  int baud = 9600;  // bits per second
  Parity parity = Parity::None;
  int dataBits = 8;  // 7 or 8
  int stopBits = 1;  // 1 or 2

  // Start bit, data bits, parity bit, stop bits.
  int BitsPerCharacter() const {
    return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits;
  }
  // How long bytes take on the line, rounded up to the microsecond; zero for no bytes or a rate
  // that is not positive.
  std::chrono::microseconds TransmissionTime(long long bytes) const;
  // The same in whole milliseconds, rounded up (at most INT_MAX).
  int TransmissionMs(long long bytes) const;
};

// The rates vantrel-poll offers for a serial line.
inline constexpr std::array<int, 9> kStandardBauds = {1200,  2400,  4800,   9600,  19200,
                                                      38400, 57600, 115200, 230400};
bool IsStandardBaud(int baud);

// Sets rate, format and no flow control on an open port, one setting at a time. When the port
// refuses one, the whole message, naming the setting, the device and the reason: "cannot set
// parity even on /dev/pts/3: Invalid argument"; nothing when every setting is taken.
std::optional<QString> ApplyTo(const SerialFormat &line, QSerialPort &port);

}  // namespace vantrel::common

#endif  // VANTREL_TOOLS_COMMON_SERIAL_FORMAT_H
