/*
 * Repeats a listen with plain sockets: the numeric address is resolved, a socket is bound to it
 * and closed at once, and the system's text for whichever step failed is the answer.
 */
#include "common/bind_probe.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel::common {

QString WhyNotBound(const std::string &host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo *found = nullptr;
  const std::string service = std::to_string(port);
  if (const int failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) {
    return QString::fromUtf8(::gai_strerror(failed));
  }
  QString why;
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    why = QString::fromUtf8(std::strerror(errno));
  } else {
    // Lets the bind succeed over old connections in TIME_WAIT, which would otherwise be reported
    // as an address in use.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
      why = QString::fromUtf8(std::strerror(errno));
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return why;
}

}  // namespace vantrel::common
