// A descriptor closed when it goes out of scope, for the benchmarks' pipes, sockets and files.
#ifndef VANTREL_BENCH_SUPPORT_FD_H
#define VANTREL_BENCH_SUPPORT_FD_H

#include <unistd.h>

#include <utility>

namespace vantrel::bench {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_FD_H
