#include "poll/poller.h"

#include <algorithm>
#include <thread>

#include "common/options.h"
#include "poll/driver_events.h"
#include "poll/frame_trace.h"
#include "poll/monitored_line.h"

namespace vantrel::host {

namespace {

constexpr std::chrono::milliseconds kIdle{10};  // the driver had nothing to send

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

QList<Column> ColumnsOf(const QList<Variable> &variables) {
  QList<Column> columns;
  for (const Variable &variable : variables) {
    for (int i = 0; i < variable.count; ++i) {
      columns.append({variable.ColumnName(i), variable.ElementText(i), !variable.IsWord()});
    }
  }
  return columns;
}

}  // namespace

Poller::Poller(const DriverApi &api, PollSettings settings, ReconnectingLine::Opener opener,
               QList<Variable> variables, QList<WriteRequest> writes, Output &output,
               std::atomic<bool> &stop, Pacer &pacer)
    : api_(api),
      settings_(std::move(settings)),
      variables_(std::move(variables)),
      writes_(std::move(writes)),
      output_(output),
      stop_(stop),
      pacer_(pacer),
      line_(std::move(opener), settings_.lineName, pacer, output, stop, settings_.trace),
      shell_(api, settings_.station, settings_.type, output, stop),
      tag_(NewEventTag()),
      writeStatus_(static_cast<size_t>(writes_.size()), 0),
      writesPending_(static_cast<int>(writes_.size())),
      printer_(settings_.format, settings_.type, settings_.redraw && !settings_.interactive,
               ColumnsOf(variables_)) {
  values_.reserve(static_cast<size_t>(printer_.columns()));
  output_.SetScanFormatter([this](std::string &out, Clock::time_point at, int scan,
                                  const quint16 *values, const ReadStatus *statuses,
                                  qsizetype count) {
    printer_.AppendScan(out, clock_.At(at), scan, values, count, statuses);
  });
}

Poller::~Poller() {
  if (setUp_) {
    api_.RegistCallBackFuncIntf(nullptr, 0);
    api_.SetComInfo(nullptr);
  }
  TakeDriverEvents(tag_);
  output_.Flush();  // what is queued may use the printer and the clock
  output_.SetScanFormatter(nullptr);
}

bool Poller::Open(QString &error) {
  return line_.Open(error);
}

void Poller::SetUpDriver() {
  info_ = ComInfo{};
  info_.blockSize = settings_.blockSize;
  info_.maxRetries = settings_.retries;
  info_.defaultStation = settings_.station;
  info_.writeMode = vantrel::kWriteModeSend;
  info_.callbackTag = tag_;
  api_.SetComInfo(&info_);
  api_.RegistCallBackFuncIntf(&RecordDriverEvent, tag_);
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
  const Clock::time_point start = pacer_.Now();
  SetUpDriver();
  std::thread input;
  if (settings_.interactive) input = std::thread([this] { shell_.Serve(settings_.inputFd); });
  output_.Out([this] { return printer_.Header(); });

  // The clock is read once a scan, at its end: that time is the scan's in the output, and the
  // start of the next one unless the interval is waited for.
  int scan = 0;
  Clock::time_point scanStart = start;
  while (!stop_.load()) {
    if (!Scan()) break;
    const Clock::time_point scanEnd = pacer_.Now();
    ++scan;
    ++stats_.scans;
    stats_.scanTime += scanEnd - scanStart;
    PostScan(scan, scanEnd);
    if (settings_.scans > 0 && scan >= settings_.scans) break;
    const Clock::time_point next = scanStart + settings_.interval;
    if (next > scanEnd) {
      if (!pacer_.SleepUntil(next, stop_)) break;
      scanStart = pacer_.Now();
    } else {
      scanStart = scanEnd;
    }
  }
  stop_.store(true);
  if (input.joinable()) input.join();
  DrainEvents();

  bool failed = stats_.abandoned > 0 || setsFailed_ > 0;
  for (int i = 0; i < writes_.size(); ++i) {
    const int status = writeStatus_[static_cast<size_t>(i)];
    if (status == 0)
      output_.Note(QStringLiteral("write %1: not confirmed").arg(writes_.at(i).text));
    if (status != vantrel::kStatusDone) failed = true;
  }
  stats_.wallTime = pacer_.Now() - start;
  if (settings_.stats) output_.Note(StatsText());
  output_.Flush();
  return failed ? common::kExitFailure : common::kExitOk;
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
  if (!line_.Up()) {
    line_.TryReopen(settings_.timeout);
    if (stop_.load()) return;
  }
  // The pause runs from the end of the last exchange: a wait for the next scan is part of it.
  if (settings_.interFrameDelay.count() > 0 && exchanged_) {
    if (!pacer_.SleepUntil(lastExchange_ + settings_.interFrameDelay, stop_)) return;
  }
  // The same frame stays outstanding until DataCom: it is the one the step sends.
  const ComFrame *frame = api_.ComCommunication();
  if (frame == nullptr) {
    if (blocks_ == 0 && !WritesPending()) return;
    pacer_.SleepUntil(pacer_.Now() + kIdle, stop_);
    return;
  }
  const int varId = frame->var.varId;
  const int kind = frame->var.kind;
  // The frame is the driver's until DataCom; a copy of a QString shares its text.
  const QString what = frame->var.addrText.isEmpty() ? frame->var.area : frame->var.addrText;
  const bool up = line_.Up();
  MonitoredLine line(line_.Current(), settings_.trace || settings_.stats);
  PollStep(api_, *frame, line, settings_.timeout, step_);
  const StepResult &step = step_;
  exchanged_ = true;
  if (settings_.interFrameDelay.count() > 0) lastExchange_ = pacer_.Now();
  stats_.lineTime += line.busy();
  if (line.sent()) ++stats_.framesSent;
  if (step.result == vantrel::kResultGood) ++stats_.goodReplies;
  if (step.result == 0) ++stats_.retries;
  if (settings_.trace) Trace(line, step);
  if (step.result > 1) {
    ++stats_.abandoned;
    output_.Complain(QStringLiteral("%1: request abandoned: %2 (result %3)")
                         .arg(what, Why(step.result, kind))
                         .arg(step.result));
  }
  if (varId == -1 && step.result != vantrel::kResultRetry) ++cyclicDone;
  // The request shares the driver's frame: let go of it, so that the driver builds the next one
  // in place rather than in a copy of its own.
  step_.request = QByteArray();
  DrainEvents();
  if (up && step.linkBroken) line_.Lost();
}

void Poller::Trace(const MonitoredLine &line, const StepResult &step) {
  // Made into text on the output's thread: the exchange only notes what it did and when.
  output_.Note([this, sent = line.sent(), sentAt = line.sentAt(), replyAt = line.replyAt(),
                request = step.request, reply = step.reply, result = step.result] {
    const QString said = QStringLiteral(" result %1").arg(result);
    if (!sent) {
      const LocalTime now = clock_.At(sentAt);
      return TraceLine(now, "->", request) + QStringLiteral(" (line down: not sent)\n") +
             TimeOfDay(now) + QStringLiteral(" <- (line down)") + said;
    }
    const QString out = TraceLine(clock_.At(sentAt), "->", request) + QLatin1Char('\n');
    if (reply.isEmpty()) {
      return out + TimeOfDay(clock_.At(replyAt)) + QStringLiteral(" <- (no reply)") + said;
    }
    return out + TraceLine(clock_.At(replyAt), "<-", reply) + said;
  });
}

void Poller::DrainEvents() {
  for (const DriverEvent &event : TakeDriverEvents(tag_)) {
    const bool done = event.status == vantrel::kStatusDone;
    const QString said = done ? QStringLiteral("done") : QStringLiteral("failed");
    if (event.kind == 1 && event.varId >= 1 && event.varId <= writes_.size()) {
      int &status = writeStatus_[static_cast<size_t>(event.varId - 1)];
      if (status != 0) continue;
      status = done ? vantrel::kStatusDone : vantrel::kStatusAbandoned;
      --writesPending_;
      output_.Note(QStringLiteral("write %1: %2").arg(writes_.at(event.varId - 1).text, said));
    } else if (event.kind == 0 && event.varId == 0) {
      // The driver reports a burst of host writes once, when its last record is done.
      for (const QString &text : shell_.TakeQueued()) {
        output_.Note(QStringLiteral("set %1: %2").arg(text, said));
        if (!done) ++setsFailed_;
      }
    }
  }
}

bool Poller::WritesPending() const {
  return writesPending_ > 0;
}

void Poller::PostScan(int scan, Clock::time_point at) {
  // The copy out of the image is all the communication thread does for a scan; the text is made
  // and written while the next exchange is on the line.
  values_.clear();
  for (const Variable &variable : variables_) {
    AppendValues(api_, variable, settings_.station, image_, values_);
  }
  output_.OutScan(at, scan, values_.data(), static_cast<qsizetype>(values_.size()));
}

QString Poller::StatsText() const {
  const double wall = std::chrono::duration<double>(stats_.wallTime).count();
  const double busy = std::chrono::duration<double>(stats_.lineTime).count();
  const QString mean =
      stats_.scans > 0 ? Milliseconds(stats_.scanTime / stats_.scans) : QStringLiteral("-");
  return Output::Prefixed(
             QStringLiteral("frames sent %1, good replies %2, retries %3, abandoned %4")
                 .arg(stats_.framesSent)
                 .arg(stats_.goodReplies)
                 .arg(stats_.retries)
                 .arg(stats_.abandoned)) +
         QLatin1Char('\n') +
         Output::Prefixed(QStringLiteral("scans %1, scan time %2 ms total, %3 ms mean")
                              .arg(stats_.scans)
                              .arg(Milliseconds(stats_.scanTime), mean)) +
         QLatin1Char('\n') +
         Output::Prefixed(QStringLiteral("line use %1% of %2 s")
                              .arg(wall > 0 ? 100.0 * busy / wall : 0.0, 0, 'f', 1)
                              .arg(wall, 0, 'f', 3));
}

}  // namespace vantrel::host
