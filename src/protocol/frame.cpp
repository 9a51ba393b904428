#include "protocol/frame.h"

#include <algorithm>

#include "protocol/constants.h"
#include "protocol/hex.h"
#include "vantrel.h"

namespace vantrel {

std::array<char, 2> ComputeBcc(const QByteArray &bytes, int first, int last) {
  const int from = std::max(first, 0);
  const int to = std::min(last, bytes.size() - 1);
  unsigned sum = 0;
  for (int i = from; i <= to; ++i) sum += static_cast<unsigned char>(bytes[i]);
  const unsigned low = sum & 0xFFu;
  return {HexDigit(low >> 4), HexDigit(low)};
}

int CheckReplyFrame(const QByteArray &reply, int length, int op) {
  if (length < kReplyOverhead || length > reply.size()) return kReplyInvalid;
  if (reply[0] != kAck || reply[length - 1] != kEot) return kReplyInvalid;
  // The BCC covers everything between ACK and the BCC itself; the comparison is exact, so
  // lower-case hex digits fail.
  const std::array<char, 2> bcc = ComputeBcc(reply, 1, length - 4);
  if (reply[length - 3] != bcc[0] || reply[length - 2] != bcc[1]) return kReplyInvalid;
  if (op == kOpRead) return kReplyReadData;
  if (op == kOpWrite) return kReplyWriteAck;
  return kReplyInvalid;
}

}  // namespace vantrel
