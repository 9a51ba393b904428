// What one end of a site channel takes from the other, message by message: at the supervisor
// the worker's messages only, Hello first and once, of version 1 and of the unit id and line
// name the supervisor gave that worker; at a worker the supervisor's messages only. The first
// message out of place ends the channel, and every later one is refused with the same reason.
//
//   ChannelCheck check = ChannelCheck::AtSupervisor(unit, name);
//   while (auto message = reader.Next())
//     if (std::string why = check.See(*message); !why.empty()) end the channel, saying why;
#ifndef VANTREL_GATEWAY_SITE_CHANNEL_CHECK_H
#define VANTREL_GATEWAY_SITE_CHANNEL_CHECK_H

#include <cstdint>
#include <string>

#include "gateway/site/site_message.h"

namespace vantrel::gateway::site {

class ChannelCheck {
 public:
  // The supervisor's end of the channel of the worker it started for this line.
  static ChannelCheck AtSupervisor(std::uint8_t unit, std::string line);
  // A worker's end.
  static ChannelCheck AtWorker();

  // Empty when the message may come now; else why the channel is over: "a Sample before
  // Hello", "a second Hello", "Hello of version 2, not 1", "a Request, which the supervisor
  // sends".
  std::string See(const Message &message);

 private:
  ChannelCheck(bool supervisor, std::uint8_t unit, std::string line);

  bool supervisor_;
  std::uint8_t unit_;
  std::string line_;
  bool greeted_ = false;
  std::string broken_;
};

}  // namespace vantrel::gateway::site

#endif  // VANTREL_GATEWAY_SITE_CHANNEL_CHECK_H
