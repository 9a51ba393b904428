#include "poll/command_shell.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/typed_value.h"
#include "host/variable.h"
#include "host/write_request.h"

namespace vantrel::poll {

namespace {

constexpr int kMaxCommandLine = 64 * 1024;

}  // namespace

CommandShell::CommandShell(const host::DriverApi &api, int station, host::ValueType type,
                           host::Output &output, std::atomic<bool> &stop, WriteQueue &writes)
    : api_(api), station_(station), type_(type), output_(output), stop_(stop), writes_(writes) {}

// False tells Serve to read no further, and only a quit that finds or sets stop_ gives it. A first
// quit returns true, so that a second one can still be read while the queued sets are being sent.
bool CommandShell::Execute(const QString &line) {
  const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) return true;
  const QString &command = words.first();
  if (command == QLatin1String("quit") || command == QLatin1String("exit")) {
    if (words.size() != 1) {
      output_.Complain(QStringLiteral("quit takes nothing more"));
      return true;
    }
    Quit();
    return !stop_.load();
  }
  if (command == QLatin1String("help")) {
    output_.Out(
        QStringLiteral("get NAME [COUNT]   read values from the controller\n"
                       "set NAME V[,V...]  write values to the controller\n"
                       "quit               end the run once the queued sets are done; again: "
                       "at once\n"));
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

void CommandShell::Quit() {
  // The exchange makes one caller the first, even if two threads quit together. The first only
  // closes the queue to new sets.
  if (quitting_.exchange(true)) {
    stop_.store(true);  // the second: what is still queued is not sent
    return;
  }
  writes_.Close();
}

void CommandShell::Get(const QStringList &words) {
  if (words.size() < 2 || words.size() > 3) {
    output_.Complain(QStringLiteral("get NAME [COUNT], as get D100 4"));
    return;
  }
  const QString given =
      words.size() == 3 ? words.at(1) + QLatin1Char(':') + words.at(2) : words.at(1);
  host::Variable variable;
  QString error;
  if (!host::ParseVariable(api_, given, variable, error)) {
    output_.Complain(QStringLiteral("get: %1").arg(error));
    return;
  }
  if (quitting_.load()) {
    output_.Complain(QStringLiteral("get %1: refused: the run is ending").arg(given));
    return;
  }
  VarInfo read;
  read.kind = host::kGetReadKind;
  read.op = vantrel::kOpRead;
  read.area = variable.area;
  read.addrText = variable.ElementText();
  read.addr = variable.addr;
  read.count = variable.count;
  read.station = station_;
  // Queued with the driver by the communication thread, as the writes are.
  const std::lock_guard<std::mutex> lock(getsMutex_);
  read.varId = nextGet_++;
  gets_[read.varId] = PendingGet{variable, {}};
  toQueue_.push_back({read.varId, read, given});
  anyToQueue_.store(true);
}

void CommandShell::FeedReads(const QString &refusal) {
  if (!anyToQueue_.load()) return;
  std::vector<QueuedGet> queued;
  {
    const std::lock_guard<std::mutex> lock(getsMutex_);
    queued.swap(toQueue_);
    anyToQueue_.store(false);
  }
  for (QueuedGet &get : queued) {
    if (!refusal.isEmpty()) {
      {
        const std::lock_guard<std::mutex> lock(getsMutex_);
        gets_.erase(get.varId);
      }
      output_.Complain(QStringLiteral("get %1: %2").arg(get.given, refusal));
      continue;
    }
    const int size = api_.AddListOnceReadVar(&get.read);
    if (size > 0 && size < vantrel::kMaxQueueEntries) continue;
    // Not taken (or perhaps dropped by a full queue): it is not waited for.
    {
      const std::lock_guard<std::mutex> lock(getsMutex_);
      gets_.erase(get.varId);
    }
    output_.Complain(QStringLiteral("get %1: refused: too many reads queued").arg(get.given));
  }
}

bool CommandShell::ReadsPending() {
  const std::lock_guard<std::mutex> lock(getsMutex_);
  // True also for a get that is not with the driver yet, so a caller that waits on this does not
  // end too early.
  return !gets_.empty();
}

void CommandShell::ReadFailed(int varId, const QString &why) {
  const std::lock_guard<std::mutex> lock(getsMutex_);
  const auto found = gets_.find(varId);
  // Only noted, not printed: Take reports it with the name when the event comes. An id no longer
  // waited for is ignored.
  if (found != gets_.end()) found->second.why = why;
}

bool CommandShell::Take(const host::DriverEvent &event) {
  if (event.kind != host::kGetReadKind) return false;
  PendingGet get;
  {
    const std::lock_guard<std::mutex> lock(getsMutex_);
    const auto found = gets_.find(event.varId);
    if (found == gets_.end()) return true;
    get = std::move(found->second);
    gets_.erase(found);
  }
  const QString name =
      get.variable.count == 1
          ? get.variable.ElementText()
          : QStringLiteral("%1:%2").arg(get.variable.ElementText()).arg(get.variable.count);
  if (event.status != vantrel::kStatusDone) {
    output_.Complain(QStringLiteral("get %1: %2")
                         .arg(name, get.why.isEmpty() ? QStringLiteral("not read") : get.why));
    return true;
  }
  const QVector<quint16> values = ReadValues(api_, get.variable, station_);
  QStringList shown;
  if (get.variable.WordsPerValue() > 1) {
    // A 32-bit type given with the name (D100@float32): a value a pair of words.
    for (int v = 0; v < get.variable.Values(); ++v) {
      shown << host::TypedValueText(get.variable.Format(), values.constData(), values.size(), v);
    }
  } else {
    for (const quint16 value : values)
      shown << host::FormatValue(value, !get.variable.IsWord(), type_);
  }
  output_.Out(
      QStringLiteral("%1 = %2\n").arg(get.variable.ElementText(), shown.join(QLatin1Char(' '))));
  return true;
}

void CommandShell::Abandon() {
  const std::lock_guard<std::mutex> lock(getsMutex_);
  // Those not yet queued are also in gets_, so clearing this list loses no report; the loop below
  // names each get once.
  toQueue_.clear();
  for (const auto &[varId, get] : gets_) {
    output_.Complain(
        QStringLiteral("get %1: not read: the run ended").arg(get.variable.ElementText()));
  }
  gets_.clear();
}

void CommandShell::Set(const QStringList &words) {
  // "set D100 7,8" or, as the reports write it, "set D100=7,8".
  QString text;
  if (words.size() == 3 && !words.at(1).contains(QLatin1Char('='))) {
    text = words.at(1) + QLatin1Char('=') + words.at(2);
  } else if (words.size() == 2 && words.at(1).contains(QLatin1Char('='))) {
    text = words.at(1);
  } else {
    output_.Complain(QStringLiteral("set NAME V[,V...], as set D100 1234 or set M12A 1"));
    return;
  }
  host::WriteRequest write;
  QString error;
  if (!host::ParseWrite(api_, text, writeContext_, write, error)) {
    output_.Complain(QStringLiteral("set %1: %2").arg(text, error));
    return;
  }
  if (!writes_.Add(WriteQueue::Source::Set, write)) {
    output_.Complain(QStringLiteral("set %1: refused: the run is ending").arg(text));
  }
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
      // A last line without a line break is given one, so that the loop below carries it out like
      // the others.
      if (!pending.isEmpty()) pending.append('\n');
    } else {
      pending.append(buffer, static_cast<int>(n));
    }
    // One read may bring several lines or part of one. Whatever follows the last line break stays
    // in pending for the next read.
    for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const QString line = QString::fromUtf8(pending.left(end));
      pending.remove(0, end + 1);
      if (!Execute(line)) return;
    }
    // Measured after the complete lines are gone, so it bounds a single unfinished line and not a
    // long run of short commands.
    if (pending.size() > kMaxCommandLine) {
      output_.Complain(QStringLiteral("command line too long: dropped"));
      pending.clear();
    }
  }
  // The end of input is a quit.
  if (!open && !quitting_.load()) Quit();
}

}  // namespace vantrel::poll
