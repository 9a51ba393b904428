// A message to its frame: the length, the type, the body (docs/site-protocol.md), appended to a
// buffer the caller keeps and reuses. Pure: nothing but out changes.
//
//   std::string out, why;
//   if (!AppendFrame(site::Sample{3, "Temp", payload}, out, why)) say why; else send out.
#ifndef VANTREL_GATEWAY_SITE_FRAME_ENCODER_H
#define VANTREL_GATEWAY_SITE_FRAME_ENCODER_H

#include <string>

#include "gateway/site/site_message.h"

namespace vantrel::gateway::site {

// Appends message's frame to out. A message the other end would refuse (a broken rule, a text
// past 65535 bytes, more than 65535 blocks or values, a frame past 4 MiB) is not appended:
// false, with why as the decoder would say it.
bool AppendFrame(const Message &message, std::string &out, std::string &why);

}  // namespace vantrel::gateway::site

#endif  // VANTREL_GATEWAY_SITE_FRAME_ENCODER_H
