// The block check and the validation of replies.
#ifndef VANTREL_PROTOCOL_FRAME_H
#define VANTREL_PROTOCOL_FRAME_H

#include <QtCore/QByteArray>

#include <array>

namespace vantrel {

// The two BCC characters over bytes first .. last of bytes: the low 8 bits of their unsigned
// sum, as two hex characters, high nibble first. The range is clipped to the array.
std::array<char, 2> ComputeBcc(const QByteArray &bytes, int first, int last);

// Results of CheckReplyFrame.
enum ReplyCheck : int {
  kReplyInvalid = 0,
  kReplyReadData = 1,  // a valid reply to a read: its data characters are to be decoded
  kReplyWriteAck = 2,  // a valid acknowledgement of a write
};

// Judges the first length bytes of reply as the answer to a request whose operation is op (0
// read, 1 write): framing, then the block check, then the operation. Every defect, including
// a length beyond the array, gives kReplyInvalid.
int CheckReplyFrame(const QByteArray &reply, int length, int op);

}  // namespace vantrel

#endif  // VANTREL_PROTOCOL_FRAME_H
