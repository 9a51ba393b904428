// Where a request ends in the bytes a client has sent, judged before the request is parsed, so
// that the console's server gives a request to a thread only once it has all of it: its head up
// to the blank line, and the body its one Content-Length gives. A head without a length has no
// body; a head whose length is missing a number, given twice, or beyond the bound ends at its
// blank line, and the parser refuses it. And whether an answer's head closes its connection.
//
//   const RequestFrame frame = FrameRequest(bytes, 64 * 1024);
//   if (frame.head == 0) ... more of the head to come
//   else if (bytes.size() >= frame.whole) ... the request is all there
#ifndef VANTREL_GATEWAY_REQUEST_FRAME_H
#define VANTREL_GATEWAY_REQUEST_FRAME_H

#include <cstddef>
#include <string_view>

namespace vantrel::gateway {

struct RequestFrame {
  std::size_t head = 0;   // the head's bytes with its blank line; 0: not all there yet
  std::size_t whole = 0;  // head and body
  // False when where the body ends is not known (a length refused, or Transfer-Encoding): the
  // connection carries no request after this one.
  bool bounded = true;
};

// bytes: from the request's first byte. maxBody: the longest body waited for.
RequestFrame FrameRequest(std::string_view bytes, std::size_t maxBody);

// head: an answer's status line and headers. True when it says "Connection: close".
bool ClosesConnection(std::string_view head);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_REQUEST_FRAME_H
