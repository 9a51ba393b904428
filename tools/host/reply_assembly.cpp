#include "host/reply_assembly.h"

#include <algorithm>
#include <cstring>

namespace vantrel::host {

namespace {

// How much of the request's echo starts at at: all of it, a part that what came ends in (the
// rest of the echo may be on its way), or 0 when these bytes are no echo.
int EchoAt(const QByteArray &came, int at, const QByteArray &request) {
  if (request.isEmpty()) return 0;
  const int there = std::min(came.size() - at, request.size());
  if (there <= 0 || std::memcmp(came.constData() + at, request.constData(), there) != 0) return 0;
  return there;
}

}  // namespace

ReplyAssembly AssembleReply(const QByteArray &came, const QByteArray &request, int expected,
                            bool echo) {
  using State = ReplyAssembly::State;
  ReplyAssembly a;
  // The clean reply: nothing to skip.
  if (!came.isEmpty() && came.front() == kReplyStart) {
    a.started = true;
    a.length = expected >= 0 ? std::min<int>(came.size(), expected) : came.size();
    a.state = expected >= 0 && a.length == expected ? State::Complete : State::KeepReading;
    return a;
  }
  int at = 0;
  bool echoSeen = false;
  while (at < came.size()) {
    if (came[at] == kReplyStart) {
      a.started = true;
      break;
    }
    // The echo comes first on a two-wire line; with --echo it is looked for after noise too.
    if (!echoSeen && (at == 0 || echo)) {
      const int part = EchoAt(came, at, request);
      if (part > 0) {
        at += part;
        a.echo = part;
        // Only the whole echo is skipped for good: a part is waited on.
        echoSeen = part == request.size();
        if (!echoSeen) return a;
        continue;
      }
    }
    ++a.noise;
    ++at;
    if (a.noise > kNoiseLimit) {
      // Not a noisy line: what came is handed over for the driver to refuse.
      a.state = State::GiveUp;
      a.noise = 0;
      a.echo = 0;
      a.length = came.size();
      return a;
    }
  }
  a.start = at;
  if (!a.started) return a;
  const int there = came.size() - at;
  a.length = expected >= 0 ? std::min<int>(there, expected) : there;
  if (expected >= 0 && a.length == expected) a.state = State::Complete;
  return a;
}

}  // namespace vantrel::host
