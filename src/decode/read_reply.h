// Decoding the data characters of a good read reply into the register image.
#ifndef VANTREL_DECODE_READ_REPLY_H
#define VANTREL_DECODE_READ_REPLY_H

#include <QtCore/QByteArray>

#include "image/local_register.h"
#include "vantrel.h"

namespace vantrel {

// The digit value of a data character: every code has one, so decoding never stops. The code,
// read as a signed byte, gives: below '0' (negative ones too) 0; '0' to '?' their low four bits
// ('0'..'9' are 0..9, ':'..'?' 10..15); '@' 0; 'A' upward (code - 0x37) mod 16, so 'A'..'F' and
// 'a'..'f' are 10..15 and the letters after them count on, wrapping at 16 ('G' is 0).
constexpr int DigitValue(char c) {
  const int code = static_cast<signed char>(c);
  if (code < 0x30 || code == 0x40) return 0;
  if (code <= 0x3F) return code & 0x0F;
  return (code - 0x37) & 0x0F;
}

// Stores the data of reply, the answer to frame, into image: the fixed areas, or the areas of
// frame.var.station when multiStation. Word areas (and the bit areas, read as words) take
// dataLen / 4 words from word addr; T and C take dataLen / 2 contact bytes from byte addr / 8.
// A group whose characters lie past the reply's end keeps its old value; elements past the
// area's end are dropped. An area outside the ten, or a block without elements, touches
// nothing (and creates no station). The caller holds the image lock.
void DecodeReadReply(const QByteArray &reply, const ComFrame &frame, LocalRegister &image,
                     bool multiStation);

}  // namespace vantrel

#endif  // VANTREL_DECODE_READ_REPLY_H
