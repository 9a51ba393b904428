#include "support/proc_cpu.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "common/unique_fd.h"

namespace vantrel::bench {

std::optional<double> StatCpuSeconds(const std::string &statPath) {
  const common::UniqueFd fd(::open(statPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char buffer[4096];
  ssize_t n = 0;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  // The name, in parentheses, may hold spaces and parentheses: the fields are counted from the
  // last one. State is the 3rd field; utime and stime are the 14th and 15th.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  unsigned long long ticks[2] = {0, 0};
  for (int field = 3; field <= 15; ++field) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field >= 14) {
      const auto [last, error] = std::from_chars(rest.data(), rest.data() + end, ticks[field - 14]);
      if (error != std::errc() || last != rest.data() + end) return std::nullopt;
    }
    rest.remove_prefix(end);
  }
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  if (perSecond <= 0) return std::nullopt;
  return static_cast<double>(ticks[0] + ticks[1]) / static_cast<double>(perSecond);
}

std::optional<double> ProcessCpuSeconds(pid_t pid) {
  return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

}  // namespace vantrel::bench
