// Process and descriptor helpers of the simulator program: descriptors that close themselves,
// bytes written to a non-blocking descriptor with what it does not take kept for later, the
// stop signals that cut the loop's blocking calls short, and standard descriptors that are
// never left closed.
#ifndef VANTREL_SIM_DESCRIPTORS_H
#define VANTREL_SIM_DESCRIPTORS_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <array>
#include <cerrno>
#include <optional>

#include <signal.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace vantrel::sim {

// The text of an errno value.
QString SystemError(int error);

// One read of what waits on a non-blocking descriptor. The bytes go to take (valid during the
// call only). True while the descriptor is still worth reading: bytes came, or none waited.
// False at end of input (error 0) or on an error (error holds errno).
template <typename Take>
bool ReadOnce(int fd, Take &&take, int &error) {
  // Not cleared: read() fills what is used, and clearing 4 KiB a read costs more than the read.
  std::array<char, 4096> buffer;
  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
  if (n > 0) {
    take(QByteArray::fromRawData(buffer.data(), static_cast<int>(n)));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  error = n == 0 ? 0 : errno;
  return false;
}

// Bytes for a descriptor (a pseudo-terminal master, a socket, a serial port): written at once as
// far as the descriptor takes them (a blocking one takes all, unless a signal cuts the write
// short); the rest waits here, up to a limit, for Flush when the descriptor can take more (poll
// for POLLOUT while Waiting()).
class Outbox {
 public:
  enum class Result {
    Sent,    // written, or kept to be written
    Full,    // not written: what waits would pass the limit
    Failed,  // the descriptor refused it (errno tells why); nothing is kept
  };
  // socket: send with MSG_NOSIGNAL rather than write.
  explicit Outbox(bool socket = false, qsizetype limit = 1 << 20)
      : socket_(socket), limit_(limit) {}

  Result Write(int fd, const QByteArray &bytes);
  // Writes what waits, as far as the descriptor takes it; Failed drops it all.
  Result Flush(int fd);
  bool Waiting() const { return !waiting_.isEmpty(); }
  void Clear() { waiting_.clear(); }

 private:
  // Writes from data; the bytes written, or -1 (EAGAIN counting as 0).
  qsizetype WriteSome(int fd, const char *data, qsizetype size) const;

  bool socket_;
  qsizetype limit_;
  QByteArray waiting_;
};

// SIGINT and SIGTERM as the loop's stop. Their handler sets a flag; a loop that waits in
// blocking calls (a poll, or a read of the line) takes the signals for its thread with a
// LoopThread while it serves, and from the first stop signal on that thread gets an interrupt
// signal every few milliseconds, which ends a blocking call with EINTR. The ticks, not the stop
// signal itself, are what cut the loop short: the stop signal may come to another thread, or
// just before the loop's call begins. Other calls restart after the stop signal
// (SA_RESTART). Also ignores SIGPIPE, so that a client or reader gone away shows as a write
// error. One per process.
class StopSignals {
 public:
  StopSignals() = default;
  ~StopSignals();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

  // Installs the handlers; an error, or nothing.
  std::optional<QString> Install();
  // Whether a stop signal has come since Install.
  bool Stopped() const;

  // The ticks go to the thread that makes this, until it goes away. Without Ticking(), which
  // fails only when the system has no timer to give, a blocking call would not be cut short.
  class LoopThread {
   public:
    explicit LoopThread(const StopSignals &stop);
    ~LoopThread();
    LoopThread(const LoopThread &) = delete;
    LoopThread &operator=(const LoopThread &) = delete;
    bool Ticking() const { return ticking_; }

   private:
    bool ticking_ = false;
  };

 private:
  bool installed_ = false;
};

// Opens /dev/null on standard input, output and error where they are closed, so that no
// descriptor opened later is taken for one of them.
void OpenMissingStandardDescriptors();

// Whether a descriptor is open.
bool IsOpen(int fd);

}  // namespace vantrel::sim

#endif  // VANTREL_SIM_DESCRIPTORS_H
