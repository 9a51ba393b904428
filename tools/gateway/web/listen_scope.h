// Whether the console's listen address lets other hosts in: a write token sent over plain HTTP
// to such an address crosses a network in the clear. Loopback (127.0.0.0/8, ::1, and 127.x as
// an IPv4-mapped IPv6 address) stays on this host; every other address, the wildcards
// included, and a text that is no address, does not.
#ifndef VANTREL_GATEWAY_LISTEN_SCOPE_H
#define VANTREL_GATEWAY_LISTEN_SCOPE_H

#include <QtCore/QString>

namespace vantrel::gateway {

bool ReachesOtherHosts(const QString &listenAddress);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_LISTEN_SCOPE_H
