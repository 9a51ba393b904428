// A reply as it is taken off a real line: what came so far, judged against the request that went
// out. A two-wire adapter sends the request back before the reply; a line may carry a few bytes
// of noise before it; a reply may come in pieces. Every reply starts with ACK (0x06), which no
// request, echo or data character contains, so the reply's first byte tells where it starts.
// The driver stays strict: what is handed to it is the reply as the controller sent it, or what
// came, as it came, when no reply could be told apart.
#ifndef VANTREL_HOST_REPLY_ASSEMBLY_H
#define VANTREL_HOST_REPLY_ASSEMBLY_H

#include <QtCore/QByteArray>

namespace vantrel::host {

// A reply's first byte.
inline constexpr char kReplyStart = 0x06;
// Bytes before a reply skipped as noise at most; past that the line is not noisy but wrong.
inline constexpr int kNoiseLimit = 64;

struct ReplyAssembly {
  enum class State {
    Complete,     // the reply is whole: its bytes are reply
    KeepReading,  // more is owed: read on (for a reply of unknown length, until the line is quiet)
    GiveUp,       // too much before any reply: reply is what came, as it came
  };
  State state = State::KeepReading;
  bool started = false;  // the reply's first byte has come
  qsizetype start = 0;   // where the reply (or what is handed over) starts in what came
  qsizetype length = 0;  // its bytes so far, at most expected
  qsizetype noise = 0;   // bytes skipped before the reply that were not the echo
  qsizetype echo = 0;    // bytes of the request's echo skipped
};

// came: everything read so far for this exchange. request: what went out. expected: the reply's
// length, or -1 when unknown. echo: the line echoes every request (else an echo is recognised
// only at the very start of what came).
ReplyAssembly AssembleReply(const QByteArray &came, const QByteArray &request, int expected,
                            bool echo);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_REPLY_ASSEMBLY_H
