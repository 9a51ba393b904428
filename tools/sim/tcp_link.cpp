// The TCP link: a listening socket and at most one client, read and written directly.
#include <QtNetwork/QHostAddress>

#include <array>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/descriptors.h"
#include "sim/link.h"

namespace vantrel::sim {

namespace {

// "127.0.0.1:40000", "::1:40000": the peer as traces name it.
QString PeerText(const sockaddr_storage &address) {
  const QHostAddress host(reinterpret_cast<const sockaddr *>(&address));
  const quint16 port = address.ss_family == AF_INET6
                           ? ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port)
                           : ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
  return QStringLiteral("%1:%2").arg(host.toString()).arg(port);
}

class TcpLink final : public Link {
 public:
  TcpLink(common::UniqueFd listener, QString where)
      : listener_(std::move(listener)), where_(std::move(where)) {}

  QString Where() const override { return where_; }

  void Watch(std::vector<pollfd> &fds) const override {
    if (client_.valid()) {
      fds.push_back(
          {client_.get(), static_cast<short>(POLLIN | (out_.Waiting() ? POLLOUT : 0)), 0});
    }
    fds.push_back({listener_.get(), POLLIN, 0});
  }

  void Ready(std::span<const pollfd> fds, LinkSink &sink) override {
    // The client first: one that leaves as another comes makes room for it.
    for (const pollfd &p : fds) {
      if (p.revents == 0 || p.fd != client_.get() || !client_.valid()) continue;
      if ((p.revents & POLLOUT) != 0 && out_.Flush(client_.get()) == Outbox::Result::Failed) {
        Gone(sink);
        continue;
      }
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) Read(sink);
    }
    for (const pollfd &p : fds) {
      if (p.revents != 0 && p.fd == listener_.get()) Accept(sink);
    }
  }

  bool Write(const QByteArray &bytes) override {
    if (!client_.valid()) return false;
    return out_.Write(client_.get(), bytes) == Outbox::Result::Sent;
  }

 private:
  void Accept(LinkSink &sink) {
    for (;;) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      common::UniqueFd socket(::accept4(listener_.get(), reinterpret_cast<sockaddr *>(&address),
                                        &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!socket.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: none waiting; anything else: try again on the next wake-up
      }
      const QString peer = PeerText(address);
      if (client_.valid()) {
        sink.LinkEvent(Refuse(socket.get(), peer));
        continue;  // closed as socket goes
      }
      const int one = 1;
      ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      client_ = std::move(socket);
      peer_ = peer;
      out_.Clear();
      sink.LineReset(QStringLiteral("client %1 connected").arg(peer_));
    }
  }

  // Tells a client that came while another is served that it is refused, so that it can say so
  // rather than take the closed connection for a line fault. Returns the trace's text.
  static QString Refuse(int socket, const QString &peer) {
    static constexpr char kBusy[] = "busy\n";
    constexpr std::size_t kBusySize = sizeof kBusy - 1;
    // A new socket's buffer has room for it all: one send, never waited for.
    const ssize_t sent = ::send(socket, kBusy, kBusySize, MSG_NOSIGNAL);
    const QString why = sent < 0 ? SystemError(errno) : QString();
    // The end follows the word at once. What the client sent already is read away first: a
    // socket closed with bytes unread resets the connection, which may cost the client the word.
    ::shutdown(socket, SHUT_WR);
    std::array<char, 4096> discard;
    for (int reads = 0; reads < 16; ++reads) {
      if (::read(socket, discard.data(), discard.size()) <= 0) break;
    }
    if (sent == static_cast<ssize_t>(kBusySize)) {
      return QStringLiteral("client %1 refused (busy): another client is served").arg(peer);
    }
    return QStringLiteral("client %1 refused: another client is served (busy not sent: %2)")
        .arg(peer, why.isEmpty() ? QStringLiteral("cut short") : why);
  }

  void Read(LinkSink &sink) {
    int error = 0;
    if (!ReadOnce(
            client_.get(), [&sink](const QByteArray &bytes) { sink.Received(bytes); }, error)) {
      Gone(sink);
    }
  }

  void Gone(LinkSink &sink) {
    client_.Reset();
    out_.Clear();
    sink.LineReset(QStringLiteral("client %1 gone").arg(peer_));
  }

  common::UniqueFd listener_;
  QString where_;
  common::UniqueFd client_;
  QString peer_;
  Outbox out_{true};
};

}  // namespace

std::unique_ptr<Link> OpenTcpLink(const common::ListenAddress &address, QString &error) {
  const auto fail = [&] {
    const QString why = SystemError(errno);
    error = QStringLiteral("cannot listen on %1:%2: %3")
                .arg(address.host.toString())
                .arg(address.port)
                .arg(why);
    return nullptr;
  };
  sockaddr_storage at{};
  socklen_t length = 0;
  bool ok = false;
  if (address.host.protocol() == QAbstractSocket::IPv6Protocol) {
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(at);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port);
    const Q_IPV6ADDR bytes = address.host.toIPv6Address();
    std::memcpy(&in6.sin6_addr, bytes.c, sizeof bytes.c);
    in6.sin6_scope_id = address.host.scopeId().toUInt();
    length = sizeof in6;
    ok = true;
  } else {
    auto &in4 = reinterpret_cast<sockaddr_in &>(at);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(address.port);
    in4.sin_addr.s_addr = htonl(address.host.toIPv4Address(&ok));
    length = sizeof in4;
  }
  if (!ok) {
    errno = EAFNOSUPPORT;
    return fail();
  }
  common::UniqueFd listener(::socket(at.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return fail();
  const int one = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (at.ss_family == AF_INET6) {
    ::setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  if (::bind(listener.get(), reinterpret_cast<const sockaddr *>(&at), length) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return fail();
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&bound), &boundLength) != 0) {
    return fail();
  }
  const QHostAddress host(reinterpret_cast<const sockaddr *>(&bound));
  const quint16 port = bound.ss_family == AF_INET6
                           ? ntohs(reinterpret_cast<const sockaddr_in6 &>(bound).sin6_port)
                           : ntohs(reinterpret_cast<const sockaddr_in &>(bound).sin_port);
  const QString text = host.protocol() == QAbstractSocket::IPv6Protocol
                           ? QStringLiteral("[%1]").arg(host.toString())
                           : host.toString();
  return std::make_unique<TcpLink>(std::move(listener),
                                   QStringLiteral("tcp %1:%2").arg(text).arg(port));
}

}  // namespace vantrel::sim
