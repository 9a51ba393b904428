// How a scan came by a variable's values: read well in this scan, or why not. A value that
// was not read well in this scan is never shown as data.
#ifndef VANTREL_HOST_READ_STATUS_H
#define VANTREL_HOST_READ_STATUS_H

#include <cstdint>

namespace vantrel::host {

enum class ReadStatus : std::uint8_t {
  Good,              // the blocks covering it were read well in this scan
  NoReply,           // a block's read was abandoned: no reply
  BadReply,          // ... a reply that was not valid (framing, block check)
  WrongLength,       // ... a reply of the wrong length
  NotRead,           // no block covering it was read in this scan (the run stopped)
  LineNotAnswering,  // not read: the line does not answer (a request went without any reply)
  LineLost,          // not read: the link broke
};

// The reason as the output names it: "no reply", "bad reply", "wrong length", "not read",
// "line not answering", "line lost"; empty for Good.
constexpr const char *ReadStatusText(ReadStatus status) {
  switch (status) {
    case ReadStatus::Good:
      return "";
    case ReadStatus::NoReply:
      return "no reply";
    case ReadStatus::BadReply:
      return "bad reply";
    case ReadStatus::WrongLength:
      return "wrong length";
    case ReadStatus::NotRead:
      return "not read";
    case ReadStatus::LineNotAnswering:
      return "line not answering";
    case ReadStatus::LineLost:
      return "line lost";
  }
  return "";
}

}  // namespace vantrel::host

#endif  // VANTREL_HOST_READ_STATUS_H
