#ifndef VANTREL_HOST_REPLY_REASON_H
#define VANTREL_HOST_REPLY_REASON_H

namespace vantrel::host {}  // namespace vantrel::host

#endif  // VANTREL_HOST_REPLY_REASON_H
