#include "poll/poller.h"

#include <poll.h>
#include <unistd.h>

#include <QtCore/QDateTime>

#include <algorithm>
#include <cerrno>

#include "poll/frame_trace.h"
#include "poll/monitored_line.h"

namespace vantrel::host {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFirstBackoff{200};
constexpr std::chrono::milliseconds kLongestBackoff{2000};
constexpr std::chrono::milliseconds kIdle{10};  // the driver had nothing to send
constexpr int kMaxCommandLine = 64 * 1024;

// What the driver's callback reports. The callback runs inside DataCom with the driver's list
// lock held: it records the event and returns, and calls nothing of the driver.
struct DriverEvent {
  int tag;
  int kind;
  int varId;
  int status;
};

std::mutex eventsMutex;
std::vector<DriverEvent> events;

void RecordEvent(int tag, int kind, int varId, int status) {
  const std::lock_guard<std::mutex> lock(eventsMutex);
  events.push_back({tag, kind, varId, status});
}

std::vector<DriverEvent> TakeEvents(int tag) {
  const std::lock_guard<std::mutex> lock(eventsMutex);
  std::vector<DriverEvent> mine;
  const auto others = std::stable_partition(events.begin(), events.end(),
                                            [tag](const DriverEvent &e) { return e.tag != tag; });
  mine.assign(others, events.end());
  events.erase(others, events.end());
  return mine;
}

std::atomic<int> nextTag{1};

// The line while it is down: nothing goes out, nothing comes back.
class DownLine : public Transport {
 public:
  explicit DownLine(QString name) : name_(std::move(name)) {}
  bool Send(const QByteArray &) override { return false; }
  QByteArray Collect(int, std::chrono::milliseconds) override { return {}; }
  void Flush() override {}
  bool Broken() const override { return true; }
  QString Describe() const override { return name_; }

 private:
  QString name_;
};

QString Why(int result, int kind) {
  switch (vantrel::AbandonedBase(result, kind)) {
    case vantrel::kResultBadReply:
      return QStringLiteral("bad reply");
    case vantrel::kResultNoReply:
      return QStringLiteral("no reply");
    case vantrel::kResultWrongLength:
      return QStringLiteral("reply of the wrong length");
    default:
      return QStringLiteral("failed");
  }
}

QString Milliseconds(std::chrono::steady_clock::duration d) {
  return QString::number(std::chrono::duration<double, std::milli>(d).count(), 'f', 1);
}

}  // namespace

std::chrono::milliseconds DefaultTimeout(int baud, int bitsPerCharacter, int blockSize) {
  const qint64 longestReply = 4 * static_cast<qint64>(std::clamp(blockSize, 1, 1 << 20)) + 5;
  const qint64 rate = std::max(1, baud);
  const qint64 ms = 2 * longestReply * std::clamp(bitsPerCharacter, 1, 16) * 1000 / rate + 200;
  return std::chrono::milliseconds(std::clamp<qint64>(ms, 1000, 24LL * 3600 * 1000));
}

Poller::Poller(const DriverApi &api, PollSettings settings, LineOpener opener,
               QList<Variable> variables, QList<WriteRequest> writes, std::FILE *out,
               std::FILE *err)
    : api_(api),
      settings_(std::move(settings)),
      opener_(std::move(opener)),
      variables_(std::move(variables)),
      writes_(std::move(writes)),
      out_(out),
      err_(err),
      tag_(nextTag.fetch_add(1)),
      down_(std::make_unique<DownLine>(settings_.lineName)),
      writeStatus_(static_cast<size_t>(writes_.size()), 0) {
  for (const Variable &variable : variables_) {
    for (int i = 0; i < variable.count; ++i) {
      columns_.append({variable.ColumnName(i), variable.ElementText(i), !variable.IsWord()});
    }
  }
  printer_.emplace(settings_.format, settings_.type, settings_.redraw && !settings_.interactive,
                   columns_);
}

Poller::~Poller() {
  if (setUp_) {
    api_.RegistCallBackFuncIntf(nullptr, 0);
    api_.SetComInfo(nullptr);
  }
  TakeEvents(tag_);
}

bool Poller::Open(QString &error) {
  QString why;
  line_ = opener_(why);
  if (line_ == nullptr) {
    error = why.startsWith(QLatin1String("cannot open"))
                ? why
                : QStringLiteral("cannot open %1 (%2)").arg(settings_.lineName, why);
    return false;
  }
  return true;
}

