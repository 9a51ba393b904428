// Why a reply does not answer its request, in the words of a trace line: the driver's own
// judgement of the reply (JudgeReply), with the detail of which check failed.
#ifndef VANTREL_HOST_REPLY_REASON_H
#define VANTREL_HOST_REPLY_REASON_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include "vantrel.h"

namespace vantrel::host {

// The reason, or empty for a good reply:
//   "no reply"                nothing came
//   "length 9, expected 133"  a length other than the frame's replyLen
//   "framing"                 no ACK first, no EOT last, too short for a frame, or not the
//                             reply form for the request's operation
//   "bad check"               a well-framed reply whose block check does not match
//   "bad data"                a read reply the driver takes (its block check matches) with a
//                             data character that is not an upper-case hex digit: the driver
//                             decodes every character into some digit, so the values it stores
//                             from such a reply are not what the controller holds
// The first four are the replies the driver refuses; "bad data" comes with DataCom's 1.
QString ReplyReason(const ComFrame &frame, const QByteArray &reply);

// What of a frame its reply is judged by: the expected length, where the data lies and the
// operation, and nothing else. The driver's frame is the driver's only until DataCom; this copy
// shares none of its storage, so that it can be judged later (on the output's thread) without
// making the driver copy its buffers, and taking it allocates nothing.
ComFrame ReplyForm(const ComFrame &frame);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_REPLY_REASON_H
