#include "host/serial_device.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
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

// Lock files are a few bytes ("      1234\n", or Qt's PID, name and host on three lines).
constexpr qsizetype kLockBytes = 128;

// Up to most bytes of a regular file, not following a link at its end; nothing when it cannot
// be read so.
std::optional<QByteArray> ReadSmallFile(const QByteArray &name, qsizetype most) {
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  QByteArray bytes;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    bytes.resize(most);
    qsizetype have = 0;
    while (have < most) {
      const ssize_t n = ::read(fd, bytes.data() + have, static_cast<size_t>(most - have));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += n;
    }
    bytes.truncate(have);
  } else {
    ::close(fd);
    return std::nullopt;
  }
  ::close(fd);
  return bytes;
}

// The PID a lock file holds: ASCII digits, perhaps padded with blanks, up to a line's end (the
// usual form, and the first line of Qt's), or a 4-byte binary int (the older form).
std::optional<qint64> LockPid(const QByteArray &bytes) {
  qsizetype i = 0;
  while (i < bytes.size() && (bytes.at(i) == ' ' || bytes.at(i) == '\t')) ++i;
  const qsizetype start = i;
  qint64 pid = 0;
  while (i < bytes.size() && i - start < 10 && bytes.at(i) >= '0' && bytes.at(i) <= '9') {
    pid = pid * 10 + (bytes.at(i) - '0');
    ++i;
  }
  const bool ended =
      i == bytes.size() || bytes.at(i) == '\n' || bytes.at(i) == '\r' || bytes.at(i) == ' ';
  if (i > start && ended)
    return pid > 0 && pid <= INT_MAX ? std::optional<qint64>(pid) : std::nullopt;
  if (bytes.size() == 4) {
    std::int32_t binary = 0;
    std::memcpy(&binary, bytes.constData(), sizeof binary);
    if (binary > 0) return binary;
  }
  return std::nullopt;
}

bool Running(qint64 pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The process's name, printable, as /proc gives it; empty where there is none.
QString ProgramOf(qint64 pid) {
  const std::optional<QByteArray> comm =
      ReadSmallFile(QByteArray("/proc/") + QByteArray::number(pid) + "/comm", 64);
  if (!comm) return {};
  QString name;
  for (const char c : comm->trimmed()) {
    name += c >= 0x20 && c < 0x7F ? QLatin1Char(c) : QLatin1Char('?');
  }
  return name;
}

// The names a lock file for the device goes by: Qt's (the path past /dev/, '/' as '_':
// LCK..pts_3) and the device's own (LCK..ttyUSB0), for the path as given and with links
// followed (/dev/serial/by-id/... is ttyUSB0).
QStringList LockNames(const QString &path) {
  QStringList names;
  const auto add = [&names](const QString &device) {
    if (device.isEmpty()) return;
    QString qt = device;
    if (qt.startsWith(QLatin1String("/dev/"))) qt.remove(0, 5);
    qt.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const QString &name : {qt, QFileInfo(device).fileName()}) {
      const QString file = QStringLiteral("LCK..") + name;
      if (!name.isEmpty() && !names.contains(file)) names.append(file);
    }
  };
  add(path);
  add(QFileInfo(path).canonicalFilePath());
  return names;
}

}  // namespace

QStringList DefaultLockDirectories() {
  return {QStringLiteral("/var/lock"),
          QStringLiteral("/etc/locks"),
          QStringLiteral("/var/spool/locks"),
          QStringLiteral("/var/spool/uucp"),
          QStringLiteral("/tmp"),
          QStringLiteral("/var/tmp"),
          QStringLiteral("/var/lock/lockdev"),
          QStringLiteral("/run/lock")};
}

std::optional<PortLock> FindPortLock(const QString &path, const QStringList &directories) {
  std::optional<PortLock> stale;
  for (const QString &directory : directories) {
    for (const QString &name : LockNames(path)) {
      PortLock lock;
      lock.file = directory + QLatin1Char('/') + name;
      const std::optional<QByteArray> bytes =
          ReadSmallFile(QFile::encodeName(lock.file), kLockBytes);
      if (!bytes) continue;
      const std::optional<qint64> pid = LockPid(*bytes);
      if (!pid) continue;
      lock.pid = *pid;
      lock.running = Running(lock.pid);
      if (!lock.running) {
        if (!stale) stale = lock;
        continue;
      }
      lock.program = ProgramOf(lock.pid);
      return lock;
    }
  }
  return stale;
}

std::optional<QString> PortInUse(const QString &path, const QStringList &directories) {
  const std::optional<PortLock> lock = FindPortLock(path, directories);
  if (!lock) return std::nullopt;
  if (!lock->running) {
    return QStringLiteral(
               "the port is locked: %1 names process %2, which is not running (remove the file "
               "if no program uses the port)")
        .arg(lock->file)
        .arg(lock->pid);
  }
  const QString who = lock->program.isEmpty()
                          ? QStringLiteral("process %1").arg(lock->pid)
                          : QStringLiteral("process %1 (%2)").arg(lock->pid).arg(lock->program);
  return QStringLiteral(
             "the port is in use: %1 holds it, as %2 says; end that program or use another "
             "port (more rights would not help)")
      .arg(who, lock->file);
}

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
