// A site gateway's line workers found as its child processes, for the tests that kill or stop
// one of them.
#ifndef VANTREL_TESTS_SITE_WORKERS_H
#define VANTREL_TESTS_SITE_WORKERS_H

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <sys/types.h>

namespace vantrel::testing_support {

// The child of parent whose command line has --site-line name: the line's worker; 0 when none
// is. (Other tests' sites may run beside this one, with lines of the same names.)
inline pid_t WorkerOf(qint64 parent, const QString &name) {
  for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = entry.toInt(&number);
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // "PID (NAME) STATE PPID ...": the name may hold spaces, not a ')'.
    const QByteArray fields = stat.readAll();
    const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
    if (after.size() < 2 || after[1].toLongLong() != parent) continue;
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> arguments = file.readAll().split('\0');
    const int at = arguments.indexOf(QByteArrayLiteral("--site-line"));
    if (at >= 0 && at + 1 < arguments.size() && arguments[at + 1] == name.toUtf8()) return pid;
  }
  return 0;
}

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_SITE_WORKERS_H
