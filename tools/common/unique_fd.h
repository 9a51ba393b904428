// A descriptor, closed with its owner: for the simulator's links, the benchmarks' pipes and
// sockets, and the tests'.
#ifndef VANTREL_TOOLS_COMMON_UNIQUE_FD_H
#define VANTREL_TOOLS_COMMON_UNIQUE_FD_H

#include <unistd.h>

#include <utility>

namespace vantrel::common {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.Release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor held, if any, and holds fd.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace vantrel::common

#endif  // VANTREL_TOOLS_COMMON_UNIQUE_FD_H