void Poller::SetUpDriver() {
  info_ = ComInfo{};
  info_.blockSize = settings_.blockSize;
  info_.maxRetries = settings_.retries;
  info_.defaultStation = settings_.station;
  info_.writeMode = vantrel::kWriteModeSend;
  info_.callbackTag = tag_;
  api_.SetComInfo(&info_);
  api_.RegistCallBackFuncIntf(&RecordEvent, tag_);
  setUp_ = true;

  QList<VarConfig> configs;
  for (const Variable &variable : variables_) {
    VarConfig config;
    config.area = variable.area;
    config.addr = variable.addr;
    config.count = variable.count;
    config.addrText = variable.ElementText();
    configs.append(config);
  }
  blocks_ = api_.ReCreatReadVarList(&configs);

  for (int i = 0; i < writes_.size(); ++i) {
    for (VarInfo record : WriteRecords(writes_.at(i), 1, i + 1, info_)) {
      api_.AddListWriteVar(&record);
    }
  }
}

int Poller::Run() {
  const Clock::time_point start = Clock::now();
  SetUpDriver();
  std::thread input;
  if (settings_.interactive) input = std::thread([this] { ReadCommands(); });
  if (const QString header = printer_->Header(); !header.isEmpty()) Out(header);

  int scan = 0;
  while (!stop_.load()) {
    const Clock::time_point scanStart = Clock::now();
    if (!Scan()) break;
    ++scan;
    ++stats_.scans;
    stats_.scanTime += Clock::now() - scanStart;
    PrintScan(scan);
    if (settings_.scans > 0 && scan >= settings_.scans) break;
    if (!SleepUntil(scanStart + settings_.interval)) break;
  }
  stop_.store(true);
  if (input.joinable()) input.join();
  DrainEvents();

  bool failed = stats_.abandoned > 0 || setsFailed_ > 0;
  for (int i = 0; i < writes_.size(); ++i) {
    const int status = writeStatus_[static_cast<size_t>(i)];
    if (status == 0) Err(QStringLiteral("write %1: not confirmed").arg(writes_.at(i).text));
    if (status != vantrel::kStatusDone) failed = true;
  }
  stats_.wallTime = Clock::now() - start;
  if (settings_.stats) Err(StatsText());
  return failed ? 1 : 0;
}

bool Poller::Scan() {
  int cyclicDone = 0;
  for (;;) {
    if (stop_.load()) return false;
    if (cyclicDone >= blocks_ && !WritesPending()) return true;
    Step(cyclicDone);
  }
}

void Poller::Step(int &cyclicDone) {
  if (line_ == nullptr) {
    WaitForLine();
    if (stop_.load()) return;
  }
  if (settings_.interFrameDelay.count() > 0 && exchanged_) {
    if (!SleepUntil(Clock::now() + settings_.interFrameDelay)) return;
  }
  // Looking at the frame to come does not change it: the same frame stays outstanding until
  // DataCom, and PollStep's own ComCommunication returns it again.
  const ComFrame *frame = api_.ComCommunication();
  if (frame == nullptr) {
    if (blocks_ == 0 && !WritesPending()) return;
    SleepUntil(Clock::now() + kIdle);
    return;
  }
  const int varId = frame->var.varId;
  const int kind = frame->var.kind;
  const QString what = frame->var.addrText.isEmpty() ? frame->var.area : frame->var.addrText;

  MonitoredLine line(line_ != nullptr ? *line_ : *down_);
  const StepResult step = PollStep(api_, line, settings_.timeout);
  exchanged_ = true;
  stats_.lineTime += line.busy();
  if (line.sent()) ++stats_.framesSent;
  if (step.result == vantrel::kResultGood) ++stats_.goodReplies;
  if (step.result == 0) ++stats_.retries;
  if (settings_.trace) Trace(line, step);
  if (step.result > 1) {
    ++stats_.abandoned;
    ReportAbandoned(what, kind, step.result);
  }
  if (varId == -1 && step.result != vantrel::kResultRetry) ++cyclicDone;
  DrainEvents();
  if (line_ != nullptr && step.linkBroken) LineLost();
}

void Poller::Trace(const MonitoredLine &line, const StepResult &step) {
  const QString result = QStringLiteral(" result %1").arg(step.result);
  if (!line.sent()) {
    const QDateTime now = QDateTime::currentDateTime();
    Err(TraceLine(now, "->", step.request) + QStringLiteral(" (line down: not sent)"));
    Err(now.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral(" <- (line down)") + result);
    return;
  }
  Err(TraceLine(line.sentAt(), "->", step.request));
  if (step.reply.isEmpty()) {
    Err(line.replyAt().toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral(" <- (no reply)") +
        result);
  } else {
    Err(TraceLine(line.replyAt(), "<-", step.reply) + result);
  }
}

