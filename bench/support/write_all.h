// All of a text written to a descriptor, or a failure naming what it was for: a pipe or socket
// takes a large write in pieces.
#ifndef VANTREL_BENCH_SUPPORT_WRITE_ALL_H
#define VANTREL_BENCH_SUPPORT_WRITE_ALL_H

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "support/fail.h"

namespace vantrel::bench {

inline void WriteAll(int fd, std::string_view text, const std::string &what) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) FailErrno("cannot write to " + what);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_WRITE_ALL_H
