#ifndef VANTREL_HOST_EXCHANGE_STATS_H
#define VANTREL_HOST_EXCHANGE_STATS_H

namespace vantrel::host {}  // namespace vantrel::host

#endif  // VANTREL_HOST_EXCHANGE_STATS_H
