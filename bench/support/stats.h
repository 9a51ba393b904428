// Numbers out of the programs' --stats text, which they print on standard error at the end.
#ifndef VANTREL_BENCH_SUPPORT_STATS_H
#define VANTREL_BENCH_SUPPORT_STATS_H

#include <charconv>
#include <string>
#include <string_view>

namespace vantrel::bench {

// The number after the first key ("frames sent ", "; scans "); -1 when it is not there.
inline long StatsNumber(const std::string &text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  long value = -1;
  std::from_chars(text.data() + at + key.size(), text.data() + text.size(), value);
  return value;
}

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_STATS_H
