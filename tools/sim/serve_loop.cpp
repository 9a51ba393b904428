#include "sim/serve_loop.h"

#include <array>
#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "sim/descriptors.h"

namespace vantrel::sim {

namespace {

// The wait until due, or forever without it.
timespec *Timeout(const std::optional<Server::Time> &due, timespec &storage) {
  if (!due) return nullptr;
  const auto left = std::max(*due - Server::Clock::now(), Server::Clock::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  storage.tv_sec = static_cast<time_t>(ns / 1000000000);
  storage.tv_nsec = static_cast<long>(ns % 1000000000);
  return &storage;
}

}  // namespace

void Serve(Server &server, Link &link, const StopWhen &stop, int commandFd) {
  std::optional<StopSignals::LoopThread> ticks;
  if (stop.stopSignals != nullptr) ticks.emplace(*stop.stopSignals);
  const auto stopped = [&] { return stop.stopSignals != nullptr && stop.stopSignals->Stopped(); };
  // One blocking read of the line is the cheapest wait there is (a poll and a read cost two
  // system calls and a wake-up more per request): taken when nothing else is waited for and a
  // stop can still cut it short.
  const bool readMayBlock = stop.fd < 0 && (!ticks || ticks->Ticking());
  std::vector<pollfd> fds;
  for (;;) {
    if (stopped()) return;
    if (readMayBlock && commandFd < 0 && !server.NextDue() && link.ReadBlocking(server)) {
      server.Advance();
      continue;
    }
    fds.clear();
    const bool stopFd = stop.fd >= 0;
    if (stopFd) fds.push_back({stop.fd, POLLIN, 0});
    const bool commands = commandFd >= 0;
    if (commands) fds.push_back({commandFd, POLLIN, 0});
    const std::size_t first = fds.size();
    link.Watch(fds);

    timespec storage{};
    const int ready = ::ppoll(fds.data(), fds.size(), Timeout(server.NextDue(), storage), nullptr);
    if (ready < 0) {
      if (errno != EINTR) {
        server.LinkFailed(QStringLiteral("poll: ") + SystemError(errno));
        return;
      }
      continue;
    }
    if (ready > 0) {
      if (stopFd && fds[0].revents != 0) return;
      if (commands && fds[stopFd ? 1 : 0].revents != 0) {
        int error = 0;
        if (!ReadOnce(
                commandFd, [&server](const QByteArray &bytes) { server.CommandInput(bytes); },
                error)) {
          // End of input (or an input that cannot be read): no more commands, the run goes on.
          server.CommandInputEnded();
          commandFd = -1;
        }
      }
      link.Ready(std::span<const pollfd>(fds).subspan(first), server);
    }
    server.Advance();
  }
}

}  // namespace vantrel::sim
