// The rules of docs/site-protocol.md's "Messages" that a message's fields themselves keep or
// break, beyond what its frame's layout says: the values a field may take, texts that are
// UTF-8 without NUL, image blocks that do not overlap, a Request laid out as the gateway's
// server parses its function. The decoder holds what it read to them, and the encoder what it
// is given, so that one end never sends what the other refuses.
#ifndef VANTREL_GATEWAY_SITE_MESSAGE_RULES_H
#define VANTREL_GATEWAY_SITE_MESSAGE_RULES_H

#include <string>

#include "gateway/site/site_message.h"

namespace vantrel::gateway::site {

// Empty when the message keeps every rule; else the first it breaks: "a bit value of 2",
// "overlapping image blocks of table 2 at address 12", "invalid UTF-8 in a tag name".
std::string BrokenRule(const Message &message);

}  // namespace vantrel::gateway::site

#endif  // VANTREL_GATEWAY_SITE_MESSAGE_RULES_H
