// A line's MetricsAsks on their way to its worker, each awaited by the scrape that sent it: the
// scrape waits for the answer of its own id until its deadline, and an answer that comes after
// is dropped. When the worker's channel ends, every ask still open is answered with nothing at
// once, so that no scrape waits for a worker that is gone.
//
//   const std::uint32_t id = asks.Open();  // then send MetricsAsk{id}
//   on Metrics{id, text} from the worker: asks.Answer(id, text);
//   std::optional<std::string> text = asks.Await(id, deadline);
#ifndef VANTREL_GATEWAY_SITE_METRICS_ASKS_H
#define VANTREL_GATEWAY_SITE_METRICS_ASKS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vantrel::gateway {

class MetricsAsks {
 public:
  using Clock = std::chrono::steady_clock;

  // A new ask's id, never 0.
  std::uint32_t Open();
  // Forgets an ask that was not sent.
  void Close(std::uint32_t id);
  // The worker's answer to the ask of that id; dropped when no one waits for it.
  void Answer(std::uint32_t id, std::string text);
  // Every ask open is answered with nothing: the worker will not answer.
  void Abandon();
  // The answer to the ask of that id, or nothing by the deadline (or when abandoned, or for id
  // 0); the ask is closed either way.
  std::optional<std::string> Await(std::uint32_t id, Clock::time_point until);

 private:
  struct Slot {
    bool done = false;
    std::optional<std::string> text;
  };

  std::mutex mutex_;
  std::condition_variable answered_;
  std::unordered_map<std::uint32_t, Slot> open_;
  std::uint32_t next_ = 1;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_METRICS_ASKS_H
