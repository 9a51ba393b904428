#include "gateway/web/listen_scope.h"

#include <QtNetwork/QHostAddress>

namespace vantrel::gateway {

bool ReachesOtherHosts(const QString &listenAddress) {
  QHostAddress address;
  if (!address.setAddress(listenAddress)) return true;
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    // ::ffff:127.0.0.1 is IPv4's loopback as an IPv6 socket sees it.
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) return (v4 >> 24) != 127;
    return address != QHostAddress(QHostAddress::LocalHostIPv6);
  }
  return (address.toIPv4Address() >> 24) != 127;
}

}  // namespace vantrel::gateway
