#include "host/reply_reason.h"

#include "protocol/constants.h"
#include "protocol/frame.h"

namespace vantrel::host {

namespace {

// ACK first and EOT last, with room for the byte after ACK and the block check between them.
bool Framed(const QByteArray &reply) {
  const int n = reply.size();
  return n >= kReplyOverhead && reply[0] == kAck && reply[n - 1] == kEot;
}

// The controller sends upper-case digits only, as the block check's exact comparison assumes.
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// A read reply's data lies between the byte after ACK and the block check.
bool DataIsHex(const QByteArray &reply) {
  const int end = reply.size() - 3;  // the block check and EOT
  for (int i = kReplyDataPos; i < end; ++i) {
    if (!IsHexDigit(reply[i])) return false;
  }
  return true;
}

}  // namespace

QString ReplyReason(const ComFrame &frame, const QByteArray &reply) {
  switch (JudgeReply(frame, reply)) {
    case ReplyOutcome::NoReply:
      return QStringLiteral("no reply");
    case ReplyOutcome::WrongLength:
      return QStringLiteral("length %1, expected %2").arg(reply.size()).arg(frame.replyLen);
    case ReplyOutcome::BadReply:
      // The driver says only that the frame is bad. A framed reply that still passes as an
      // answer to a read has a matching block check: it failed for its operation alone.
      if (!Framed(reply) ||
          CheckReplyFrame(reply, reply.size(), kOpRead) != ReplyOutcome::BadReply) {
        return QStringLiteral("framing");
      }
      return QStringLiteral("bad check");
    case ReplyOutcome::ReadData:
      return DataIsHex(reply) ? QString() : QStringLiteral("bad data");
    case ReplyOutcome::WriteAck:
      break;
  }
  return QString();
}

ComFrame ReplyForm(const ComFrame &frame) {
  ComFrame form;
  form.replyLen = frame.replyLen;
  form.dataPos = frame.dataPos;
  form.dataLen = frame.dataLen;
  form.var.op = frame.var.op;
  return form;
}

}  // namespace vantrel::host
