// One frame's type and body to its message (docs/site-protocol.md), pure: a body read to its
// last byte exactly, every field inside it, then the message held to the rules of its fields.
// What it allocates is bounded by the body's size: a count is believed only as far as the
// bytes left can hold it.
#ifndef VANTREL_GATEWAY_SITE_MESSAGE_DECODER_H
#define VANTREL_GATEWAY_SITE_MESSAGE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "gateway/site/site_message.h"

namespace vantrel::gateway::site {

// frame: the length field's length bytes after it, the type byte first (length >= 1). The
// message, or nothing with why: "unknown message type 42", "a Sample cut short", "bytes left
// over in a Reply", or the rule broken.
std::optional<Message> DecodeFrame(const std::uint8_t *frame, std::size_t length, std::string &why);

}  // namespace vantrel::gateway::site

#endif  // VANTREL_GATEWAY_SITE_MESSAGE_DECODER_H
