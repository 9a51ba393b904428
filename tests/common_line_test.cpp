// Line settings: bits per character, transmission times, parity names, and the settings as a
// serial port (a pseudo-terminal's slave) takes them.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtSerialPort/QSerialPort>

#include <array>
#include <chrono>
#include <climits>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "common/serial_format.h"

namespace vantrel::common {
namespace {

SerialFormat Line(int baud, Parity parity, int dataBits, int stopBits) {
  SerialFormat line;
  line.baud = baud;
  line.parity = parity;
  line.dataBits = dataBits;
  line.stopBits = stopBits;
  return line;
}

TEST(CommonLineSettings, DefaultIs9600EightNoneOne) {
  const SerialFormat line;
  EXPECT_EQ(line.baud, 9600);
  EXPECT_EQ(line.parity, Parity::None);
  EXPECT_EQ(line.dataBits, 8);
  EXPECT_EQ(line.stopBits, 1);
  EXPECT_EQ(line.BitsPerCharacter(), 10);
}

TEST(CommonLineSettings, BitsPerCharacter) {
  EXPECT_EQ(Line(9600, Parity::Even, 7, 1).BitsPerCharacter(), 10);
  EXPECT_EQ(Line(9600, Parity::Odd, 8, 2).BitsPerCharacter(), 12);
  EXPECT_EQ(Line(9600, Parity::None, 7, 2).BitsPerCharacter(), 10);
  EXPECT_EQ(Line(9600, Parity::Even, 7, 2).BitsPerCharacter(), 11);
}

TEST(CommonLineSettings, TransmissionTimeRoundsUp) {
  const SerialFormat line = Line(9600, Parity::None, 8, 1);
  // 9 bytes x 10 bits at 9600 bit/s: 9.375 ms.
  EXPECT_EQ(line.TransmissionTime(9), std::chrono::microseconds(9375));
  EXPECT_EQ(line.TransmissionMs(9), 10);
  // 96 bytes: exactly 100 ms.
  EXPECT_EQ(line.TransmissionMs(96), 100);
  EXPECT_EQ(line.TransmissionTime(96), std::chrono::milliseconds(100));
  // 1 byte at 19200 7E2: 11 bits, 572.9 us.
  EXPECT_EQ(Line(19200, Parity::Even, 7, 2).TransmissionTime(1), std::chrono::microseconds(573));
  EXPECT_EQ(Line(19200, Parity::Even, 7, 2).TransmissionMs(1), 1);
}

TEST(CommonLineSettings, NothingToTimeTakesNoTime) {
  EXPECT_EQ(Line(9600, Parity::None, 8, 1).TransmissionMs(0), 0);
  EXPECT_EQ(Line(9600, Parity::None, 8, 1).TransmissionMs(-5), 0);
  EXPECT_EQ(Line(0, Parity::None, 8, 1).TransmissionMs(100), 0);
  EXPECT_EQ(Line(0, Parity::None, 8, 1).TransmissionTime(100), std::chrono::microseconds(0));
}

TEST(CommonLineSettings, HugeTimesAreClamped) {
  EXPECT_EQ(Line(1, Parity::Even, 8, 2).TransmissionMs(1LL << 40), INT_MAX);
  EXPECT_GT(Line(1, Parity::Even, 8, 2).TransmissionTime(1LL << 40).count(), 0);
}

TEST(CommonLineSettings, ParityNames) {
  EXPECT_EQ(ParseParity(u"none"), Parity::None);
  EXPECT_EQ(ParseParity(u"even"), Parity::Even);
  EXPECT_EQ(ParseParity(u"odd"), Parity::Odd);
  for (const char16_t *bad : {u"", u"None", u"EVEN", u"e", u"mark", u"space", u" odd"}) {
    EXPECT_EQ(ParseParity(bad), std::nullopt) << QString::fromUtf16(bad).toStdString();
  }
}

TEST(CommonLineSettings, StandardBauds) {
  for (const int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400}) {
    EXPECT_TRUE(IsStandardBaud(baud)) << baud;
  }
  for (const int baud : {0, 300, 9601, 14400, 460800, -9600}) EXPECT_FALSE(IsStandardBaud(baud));
}

// A pseudo-terminal whose slave stands in for a serial port.
class CommonApplyToTest : public testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    std::array<char, 128> name{};
    ASSERT_EQ(::ptsname_r(master_, name.data(), name.size()), 0);
    slave_ = QString::fromLocal8Bit(name.data());
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
  }

  termios Settings(QSerialPort &port) {
    termios t{};
    EXPECT_EQ(::tcgetattr(static_cast<int>(port.handle()), &t), 0);
    return t;
  }

  int argc_ = 1;
  char name_[16] = "common_test";
  char *argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};  // QSerialPort's notifiers want one
  int master_ = -1;
  QString slave_;
};

TEST_F(CommonApplyToTest, EightNoneTwoAt19200) {
  QSerialPort port(slave_);
  ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
  EXPECT_EQ(ApplyTo(Line(19200, Parity::None, 8, 2), port), std::nullopt);
  const termios t = Settings(port);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(port.baudRate(), 19200);
  EXPECT_EQ(port.stopBits(), QSerialPort::TwoStop);
  EXPECT_EQ(port.flowControl(), QSerialPort::NoFlowControl);
}

TEST_F(CommonApplyToTest, EightNoneOneAt9600) {
  QSerialPort port(slave_);
  ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
  EXPECT_EQ(ApplyTo(Line(9600, Parity::None, 8, 1), port), std::nullopt);
  const termios t = Settings(port);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

// A pseudo-terminal keeps eight data bits and no parity whatever it is told, so the port
// refuses seven bits with parity: the reason comes back.
TEST_F(CommonApplyToTest, AFormatThePortRefusesGivesItsReason) {
  QSerialPort port(slave_);
  ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
  const std::optional<QString> error = ApplyTo(Line(9600, Parity::Even, 7, 1), port);
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->isEmpty());
}

// A refused setting is named with the device, so that the user knows which option to change.
// The pseudo-terminal keeps eight data bits and no parity: it takes neither seven bits nor even
// parity, and a port asked for both stops at the first.
TEST_F(CommonApplyToTest, ARefusedSettingIsNamedWithTheDevice) {
  struct Case {
    SerialFormat line;
    const char *said;  // up to the reason
  };
  for (const Case &c : {
           Case{Line(9600, Parity::Even, 8, 1), "cannot set parity even on "},
           Case{Line(9600, Parity::None, 7, 1), "cannot set data bits 7 on "},
           Case{Line(19200, Parity::Even, 7, 2), "cannot set data bits 7 on "},
       }) {
    QSerialPort port(slave_);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    const std::optional<QString> error = ApplyTo(c.line, port);
    ASSERT_TRUE(error.has_value()) << c.said;
    const QString start = QString::fromUtf8(c.said) + slave_ + QStringLiteral(": ");
    EXPECT_TRUE(error->startsWith(start)) << error->toStdString();
    EXPECT_GT(error->size(), start.size()) << "no reason: " << error->toStdString();
  }
}

}  // namespace
}  // namespace vantrel::common
