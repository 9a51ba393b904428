// The frames of one end of a site channel from its bytes as they come: any split of them, any
// number of frames in one read. Whole messages come out in order; the first frame that breaks
// a rule (docs/site-protocol.md) ends the channel, and nothing after it comes out. A frame's
// length is judged as soon as its four bytes are in; what the reader holds is at most one
// frame's bytes (4 MiB) and the messages decoded and not taken yet.
//
//   reader.Feed(buffer, got);
//   while (auto message = reader.Next()) handle it;
//   if (!reader.Error().empty()) end the channel, saying why.
#ifndef VANTREL_GATEWAY_SITE_FRAME_READER_H
#define VANTREL_GATEWAY_SITE_FRAME_READER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "gateway/site/site_message.h"

namespace vantrel::gateway::site {

class FrameReader {
 public:
  // Takes size bytes at data; once the channel is broken, takes no more.
  void Feed(const void *data, std::size_t size);
  // The next whole message, in order, or nothing until more bytes come.
  std::optional<Message> Next();
  // Empty while the channel holds; why it broke once every message before that was taken:
  // "frame length 0 out of range", "a Sample cut short", ...
  const std::string &Error() const;

 private:
  void Decode(const std::uint8_t *frame, std::size_t length);

  std::array<std::uint8_t, kLengthBytes> head_{};
  std::size_t headHave_ = 0;
  std::uint32_t length_ = 0;         // the frame's, once its head is in
  std::vector<std::uint8_t> frame_;  // its type and body so far, when it came split
  std::deque<Message> ready_;
  std::string error_;
};

}  // namespace vantrel::gateway::site

#endif  // VANTREL_GATEWAY_SITE_FRAME_READER_H
