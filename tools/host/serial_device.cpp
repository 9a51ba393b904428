#include "host/serial_device.h"

#include <QtCore/QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace vantrel::host {

namespace {

const char *KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "not a device";
}

}  // namespace

std::optional<QString> CheckSerialDevice(const QString &path) {
  const QByteArray name = QFile::encodeName(path);
  const auto refuse = [&](const char *what) {
    return QStringLiteral("%1: not a serial device: %2").arg(path, QLatin1String(what));
  };
  // The type first: a pipe would not be opened without a writer, nor a directory for writing.
  struct stat status {};
  if (::stat(name.constData(), &status) != 0) return std::nullopt;
  if (!S_ISCHR(status.st_mode)) return refuse(KindOf(status.st_mode));
  const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios settings{};
  const bool terminal = ::tcgetattr(fd, &settings) == 0;
  ::close(fd);
  if (!terminal) return refuse("a character device that is not a terminal");
  return std::nullopt;
}

}  // namespace vantrel::host
