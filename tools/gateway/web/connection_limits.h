// What the console's server allows its clients: the deadlines of a request, as a whole and
// not per read, and the connections one client address, and all of them, may hold. The
// defaults are the console's (docs/vantrel-gateway.md, "Slow clients"); tests shorten them.
#ifndef VANTREL_GATEWAY_CONNECTION_LIMITS_H
#define VANTREL_GATEWAY_CONNECTION_LIMITS_H

#include <chrono>
#include <cstddef>

namespace vantrel::gateway {

struct ConnectionLimits {
  // A request's first byte, on a new connection or one kept alive, within this.
  std::chrono::milliseconds idle{5000};
  // Its head whole, and on HTTPS the handshake before it, within this of the wait's start.
  std::chrono::milliseconds head{10000};
  // Its body whole within this of the head's end.
  std::chrono::milliseconds body{20000};
  // An answer's write waits this long at most for the client to take some of it.
  std::chrono::milliseconds stall{5000};
  int perAddress = 16;              // connections open from one client address
  int most = 512;                   // from all of them
  std::size_t maxBody = 64 * 1024;  // longer ones are refused (413)
  int requests = 100;               // on one connection, then it is closed
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_CONNECTION_LIMITS_H
