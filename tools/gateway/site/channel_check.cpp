/*
 * Judges each message by its direction first, then, at the supervisor only, by its order and by
 * what Hello says. The first reason found stays in broken_, which See returns from then on.
 */
#include "gateway/site/channel_check.h"

#include <utility>

namespace vantrel::gateway::site {

ChannelCheck::ChannelCheck(bool supervisor, std::uint8_t unit, std::string line)
    : supervisor_(supervisor), unit_(unit), line_(std::move(line)) {}

ChannelCheck ChannelCheck::AtSupervisor(std::uint8_t unit, std::string line) {
  return ChannelCheck(true, unit, std::move(line));
}

ChannelCheck ChannelCheck::AtWorker() {
  // The unit and line are placeholders: See leaves the worker's branch before comparing either.
  return ChannelCheck(false, 0, {});
}

std::string ChannelCheck::See(const Message &message) {
  if (!broken_.empty()) return broken_;
  const std::uint8_t type = TypeOf(message);
  // Equal means the right sender: the supervisor's end (true) takes worker messages, a worker's
  // end (false) the others.
  if (FromWorker(type) != supervisor_) {
    broken_ = ANamed(type) + ", which " + (supervisor_ ? "the supervisor" : "a worker") + " sends";
  } else if (!supervisor_) {
    // A worker's end has no rule of order.
  } else if (const Hello *hello = std::get_if<Hello>(&message)) {
    if (greeted_)
      broken_ = "a second Hello";
    else if (hello->version != kVersion)
      broken_ = "Hello of version " + std::to_string(hello->version) + ", not " +
                std::to_string(kVersion);
    else if (hello->unit != unit_)
      broken_ =
          "Hello of unit id " + std::to_string(hello->unit) + ", not " + std::to_string(unit_);
    else if (hello->line != line_)
      broken_ = "Hello of line \"" + hello->line + "\", not \"" + line_ + "\"";
    // Also set after a refused Hello, which changes nothing, as broken_ then answers first.
    greeted_ = true;
  } else if (!greeted_) {
    broken_ = ANamed(type) + " before Hello";
  }
  return broken_;
}

}  // namespace vantrel::gateway::site
