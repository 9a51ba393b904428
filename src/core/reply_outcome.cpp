/*
 * Sorts a reply into one Outcome, by length before content, and maps the failed outcomes to their
 * result bases.
 */
#include "core/reply_outcome.h"

#include "protocol/frame.h"

namespace vantrel {

Outcome JudgeReply(const ComFrame &frame, const QByteArray &reply) {
  const int n = reply.size();
  if (n == 0 && frame.replyLen != 0) return Outcome::NoReply;
  // An empty reply must be sorted out before this, or it would count as WrongLength.
  if (n != frame.replyLen && frame.replyLen != -1) return Outcome::WrongLength;
  switch (CheckReplyFrame(reply, n, frame.var.op)) {
    case kReplyReadData:
      return Outcome::ReadData;
    case kReplyWriteAck:
      return Outcome::WriteAck;
    default:
      return Outcome::BadReply;
  }
}

int ResultBase(Outcome outcome) {
  if (outcome == Outcome::NoReply) return kResultNoReply;
  if (outcome == Outcome::WrongLength) return kResultWrongLength;
  return kResultBadReply;
}

}  // namespace vantrel
