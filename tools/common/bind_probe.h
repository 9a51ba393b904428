// Why an address cannot be listened on, as the system says it ("Address already in use"): a
// server library's own bind does not tell. The address is bound again here, reusing it, and let
// go at once.
#ifndef VANTREL_COMMON_BIND_PROBE_H
#define VANTREL_COMMON_BIND_PROBE_H

#include <QtCore/QString>

#include <string>

namespace vantrel::common {

// host: a numeric address. Empty when the bind works (the server failed for another reason).
QString WhyNotBound(const std::string &host, int port);

}  // namespace vantrel::common

#endif  // VANTREL_COMMON_BIND_PROBE_H
