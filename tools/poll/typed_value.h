#ifndef VANTREL_HOST_TYPED_VALUE_H
#define VANTREL_HOST_TYPED_VALUE_H

namespace vantrel::host {}  // namespace vantrel::host

#endif  // VANTREL_HOST_TYPED_VALUE_H
