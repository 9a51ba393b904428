/*
 * Derives waits in whole milliseconds from frame lengths and line settings, clamping the settings
 * first so that no division meets a zero baud.
 */
#include "host/request_timeout.h"

#include <algorithm>
#include <cstdint>

namespace vantrel::host {

std::chrono::milliseconds RequestTimeout(const ComFrame &frame, const LineSettings &line) {
  constexpr std::int64_t kControllerMs = 200;
  constexpr std::int64_t kLeastMs = 1000;
  // The longest reply: a D block of 8 x blockSize words, four characters a word, and the frame.
  const std::int64_t block = std::clamp(line.blockSize, 1, 1 << 20);
  // A block size of 4 gives 133 characters.
  const std::int64_t longest = 4 * 8 * block + 5;
  const std::int64_t reply = frame.replyLen >= 0 ? frame.replyLen : longest;
  const std::int64_t request = std::max(frame.requestLen, 0);
  const std::int64_t bits = std::clamp(line.bitsPerCharacter, 1, 16);
  const std::int64_t baud = std::max(line.baud, 1);
  // A 20-character request and a 133-character reply, 10 bits a character at 1200 baud: 2550 + 200
  // = 2750 ms.
  const std::int64_t ms = 2 * (request + reply) * bits * 1000 / baud + kControllerMs;
  return std::chrono::milliseconds(std::clamp<std::int64_t>(ms, kLeastMs, 24LL * 3600 * 1000));
}

std::chrono::milliseconds InterCharacterTimeout(const LineSettings &line, bool network) {
  const std::int64_t floor = network ? 50 : 20;
  const std::int64_t bits = std::clamp(line.bitsPerCharacter, 1, 16);
  const std::int64_t baud = std::max(line.baud, 1);
  // 1.5 characters, rounded up.
  const std::int64_t ms = (3 * bits * 1000 + 2 * baud - 1) / (2 * baud);
  // 10 bits at 1200 baud take 12.5 ms, rounded to 13; the floor then makes it 20 or 50.
  return std::chrono::milliseconds(std::clamp<std::int64_t>(ms, floor, 60000));
}

std::chrono::milliseconds SettleTime(std::chrono::milliseconds interCharacter) {
  // 20 ms gives 100; 150 stays 150.
  return std::max(interCharacter, std::chrono::milliseconds(100));
}

}  // namespace vantrel::host
