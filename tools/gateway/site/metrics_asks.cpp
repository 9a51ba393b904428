/*
 * Pairs each ask with its answer across threads through one mutex-guarded map of slots: Open adds
 * a slot, Answer or Abandon marks it done and wakes the waiters, and Await takes its text and
 * erases it.
 */
#include "gateway/site/metrics_asks.h"

#include <utility>

namespace vantrel::gateway {

std::uint32_t MetricsAsks::Open() {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::uint32_t id = next_++;
  // After 4294967295 the counter wraps to 0, the id Await takes for no ask, so it moves on to 1.
  if (next_ == 0) next_ = 1;
  open_[id] = Slot{};
  return id;
}

void MetricsAsks::Close(std::uint32_t id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(id);
}

void MetricsAsks::Answer(std::uint32_t id, std::string text) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = open_.find(id);
    if (found == open_.end() || found->second.done) return;
    found->second = Slot{true, std::move(text)};
  }
  answered_.notify_all();
}

void MetricsAsks::Abandon() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[id, slot] : open_) slot.done = true;
  }
  answered_.notify_all();
}

std::optional<std::string> MetricsAsks::Await(std::uint32_t id, Clock::time_point until) {
  if (id == 0) return std::nullopt;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto found = open_.find(id);
  if (found == open_.end()) return std::nullopt;
  // The map's nodes stay where they are while others come and go.
  Slot &slot = found->second;
  // Every waiter is woken together, so each tests its own slot; at the deadline text is still
  // empty.
  answered_.wait_until(lock, until, [&] { return slot.done; });
  std::optional<std::string> text = std::move(slot.text);
  open_.erase(id);
  return text;
}

}  // namespace vantrel::gateway
