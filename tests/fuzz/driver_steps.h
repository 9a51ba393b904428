// A polling step through the driver's entry points, as the driver targets take it: the frame
// handed out is checked against what the header promises, and inDriver tells the callback that
// it runs inside ComCommunication or DataCom, where it must.
#ifndef VANTREL_FUZZ_DRIVER_STEPS_H
#define VANTREL_FUZZ_DRIVER_STEPS_H

#include <cstdint>

#include "fuzz_input.h"
#include "vantrel.h"

namespace vantrel::fuzz {

inline ComFrame *NextFrame(bool &inDriver) {
  inDriver = true;
  ComFrame *frame = ComCommunication();
  inDriver = false;
  if (frame != nullptr) {
    FUZZ_REQUIRE(frame->requestLen == frame->request.size());
    FUZZ_REQUIRE(frame->replyLen >= -1);
    if (frame->replyLen != -1) {
      FUZZ_REQUIRE(frame->dataPos >= 0 && frame->dataLen >= 0);
      FUZZ_REQUIRE(std::int64_t{frame->dataPos} + frame->dataLen <= frame->replyLen);
    }
  }
  return frame;
}

inline int JudgeReply(QByteArray reply, bool &inDriver) {
  inDriver = true;
  const int result = DataCom(&reply);
  inDriver = false;
  return result;
}

// Gives up whatever the last input left queued or outstanding, each at its first failure (the
// record set by the caller has maxRetries 0). Null alone does not mean empty: it also ends the
// queues' turns, and refused entries take turns too.
inline void DrainQueues(bool &inDriver) {
  const QByteArray nothing;
  for (int i = 0; i < 8192; ++i) {
    if (NextFrame(inDriver) != nullptr) {
      JudgeReply(nothing, inDriver);
    } else if (AddListWriteVar(nullptr) == 0 && AddListOnceReadVar(nullptr) == 0) {
      break;
    }
  }
}

}  // namespace vantrel::fuzz

#endif  // VANTREL_FUZZ_DRIVER_STEPS_H
