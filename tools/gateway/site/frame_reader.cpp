/*
 * Puts frames together from whatever pieces the bytes arrive in and queues their messages. Feed
 * fills head_ with the length, then decodes straight from the caller's bytes or gathers the body
 * in frame_. Decode adds to ready_ or sets error_, and a set error_ ends Feed's loop for good;
 * Next drains the queue, and Error holds its text back until ready_ is empty.
 */
#include "gateway/site/frame_reader.h"

#include <algorithm>

#include "gateway/site/message_decoder.h"

namespace vantrel::gateway::site {

void FrameReader::Feed(const void *data, std::size_t size) {
  const auto *p = static_cast<const std::uint8_t *>(data);
  while (size > 0 && error_.empty()) {
    if (headHave_ < kLengthBytes) {
      const std::size_t take = std::min(kLengthBytes - headHave_, size);
      std::copy_n(p, take, head_.begin() + static_cast<std::ptrdiff_t>(headHave_));
      headHave_ += take;
      p += take;
      size -= take;
      if (headHave_ < kLengthBytes) break;
      // Big-endian: bytes 00 00 01 02 give 258.
      length_ = (std::uint32_t{head_[0]} << 24) | (std::uint32_t{head_[1]} << 16) |
                (std::uint32_t{head_[2]} << 8) | head_[3];
      // Checked before frame_ reserves length_ bytes, so a wrong length never sizes the buffer.
      if (length_ < 1 || length_ > kMaxFrameLength) {
        error_ = "frame length " + std::to_string(length_) + " out of range";
        break;
      }
      frame_.clear();
      // A frame that came whole is read where it lies.
      if (size >= length_) {
        Decode(p, length_);
        p += length_;
        size -= length_;
        headHave_ = 0;
        continue;
      }
      frame_.reserve(length_);
    }
    // When the read ended with the head, size is 0 here: nothing is copied and the next Feed
    // carries on with this frame.
    const std::size_t take = std::min<std::size_t>(length_ - frame_.size(), size);
    frame_.insert(frame_.end(), p, p + take);
    p += take;
    size -= take;
    if (frame_.size() == length_) {
      Decode(frame_.data(), length_);
      frame_.clear();
      headHave_ = 0;
    }
  }
}

void FrameReader::Decode(const std::uint8_t *frame, std::size_t length) {
  std::string why;
  std::optional<Message> message = DecodeFrame(frame, length, why);
  if (message)
    ready_.push_back(std::move(*message));
  else
    error_ = std::move(why);
}

std::optional<Message> FrameReader::Next() {
  if (ready_.empty()) return std::nullopt;
  Message message = std::move(ready_.front());
  ready_.pop_front();
  return message;
}

const std::string &FrameReader::Error() const {
  static const std::string kNone;
  return ready_.empty() ? error_ : kNone;
}

}  // namespace vantrel::gateway::site