void Poller::ReportAbandoned(const QString &what, int kind, int result) {
  Err(QStringLiteral("vantrel-poll: %1: request abandoned: %2 (result %3)")
          .arg(what, Why(result, kind))
          .arg(result));
}

void Poller::LineLost() {
  Err(QStringLiteral("vantrel-poll: line lost: reconnecting to %1").arg(settings_.lineName));
  line_.reset();
  backoff_ = kFirstBackoff;
  nextAttempt_ = Clock::now() + backoff_;
}

void Poller::WaitForLine() {
  // Steps go on while the line is down, so the driver's requests fail and are reported; they are
  // paced by the reconnection attempts, and never slower than a reply timeout.
  const Clock::time_point now = Clock::now();
  if (!SleepUntil(std::min(nextAttempt_, now + settings_.timeout))) return;
  if (Clock::now() < nextAttempt_) return;
  QString error;
  line_ = opener_(error);
  if (line_ != nullptr) {
    Err(QStringLiteral("vantrel-poll: reconnected to %1").arg(settings_.lineName));
    return;
  }
  if (settings_.trace) Err(QStringLiteral("vantrel-poll: still down: %1").arg(error));
  backoff_ = std::min(backoff_ * 2, kLongestBackoff);
  nextAttempt_ = Clock::now() + backoff_;
}

void Poller::DrainEvents() {
  for (const DriverEvent &event : TakeEvents(tag_)) {
    const bool done = event.status == vantrel::kStatusDone;
    if (event.kind == 1 && event.varId >= 1 && event.varId <= writes_.size()) {
      int &status = writeStatus_[static_cast<size_t>(event.varId - 1)];
      if (status != 0) continue;
      status = done ? vantrel::kStatusDone : vantrel::kStatusAbandoned;
      Err(QStringLiteral("write %1: %2")
              .arg(writes_.at(event.varId - 1).text,
                   done ? QStringLiteral("done") : QStringLiteral("failed")));
    } else if (event.kind == 0 && event.varId == 0) {
      // The driver reports a burst of host writes once, when its last record is done.
      QStringList sets;
      {
        const std::lock_guard<std::mutex> lock(setsMutex_);
        sets.swap(pendingSets_);
      }
      for (const QString &text : sets) {
        Err(QStringLiteral("set %1: %2")
                .arg(text, done ? QStringLiteral("done") : QStringLiteral("failed")));
        if (!done) ++setsFailed_;
      }
    }
  }
}

bool Poller::WritesPending() const {
  return std::any_of(writeStatus_.begin(), writeStatus_.end(), [](int s) { return s == 0; });
}

void Poller::PrintScan(int scan) {
  QVector<quint16> values;
  values.reserve(columns_.size());
  for (const Variable &variable : variables_) {
    QByteArray bytes;
    api_.GetRegisterData(variable.area, variable.addr, settings_.station, bytes, variable.count);
    for (int i = 0; i < variable.count; ++i) {
      quint16 value = 0;
      if (variable.IsWord()) {
        if (2 * i + 1 < bytes.size()) {
          value = static_cast<quint16>(static_cast<quint8>(bytes.at(2 * i)) |
                                       static_cast<quint8>(bytes.at(2 * i + 1)) << 8);
        }
      } else if (i < bytes.size()) {
        value = bytes.at(i) == 1 ? 1 : 0;
      }
      values.append(value);
    }
  }
  Out(printer_->Scan(QDateTime::currentDateTime(), scan, values));
}

