// Wrong write tokens from one client address are slowed, so that a token cannot be guessed at
// the console's speed: after three in a row, that address's writes are refused unheard for a
// hold that doubles with each further wrong token (1 s, 2 s, 4 s, ... at most a minute); a right
// token ends it. A burst is said once in the log: its first wrong token, and each hold as it
// begins; the rest of it is refused in silence. An address quiet for ten minutes starts anew.
//
//   if (const auto left = guard.Held(address, now)) ... 429, try again in *left
//   if (!authorised) { const QString said = guard.Wrong(address, now); ... 401, log said }
//   guard.Right(address);
#ifndef VANTREL_GATEWAY_TOKEN_GUARD_H
#define VANTREL_GATEWAY_TOKEN_GUARD_H

#include <QtCore/QString>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::gateway {

class TokenGuard {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kFree = 3;  // wrong tokens in a row before the first hold
  static constexpr std::chrono::seconds kFirstHold{1};
  static constexpr std::chrono::seconds kLongestHold{60};
  static constexpr std::chrono::minutes kForget{10};  // quiet this long: a burst has ended
  static constexpr std::size_t kMostAddresses = 4096;

  // How long the address's writes are still held; nothing when they are not.
  std::optional<Clock::duration> Held(const std::string &address, Clock::time_point now);
  // A wrong token from the address: what the log says of it ("not authorised", or with the
  // hold it begins), empty within a burst already said.
  QString Wrong(const std::string &address, Clock::time_point now);
  // A right token: the address is forgotten.
  void Right(const std::string &address);

 private:
  struct Record {
    int wrong = 0;              // in a row
    Clock::time_point until{};  // held until
    Clock::time_point last{};   // the last wrong token
  };
  void MakeRoom(Clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, Record> records_;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_TOKEN_GUARD_H
