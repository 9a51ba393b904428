/*
 * Computes the block check and judges replies with it. JudgeReply settles missing replies and
 * wrong lengths, then leaves the content to CheckReplyFrame; ResultBase turns a failure into its
 * result code.
 */
#include "protocol/frame.h"

#include <algorithm>

#include "protocol/constants.h"
#include "protocol/hex.h"

namespace vantrel {

std::array<char, 2> ComputeBcc(const QByteArray &bytes, int first, int last) {
  const int from = std::max(first, 0);
  const int to = std::min(last, bytes.size() - 1);
  unsigned sum = 0;
  for (int i = from; i <= to; ++i) sum += static_cast<unsigned char>(bytes[i]);
  // A sum of 0x1A5 leaves 0xA5, giving 'A' and '5'.
  const unsigned low = sum & 0xFFu;
  return {HexDigit(low >> 4), HexDigit(low)};
}

ReplyOutcome CheckReplyFrame(const QByteArray &reply, int length, int op) {
  // Must precede the indexing below, which needs at least 5 bytes within the array.
  if (length < kReplyOverhead || length > reply.size()) return ReplyOutcome::BadReply;
  if (reply[0] != kAck || reply[length - 1] != kEot) return ReplyOutcome::BadReply;
  // The BCC covers everything between ACK and the BCC itself; the comparison is exact, so
  // lower-case hex digits fail.
  const std::array<char, 2> bcc = ComputeBcc(reply, 1, length - 4);
  // In a 5-byte acknowledgement the BCC is at 2 and 3 and covers byte 1 alone.
  if (reply[length - 3] != bcc[0] || reply[length - 2] != bcc[1]) return ReplyOutcome::BadReply;
  if (op == kOpRead) return ReplyOutcome::ReadData;
  if (op == kOpWrite) return ReplyOutcome::WriteAck;
  return ReplyOutcome::BadReply;
}

ReplyOutcome JudgeReply(const ComFrame &frame, const QByteArray &reply) {
  const int n = reply.size();
  // With replyLen 0 an empty reply passes both tests here and ends as BadReply; with -1 it is
  // NoReply.
  if (n == 0 && frame.replyLen != 0) return ReplyOutcome::NoReply;
  if (n != frame.replyLen && frame.replyLen != -1) return ReplyOutcome::WrongLength;
  return CheckReplyFrame(reply, n, frame.var.op);
}

int ResultBase(ReplyOutcome outcome) {
  if (outcome == ReplyOutcome::NoReply) return kResultNoReply;
  if (outcome == ReplyOutcome::WrongLength) return kResultWrongLength;
  return kResultBadReply;
}

}  // namespace vantrel
