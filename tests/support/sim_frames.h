// Literal frames of the controller's protocol for the simulator's tests, written out byte by
// byte so that they pin the wire format independently of the code that builds frames.
#ifndef VANTREL_TESTS_SIM_FRAMES_H
#define VANTREL_TESTS_SIM_FRAMES_H

#include <QtCore/QByteArray>

namespace vantrel::testing_support {

// Bytes from hex text: "02 72 4D".
inline QByteArray Hex(const char *text) {
  return QByteArray::fromHex(QByteArray(text));
}

// Read D word 0, one word; its reply with D0 = 0x1234; write 0x0001, 0x7FFF to D10 and D11.
inline const QByteArray kReadD0 = Hex("02 72 4D 30 30 30 30 30 30 30 32 34 31 03");
inline const QByteArray kReadD0Reply = Hex("06 30 33 34 31 32 46 41 04");
inline const QByteArray kWriteD10 =
    Hex("02 77 4D 31 34 30 30 30 30 30 34 30 31 30 30 46 46 37 46 31 37 03");

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_SIM_FRAMES_H
