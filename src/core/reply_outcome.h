// How an exchange ended, judged from the outstanding frame and the reply, and the ResultCode
// that DataCom returns for it.
#ifndef VANTREL_CORE_REPLY_OUTCOME_H
#define VANTREL_CORE_REPLY_OUTCOME_H

#include <QtCore/QByteArray>

#include "vantrel.h"

namespace vantrel {

enum class Outcome {
  ReadData,     // a good reply to a read: decode its data
  WriteAck,     // a good acknowledgement of a write
  BadReply,     // a reply of the right length that is not a valid frame for the request
  NoReply,      // nothing came, although a reply was expected
  WrongLength,  // a reply whose length is not the expected one
};

Outcome JudgeReply(const ComFrame &frame, const QByteArray &reply);

// DataCom's results: 1 good, 0 failed but to be sent again, and on abandonment the outcome's
// base plus the request's kind when the kind lies in 0..11 (so 46 is a kind 5 request that
// never got an answer).
inline constexpr int kResultGood = 1;
inline constexpr int kResultRetry = 0;
inline constexpr int kResultNoRequest = -1;
inline constexpr int kResultBadReplyBase = 11;
inline constexpr int kResultNoReplyBase = 41;
inline constexpr int kResultWrongLengthBase = 71;

int AbandonedResult(Outcome outcome, int kind);

}  // namespace vantrel

#endif  // VANTREL_CORE_REPLY_OUTCOME_H