bool Poller::Command(const QString &line) {
  const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) return true;
  const QString &command = words.first();
  if (command == QLatin1String("quit") || command == QLatin1String("exit")) {
    if (words.size() != 1) {
      Err(QStringLiteral("vantrel-poll: quit takes nothing more"));
      return true;
    }
    Stop();
    return false;
  }
  if (command == QLatin1String("help")) {
    Out(
        QStringLiteral("get NAME [COUNT]   the values in the register image\n"
                       "set NAME V[,V...]  write values to the controller\n"
                       "quit               end the run\n"));
    return true;
  }
  if (command == QLatin1String("get")) {
    if (words.size() < 2 || words.size() > 3) {
      Err(QStringLiteral("vantrel-poll: get NAME [COUNT], as get D100 4"));
      return true;
    }
    const QString given =
        words.size() == 3 ? words.at(1) + QLatin1Char(':') + words.at(2) : words.at(1);
    Variable variable;
    if (const auto bad = ParseVariable(api_, given, variable)) {
      Err(QStringLiteral("vantrel-poll: get: %1").arg(*bad));
      return true;
    }
    QByteArray bytes;
    api_.GetRegisterData(variable.area, variable.addr, settings_.station, bytes, variable.count);
    QStringList shown;
    for (int i = 0; i < variable.count; ++i) {
      quint16 value = 0;
      if (variable.IsWord() && 2 * i + 1 < bytes.size()) {
        value = static_cast<quint16>(static_cast<quint8>(bytes.at(2 * i)) |
                                     static_cast<quint8>(bytes.at(2 * i + 1)) << 8);
      } else if (!variable.IsWord() && i < bytes.size()) {
        value = bytes.at(i) == 1 ? 1 : 0;
      }
      shown << FormatValue(value, !variable.IsWord(), settings_.type);
    }
    Out(QStringLiteral("%1 = %2\n").arg(variable.ElementText(), shown.join(QLatin1Char(' '))));
    return true;
  }
  if (command == QLatin1String("set")) {
    if (words.size() != 3) {
      Err(QStringLiteral("vantrel-poll: set NAME V[,V...], as set D100 1234 or set M12A 1"));
      return true;
    }
    const QString text = words.at(1) + QLatin1Char('=') + words.at(2);
    WriteRequest write;
    if (const auto bad = ParseWrite(api_, text, write)) {
      Err(QStringLiteral("vantrel-poll: set %1: %2").arg(text, *bad));
      return true;
    }
    // Noted before it is queued, so that its report cannot come first.
    {
      const std::lock_guard<std::mutex> lock(setsMutex_);
      pendingSets_.append(text);
    }
    const int queued = api_.SetRegisterData(write.target.area, write.target.addr, settings_.station,
                                            WriteData(write), write.target.count);
    if (queued > 0) {
      Out(QStringLiteral("set %1: queued\n").arg(text));
    } else {
      {
        const std::lock_guard<std::mutex> lock(setsMutex_);
        pendingSets_.removeOne(text);
      }
      Err(QStringLiteral("vantrel-poll: set %1: not queued").arg(text));
    }
    return true;
  }
  Err(QStringLiteral("vantrel-poll: unknown command: %1 (get NAME [COUNT], set NAME V[,V...], "
                     "quit)")
          .arg(command));
  return true;
}

void Poller::ReadCommands() {
  QByteArray pending;
  bool open = true;
  while (open && !stop_.load()) {
    pollfd pfd{settings_.inputFd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(settings_.inputFd, buffer, sizeof buffer);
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
      if (!Command(line)) return;
    }
    if (pending.size() > kMaxCommandLine) {
      Err(QStringLiteral("vantrel-poll: command line too long: dropped"));
      pending.clear();
    }
  }
  if (!open) Stop();
}

bool Poller::SleepUntil(Clock::time_point until) {
  for (;;) {
    if (stop_.load()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, 20ms));
  }
}

QString Poller::StatsText() const {
  const double wall = std::chrono::duration<double>(stats_.wallTime).count();
  const double busy = std::chrono::duration<double>(stats_.lineTime).count();
  const QString mean =
      stats_.scans > 0 ? Milliseconds(stats_.scanTime / stats_.scans) : QStringLiteral("-");
  return QStringLiteral(
             "vantrel-poll: frames sent %1, good replies %2, retries %3, abandoned %4\n"
             "vantrel-poll: scans %5, scan time %6 ms total, %7 ms mean\n"
             "vantrel-poll: line use %8% of %9 s")
      .arg(stats_.framesSent)
      .arg(stats_.goodReplies)
      .arg(stats_.retries)
      .arg(stats_.abandoned)
      .arg(stats_.scans)
      .arg(Milliseconds(stats_.scanTime), mean)
      .arg(wall > 0 ? 100.0 * busy / wall : 0.0, 0, 'f', 1)
      .arg(wall, 0, 'f', 3);
}

void Poller::Out(const QString &text) {
  const std::lock_guard<std::mutex> lock(outputMutex_);
  std::fputs(text.toLocal8Bit().constData(), out_);
  std::fflush(out_);
  if (std::ferror(out_)) stop_.store(true);  // nobody reads the values any more
}

void Poller::Err(const QString &text) {
  const std::lock_guard<std::mutex> lock(outputMutex_);
  std::fputs(text.toLocal8Bit().constData(), err_);
  std::fputc('\n', err_);
  std::fflush(err_);
}

}  // namespace vantrel::host
