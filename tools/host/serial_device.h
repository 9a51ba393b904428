// Whether a path given as --serial can be a serial line at all: a character device that is a
// terminal. Opening anything else as a port fails with no more than the system's "Inappropriate
// ioctl for device".
#ifndef VANTREL_HOST_SERIAL_DEVICE_H
#define VANTREL_HOST_SERIAL_DEVICE_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace vantrel::host {

// The message when path is no serial device ("/dev/null: not a serial device: a character
// device that is not a terminal"); nothing when it is one, and also when it does not exist or
// cannot be opened, which the line's own open reports. A terminal is opened without becoming
// the controlling one and without waiting for a carrier, and closed again.
std::optional<QString> CheckSerialDevice(const QString &path);

// The directories where programs put the usual UUCP lock files for a serial port
// ("LCK..ttyUSB0", holding the PID of the program that holds it), in the order Qt's serial port
// tries them for its own: a service with a private /tmp finds its lock there.
QStringList DefaultLockDirectories();

// The lock file that says who holds the serial device at path, in one of directories.
struct PortLock {
  QString file;          // "/var/lock/LCK..ttyUSB0"
  qint64 pid = 0;        // as the file says, in ASCII or as a binary int
  bool running = false;  // a process with that PID exists
  QString program;       // its name ("minicom"), when it runs and the system tells
};

// The first lock file for path (by the device's name, as given and with links followed) that
// names a process, running ones first; nothing when none does. The files are read with a
// bound, and only regular ones: whatever another user left there is no more than text.
std::optional<PortLock> FindPortLock(const QString &path, const QStringList &directories);

// Why a port that could not be opened or locked is in use, when a lock file in directories
// says who holds it ("the port is in use: process 1234 (minicom) holds it, as
// /var/lock/LCK..ttyUSB0 says; ..."); nothing when none does.
std::optional<QString> PortInUse(const QString &path, const QStringList &directories);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_SERIAL_DEVICE_H
