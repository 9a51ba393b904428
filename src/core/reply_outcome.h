// How an exchange ended, judged from the outstanding frame and the reply.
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

// The ResultCode base of a failed outcome (kResultBadReply, kResultNoReply or
// kResultWrongLength).
int ResultBase(Outcome outcome);

}  // namespace vantrel

#endif  // VANTREL_CORE_REPLY_OUTCOME_H
