// The controller's side of the frame protocol: request bytes in, replies out, memory changed as
// the requests say. A request that is not a well-formed frame gets no reply, as from a real
// controller on a noisy line, and is counted.
//
// The request parser is the simulator's own, an independent model of the controller on the
// wire; only the frame characters, the block check and the area table are shared with the
// driver (vantrel_shared), which is safe because the literal frames in the tests pin them.
#ifndef VANTREL_SIM_CONTROLLER_H
#define VANTREL_SIM_CONTROLLER_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <vector>

#include "protocol/constants.h"
#include "protocol/frame.h"
#include "protocol/hex.h"
#include "sim/model/memory.h"

namespace vantrel::sim {

// One request and what the controller made of it.
struct Handled {
  QByteArray request;
  QByteArray reply;  // empty: no reply
  QString meaning;   // "r D100 x10", "w TV3 x2", "o M bit 202", or why there is no reply; empty
                     // from a controller that does not describe
  bool malformed = false;
};

struct Counters {
  long requests = 0;   // frames received, well-formed or not
  long replies = 0;    // replies sent
  long malformed = 0;  // frames that got no reply for being malformed
  long faults = 0;     // faults injected (counted by the server)
  // The line's faults, counted by the server as they go out.
  long split = 0;       // replies sent in pieces
  long noiseBytes = 0;  // bytes of noise sent before replies
  long echoed = 0;      // requests sent back
  long late = 0;        // replies sent after a hold
};

class Controller {
 public:
  // describe: give each request its meaning (for traces); without, the meanings stay empty and
  // cost nothing.
  explicit Controller(Memory &memory, bool describe = true)
      : memory_(memory), describe_(describe) {}

  // Takes bytes as they arrive from the line and returns the frames they complete (valid until
  // the next call). A frame runs from STX to ETX; bytes outside a frame are ignored, and a
  // frame cut short by a new STX is malformed.
  const std::vector<Handled> &Receive(const QByteArray &bytes);

  // Forgets the frame being received, as when the client that sent it went away.
  void ForgetPending() { pending_.clear(); }

  // Answers one whole frame, STX to ETX.
  Handled Handle(const QByteArray &frame);

  Counters &counters() { return counters_; }
  const Counters &counters() const { return counters_; }

 private:
  Handled Malformed(const QByteArray &frame, const QString &why);

  Memory &memory_;
  bool describe_;
  QByteArray pending_;            // the frame being received, from its STX
  std::vector<Handled> handled_;  // what Receive returns, its room kept from call to call
  Counters counters_;
};

// A reply to a read of data bytes, or to a write when data is empty: ACK, '0', the data as hex
// characters, the block check, EOT.
QByteArray ReplyFrame(const QByteArray &data);
// The same for count bytes, byte i being byte(i), as read from the memory: written in place, as
// a read reply is the bulk of what the simulator sends.
template <typename ByteAt>
QByteArray ReplyFrame(int count, ByteAt &&byte) {
  QByteArray reply(kReplyOverhead + 2 * count, Qt::Uninitialized);
  char *out = reply.data();
  *out++ = kAck;
  *out++ = '0';
  for (int i = 0; i < count; ++i) {
    const std::uint8_t value = byte(i);
    *out++ = HexDigit(value >> 4);
    *out++ = HexDigit(value);
  }
  const std::array<char, 2> bcc = ComputeBcc(reply, 1, reply.size() - 4);
  *out++ = bcc[0];
  *out++ = bcc[1];
  *out = kEot;
  return reply;
}

// What a reply means, for traces: "ack", "data 3412 (2 bytes)".
QString DescribeReply(const QByteArray &reply);

}  // namespace vantrel::sim

#endif  // VANTREL_SIM_CONTROLLER_H
