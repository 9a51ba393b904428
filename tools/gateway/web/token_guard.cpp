/*
 * Counts wrong tokens per client address and turns a run of them into a timed hold. Callers ask
 * Held before judging a token, then report the outcome to Wrong or Right; the three take the one
 * mutex, as they share the map of records.
 */
#include "gateway/web/token_guard.h"

#include <algorithm>

namespace vantrel::gateway {

std::optional<TokenGuard::Clock::duration> TokenGuard::Held(const std::string &address,
                                                            Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = records_.find(address);
  if (found == records_.end() || now >= found->second.until) return std::nullopt;
  return found->second.until - now;
}

QString TokenGuard::Wrong(const std::string &address, Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Room is made just for a new address, so one already counted cannot push out its own record,
  // and the map stays within kMostAddresses.
  if (records_.find(address) == records_.end()) MakeRoom(now);
  Record &record = records_[address];
  if (record.wrong > 0 && now - record.last >= kForget) record = Record{};
  record.last = now;
  ++record.wrong;
  if (record.wrong < kFree) return record.wrong == 1 ? QStringLiteral("not authorised") : QString();
  // 1 s after the third, doubled after each one more, at most a minute.
  const int doublings = std::min(record.wrong - kFree, 6);
  // The third wrong token holds for 1 s, the fifth for 1 << 2 = 4 s; from the ninth on, 64 s is
  // cut to 60. The bound on doublings keeps the shift from overflowing in a long run.
  const std::chrono::seconds hold = std::min(kFirstHold * (1 << doublings), kLongestHold);
  record.until = now + hold;
  return QStringLiteral(
             "not authorised (%1 wrong tokens in a row): its writes are refused for %2 s")
      .arg(record.wrong)
      .arg(hold.count());
}

void TokenGuard::Right(const std::string &address) {
  const std::lock_guard<std::mutex> lock(mutex_);
  records_.erase(address);
}

void TokenGuard::MakeRoom(Clock::time_point now) {
  if (records_.size() < kMostAddresses) return;
  // Those whose bursts have ended first; else the one quiet longest.
  for (auto it = records_.begin(); it != records_.end();) {
    it = now - it->second.last >= kForget && now >= it->second.until ? records_.erase(it)
                                                                     : std::next(it);
  }
  if (records_.size() < kMostAddresses) return;
  const auto oldest =
      std::min_element(records_.begin(), records_.end(),
                       [](const auto &a, const auto &b) { return a.second.last < b.second.last; });
  records_.erase(oldest);
}

}  // namespace vantrel::gateway
