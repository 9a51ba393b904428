// Whether a path given as --serial can be a serial line at all: a character device that is a
// terminal. Opening anything else as a port fails with no more than the system's "Inappropriate
// ioctl for device".
#ifndef VANTREL_HOST_SERIAL_DEVICE_H
#define VANTREL_HOST_SERIAL_DEVICE_H

#include <QtCore/QString>

#include <optional>

namespace vantrel::host {

// The message when path is no serial device ("/dev/null: not a serial device: a character
// device that is not a terminal"); nothing when it is one, and also when it does not exist or
// cannot be opened, which the line's own open reports. A terminal is opened without becoming
// the controlling one and without waiting for a carrier, and closed again.
std::optional<QString> CheckSerialDevice(const QString &path);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_SERIAL_DEVICE_H
