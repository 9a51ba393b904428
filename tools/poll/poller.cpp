#include "poll/poller.h"

#include <algorithm>
#include <thread>

#include <unistd.h>

#include "common/options.h"
#include "poll/driver_events.h"
#include "poll/frame_trace.h"
#include "poll/monitored_line.h"
#include "poll/reply_reason.h"
#include "poll/request_timeout.h"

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

// A column per shown value: an element, or two words of a 32-bit value, with its variable's
// type, word order and scale.
QList<Column> ColumnsOf(const QList<Variable> &variables) {
  QList<Column> columns;
  for (const Variable &variable : variables) {
    for (int v = 0; v < variable.Values(); ++v) {
      columns.append(
          {variable.ValueName(v), variable.ValueAddress(v), !variable.IsWord(), variable.Format()});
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
      output_(output),
      stop_(stop),
      pacer_(pacer),
      line_(std::move(opener), settings_.lineName, pacer, output, stop, settings_.trace),
      writes_(api, output),
      shell_(api, settings_.station, settings_.type, output, stop, writes_),
      tag_(NewEventTag()),
      printer_(settings_.format, settings_.type, settings_.redraw && !settings_.interactive,
               ColumnsOf(variables_), settings_.redraw ? STDOUT_FILENO : -1) {
  for (const WriteRequest &write : writes) writes_.Add(WriteQueue::Source::Option, write);
  for (const Variable &variable : variables_) {
    for (int i = 0; i < variable.count; ++i) {
      const qint64 at = static_cast<qint64>(variable.addr) + i;
      covers_.push_back({variable.area, variable.kind, at});
    }
  }
  statuses_.assign(covers_.size(), ReadStatus::NotRead);
  const LineTiming timing{settings_.baud, settings_.bitsPerCharacter, settings_.blockSize};
  collecting_.quiet = settings_.charTimeout.count() > 0
                          ? settings_.charTimeout
                          : InterCharacterTimeout(timing, settings_.network);
  collecting_.echo = settings_.echo;
  collecting_.settle = SettleTime(collecting_.quiet);
  values_.reserve(static_cast<size_t>(printer_.words()));
  output_.SetScanFormatter(
      [this](std::string &out, Clock::time_point at, int scan, const quint16 *values,
             const ReadStatus *statuses, qsizetype count) {
        printer_.AppendScan(out, clock_.At(at), scan, values, count, statuses);
      },
      // Messages on the same terminal go above a table drawn in place.
      {[this](std::string &out) { return printer_.AppendLift(out); },
       [this](std::string &out) { printer_.AppendRedraw(out); }});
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
  while (!Ending()) {
    if (blocks_ == 0) {
      // Nothing to poll: the run writes, and ends when the writes have (or, interactive, when
      // told to).
      if (!settings_.interactive && !writes_.Pending()) break;
      if (!WaitSendingWrites(pacer_.Now() + settings_.interval)) break;
      continue;
    }
    if (!Scan()) break;
    const Clock::time_point scanEnd = pacer_.Now();
    ++scan;
    ++stats_.scans;
    stats_.scanTime += scanEnd - scanStart;
    PostScan(scan, scanEnd);
    if (settings_.scans > 0 && scan >= settings_.scans) break;
    // A scan that overran its interval (a slow reply, a reconnect) is followed at the next
    // interval's start, not at once: two scans never come together, however late the first.
    Clock::time_point next = scanStart + settings_.interval;
    if (settings_.interval.count() > 0 && next <= scanEnd) {
      next += settings_.interval * ((scanEnd - next) / settings_.interval + 1);
    }
    if (next > scanEnd) {
      if (!WaitSendingWrites(next)) break;
      scanStart = pacer_.Now();
    } else {
      scanStart = scanEnd;
    }
  }
  FinishWrites();
  stop_.store(true);
  if (input.joinable()) input.join();
  DrainEvents();
  writes_.Abandon();
  shell_.Abandon();

  const bool failed = stats_.abandoned > 0 || writes_.failed() > 0;
  stats_.wallTime = pacer_.Now() - start;
  if (settings_.stats) output_.Note(StatsText());
  output_.Flush();
  return failed ? common::kExitFailure : common::kExitOk;
}

bool Poller::Scan() {
  std::fill(statuses_.begin(), statuses_.end(), ReadStatus::NotRead);
  int cyclicDone = 0;
  for (;;) {
    if (Ending()) return false;
    if (cyclicDone >= blocks_ && !writes_.Pending()) return true;
    Step(cyclicDone);
  }
}

bool Poller::WaitSendingWrites(Clock::time_point until) {
  // Writes that come meanwhile are sent at once; looked for this often.
  constexpr std::chrono::milliseconds kLook{20};
  int notCounted = 0;
  for (;;) {
    if (Ending()) return false;
    if (writes_.Pending()) {
      Step(notCounted);
      continue;
    }
    const Clock::time_point now = pacer_.Now();
    if (now >= until) return true;
    if (!pacer_.SleepUntil(std::min(until, now + kLook), stop_)) return false;
  }
}

void Poller::FinishWrites() {
  // After a quit the writes and gets taken so far are sent (each within its retries and
  // timeouts), for a bounded time; a stop ends that at once.
  if (stop_.load()) return;
  writes_.Close();
  const Clock::time_point until = pacer_.Now() + kFinishWrites;
  int notCounted = 0;
  while (!stop_.load() && (writes_.Pending() || shell_.ReadsPending()) && pacer_.Now() < until) {
    Step(notCounted);
  }
}

void Poller::Step(int &cyclicDone) {
  writes_.Feed(info_);
  shell_.FeedReads();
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
    pacer_.SleepUntil(pacer_.Now() + kIdle, stop_);
    return;
  }
  const int varId = frame->var.varId;
  const int kind = frame->var.kind;
  // The frame is the driver's until DataCom: the block is copied (its strings share their text).
  const VarInfo block = frame->var;
  const QString what = block.addrText.isEmpty() ? block.area : block.addrText;
  const bool up = line_.Up();
  const std::chrono::milliseconds timeout =
      settings_.timeoutGiven ? settings_.timeout
                             : RequestTimeout(*frame, {settings_.baud, settings_.bitsPerCharacter,
                                                       settings_.blockSize});
  // What the reply is judged by, for the trace and the statistics: the frame itself is the
  // driver's only until DataCom.
  const ComFrame form = ReplyForm(*frame);
  MonitoredLine line(line_.Current(), settings_.trace || settings_.stats, &pacer_);
  PollStep(api_, *frame, line, timeout, step_, &stop_, collecting_);
  const StepResult &step = step_;
  if (step.interrupted) return;  // the run is stopped: nothing of this exchange is reported
  if (settings_.stats) {
    exchangeStats_.Record(
        line.replyAt() - line.sentAt(),
        line.sent() ? OutcomeOf(JudgeReply(form, step.reply)) : ExchangeOutcome::LineDown);
  }
  exchanged_ = true;
  if (settings_.interFrameDelay.count() > 0) lastExchange_ = pacer_.Now();
  stats_.lineTime += line.busy();
  if (line.sent()) ++stats_.framesSent;
  stats_.noiseBytes += static_cast<long>(step.noise);
  stats_.echoBytes += static_cast<long>(step.echo);
  if (step.result == vantrel::kResultGood) {
    ++stats_.goodReplies;
    line_.Answered();
  }
  if (step.result == 0) ++stats_.retries;
  if (settings_.trace) Trace(line, step, form);
  if (step.result > 1) {
    ++stats_.abandoned;
    if (kind == CommandShell::kGetKind) {
      shell_.ReadFailed(varId, Why(step.result, kind));  // the get says it
    } else {
      output_.Complain(QStringLiteral("%1: request abandoned: %2 (result %3)")
                           .arg(what, Why(step.result, kind))
                           .arg(step.result));
    }
  }
  if (varId == -1 && kind == 0 && step.result != vantrel::kResultRetry) {
    NoteBlock(block, step.result);
    ++cyclicDone;
  }
  // An abandoned write may have been put into the image as it was encoded: what the image
  // holds for its elements was not read, whatever this scan read for them before.
  if ((kind == WriteQueue::kOptionKind || kind == WriteQueue::kSetKind) && step.result > 1) {
    for (std::size_t i = 0; i < covers_.size(); ++i) {
      const Cover &cover = covers_[i];
      const qint64 end =
          block.addr + (cover.kind == ElementKind::Word ? std::max(block.count, 1) : 1);
      if (cover.area == block.area && cover.addr >= block.addr && cover.addr < end) {
        statuses_[i] = ReadStatus::NotRead;
      }
    }
  }
  // The request shares the driver's frame: let go of it, so that the driver builds the next one
  // in place rather than in a copy of its own.
  step_.request = QByteArray();
  DrainEvents();
  if (up && step.linkBroken) line_.Lost();
}

void Poller::Trace(const MonitoredLine &line, const StepResult &step, const ComFrame &form) {
  // Made into text on the output's thread: the exchange only notes what it did and when.
  // The bytes are copied, not shared: the driver writes its next request, and the line its
  // next reply, into the buffers these came in, and whether a shared buffer is still shared is
  // read without ordering against the other thread's last use of it.
  output_.Note([this, sent = line.sent(), sentAt = line.sentAt(), replyAt = line.replyAt(),
                request = QByteArray(step.request.constData(), step.request.size()),
                reply = QByteArray(step.reply.constData(), step.reply.size()), result = step.result,
                discarded = step.discarded, noise = step.noise, echo = step.echo, form] {
    const QString said = QStringLiteral(" result %1").arg(result);
    // What was left of a failed exchange, dropped before this request.
    const QString dropped =
        discarded > 0 ? TimeOfDay(clock_.At(sentAt)) +
                            QStringLiteral(" discarded %1 bytes left on the line\n").arg(discarded)
                      : QString();
    if (!sent) {
      const LocalTime now = clock_.At(sentAt);
      return dropped + TraceLine(now, "->", request) + QStringLiteral(" (line down: not sent)\n") +
             TimeOfDay(now) + QStringLiteral(" <- (line down)") + said;
    }
    // What was skipped before the reply: "skipped echo 14 bytes", "skipped noise 3 bytes".
    QString skipped;
    if (echo > 0) {
      skipped += TimeOfDay(clock_.At(replyAt)) +
                 QStringLiteral(" skipped echo %1 bytes\n").arg(static_cast<qint64>(echo));
    }
    if (noise > 0) {
      skipped += TimeOfDay(clock_.At(replyAt)) +
                 QStringLiteral(" skipped noise %1 bytes\n").arg(static_cast<qint64>(noise));
    }
    const QString out =
        dropped + TraceLine(clock_.At(sentAt), "->", request) + QLatin1Char('\n') + skipped;
    if (reply.isEmpty()) {
      return out + TimeOfDay(clock_.At(replyAt)) + QStringLiteral(" <- (no reply)") + said;
    }
    // A reply that does not answer its request says why.
    const QString why = ReplyReason(form, reply);
    return out + TraceLine(clock_.At(replyAt), "<-", reply) + said +
           (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
  });
}

void Poller::NoteBlock(const VarInfo &block, int result) {
  ReadStatus status = ReadStatus::Good;
  if (result != vantrel::kResultGood) {
    switch (vantrel::AbandonedBase(result, block.kind)) {
      case vantrel::kResultBadReply:
        status = ReadStatus::BadReply;
        break;
      case vantrel::kResultWrongLength:
        status = ReadStatus::WrongLength;
        break;
      default:
        status = ReadStatus::NoReply;
        break;
    }
  }
  // The block's units: contact bytes for T and C, words for the other areas (16 bits each for
  // P to F).
  const qint64 first = block.addr;
  const qint64 count = std::max(block.count, 0);
  for (std::size_t i = 0; i < covers_.size(); ++i) {
    const Cover &cover = covers_[i];
    if (cover.area != block.area) continue;
    qint64 at = cover.addr;
    qint64 end = first + count;
    if (cover.kind == ElementKind::Bit) at = cover.addr / 16;
    if (cover.kind == ElementKind::Contact) end = first + 8 * count;
    if (at >= first && at < end) statuses_[i] = status;
  }
}

void Poller::DrainEvents() {
  for (const DriverEvent &event : TakeDriverEvents(tag_)) {
    if (!writes_.Take(event)) shell_.Take(event);
  }
}

void Poller::PostScan(int scan, Clock::time_point at) {
  // The copy out of the image is all the communication thread does for a scan; the text is made
  // and written while the next exchange is on the line.
  values_.clear();
  for (const Variable &variable : variables_) {
    AppendValues(api_, variable, settings_.station, image_, values_);
  }
  output_.OutScan(at, scan, values_.data(), static_cast<qsizetype>(values_.size()),
                  values_.size() == statuses_.size() ? statuses_.data() : nullptr);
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
                              .arg(wall, 0, 'f', 3)) +
         QLatin1Char('\n') +
         Output::Prefixed(QStringLiteral("skipped noise %1 bytes, echo %2 bytes")
                              .arg(stats_.noiseBytes)
                              .arg(stats_.echoBytes)) +
         QLatin1Char('\n') + exchangeStats_.Text();
}

}  // namespace vantrel::host
