// The block check and the validation of replies.
#ifndef VANTREL_PROTOCOL_FRAME_H
#define VANTREL_PROTOCOL_FRAME_H

#include <QtCore/QByteArray>

#include <array>
#include <cstdint>

#include "vantrel.h"

namespace vantrel {

// The two BCC characters over bytes first .. last of bytes: the low 8 bits of their unsigned
// sum, as two hex characters, high nibble first. The range is clipped to the array.
std::array<char, 2> ComputeBcc(const QByteArray &bytes, int first, int last);

// How an exchange ended.
enum class ReplyOutcome : std::uint8_t {
  ReadData,     // a valid reply to a read: its data characters are to be decoded
  WriteAck,     // a valid acknowledgement of a write
  BadReply,     // not a valid frame for the request: framing, block check or operation
  NoReply,      // nothing came, although a reply was expected
  WrongLength,  // a reply whose length is not the expected one
};

// Judges the first length bytes of reply as the answer to a request whose operation is op
// (kOpRead, kOpWrite): framing, then the block check, then the operation. ReadData, WriteAck,
// or BadReply for every defect, including a length beyond the array.
ReplyOutcome CheckReplyFrame(const QByteArray &reply, int length, int op);

// Judges a whole reply against the request it answers: first its length against the frame's
// replyLen (-1 takes any length; an empty reply to a request expecting one is NoReply), then
// CheckReplyFrame.
ReplyOutcome JudgeReply(const ComFrame &frame, const QByteArray &reply);

// The ResultCode base of a failed outcome: kResultBadReply, kResultNoReply or
// kResultWrongLength.
int ResultBase(ReplyOutcome outcome);

}  // namespace vantrel

#endif  // VANTREL_PROTOCOL_FRAME_H
