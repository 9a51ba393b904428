#ifndef VANTREL_HOST_SERIAL_DEVICE_H
#define VANTREL_HOST_SERIAL_DEVICE_H

namespace vantrel::host {}  // namespace vantrel::host

#endif  // VANTREL_HOST_SERIAL_DEVICE_H
