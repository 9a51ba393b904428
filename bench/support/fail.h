// How the benchmarks give up: an exception that main() prints with the program's name, so that
// every child started is killed and reaped on the way out.
#ifndef VANTREL_BENCH_SUPPORT_FAIL_H
#define VANTREL_BENCH_SUPPORT_FAIL_H

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vantrel::bench {

[[noreturn]] inline void Fail(const std::string &message) {
  throw std::runtime_error(message);
}

// With the reason errno gives; read before anything else can change it.
[[noreturn]] inline void FailErrno(const std::string &what) {
  const int error = errno;
  Fail(what + ": " + std::strerror(error));
}

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_FAIL_H
