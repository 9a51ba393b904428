#include "poll/command_shell.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "poll/variable.h"
#include "poll/write_request.h"

namespace vantrel::host {

namespace {

constexpr int kMaxCommandLine = 64 * 1024;

}  // namespace

CommandShell::CommandShell(const DriverApi &api, int station, ValueType type, Output &output,
                           std::atomic<bool> &stop)
    : api_(api), station_(station), type_(type), output_(output), stop_(stop) {}

bool CommandShell::Execute(const QString &line) {
  const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) return true;
  const QString &command = words.first();
  if (command == QLatin1String("quit") || command == QLatin1String("exit")) {
    if (words.size() != 1) {
      output_.Complain(QStringLiteral("quit takes nothing more"));
      return true;
    }
    stop_.store(true);
    return false;
  }
  if (command == QLatin1String("help")) {
    output_.Out(
        QStringLiteral("get NAME [COUNT]   the values in the register image\n"
                       "set NAME V[,V...]  write values to the controller\n"
                       "quit               end the run\n"));
  } else if (command == QLatin1String("get")) {
    Get(words);
  } else if (command == QLatin1String("set")) {
    Set(words);
  } else {
    output_.Complain(
        QStringLiteral("unknown command: %1 (get NAME [COUNT], set NAME V[,V...], quit)")
            .arg(command));
  }
  return true;
}

void CommandShell::Get(const QStringList &words) {
  if (words.size() < 2 || words.size() > 3) {
    output_.Complain(QStringLiteral("get NAME [COUNT], as get D100 4"));
    return;
  }
  const QString given =
      words.size() == 3 ? words.at(1) + QLatin1Char(':') + words.at(2) : words.at(1);
  Variable variable;
  QString error;
  if (!ParseVariable(api_, given, variable, error)) {
    output_.Complain(QStringLiteral("get: %1").arg(error));
    return;
  }
  const QVector<quint16> values = ReadValues(api_, variable, station_);
  QStringList shown;
  for (const quint16 value : values) shown << FormatValue(value, !variable.IsWord(), type_);
  output_.Out(
      QStringLiteral("%1 = %2\n").arg(variable.ElementText(), shown.join(QLatin1Char(' '))));
}

void CommandShell::Set(const QStringList &words) {
  if (words.size() != 3) {
    output_.Complain(QStringLiteral("set NAME V[,V...], as set D100 1234 or set M12A 1"));
    return;
  }
  const QString text = words.at(1) + QLatin1Char('=') + words.at(2);
  WriteRequest write;
  QString error;
  if (!ParseWrite(api_, text, write, error)) {
    output_.Complain(QStringLiteral("set %1: %2").arg(text, error));
    return;
  }
  // Noted before it is queued, so that its report cannot come first.
  {
    const std::lock_guard<std::mutex> lock(queuedMutex_);
    queued_.append(text);
  }
  const int queued = api_.SetRegisterData(write.target.area, write.target.addr, station_,
                                          WriteData(write), write.target.count);
  if (queued > 0) {
    output_.Out(QStringLiteral("set %1: queued\n").arg(text));
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(queuedMutex_);
    queued_.removeOne(text);
  }
  output_.Complain(QStringLiteral("set %1: not queued").arg(text));
}

QStringList CommandShell::TakeQueued() {
  QStringList taken;
  const std::lock_guard<std::mutex> lock(queuedMutex_);
  taken.swap(queued_);
  return taken;
}

void CommandShell::Serve(int fd) {
  QByteArray pending;
  bool open = true;
  while (open && !stop_.load()) {
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 100);  // and look at stop again
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      open = false;  // end of input: as quit, after the last line
      if (!pending.isEmpty()) pending.append('\n');
    } else {
      pending.append(buffer, static_cast<int>(n));
    }
    for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const QString line = QString::fromUtf8(pending.left(end));
      pending.remove(0, end + 1);
      if (!Execute(line)) return;
    }
    if (pending.size() > kMaxCommandLine) {
      output_.Complain(QStringLiteral("command line too long: dropped"));
      pending.clear();
    }
  }
  if (!open) stop_.store(true);
}

}  // namespace vantrel::host
