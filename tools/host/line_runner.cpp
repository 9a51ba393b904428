#include "host/line_runner.h"

#include "host/driver_events.h"
#include "host/frame_trace.h"
#include "host/monitored_line.h"
#include "host/reply_reason.h"
#include "host/request_timeout.h"
#include "protocol/frame.h"

namespace vantrel::host {

namespace {

// The driver has a turn without a request after five of a queue's in a row, so one empty turn
// is no reason to wait; a second in a row is: there is nothing to send.
constexpr std::chrono::milliseconds kIdle{1};

// The counters have one writer, the line's thread, and are read from others: a plain add, no
// locked instruction on the polling path.
// A request's trace line, after the line of what was left of a failed exchange and dropped
// before it, if anything was.
QString RequestLines(const LocalTime &at, const QByteArray &request, qsizetype discarded) {
  const QString dropped =
      discarded > 0
          ? TimeOfDay(at) + QStringLiteral(" discarded %1 bytes left on the line\n").arg(discarded)
          : QString();
  return dropped + TraceLine(at, "->", request);
}

void Add(std::atomic<long> &counter, long n) {
  counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

}  // namespace

QString AbandonedWhy(int result, int kind) {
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

QString Exchange::Why() const {
  return AbandonedWhy(step.result, record.kind);
}

Pacer::Clock::time_point NextScan(Pacer::Clock::time_point start, Pacer::Clock::time_point end,
                                  std::chrono::milliseconds interval) {
  if (interval.count() <= 0) return end;
  Pacer::Clock::time_point next = start + interval;
  if (next <= end) next += interval * ((end - next) / interval + 1);
  return next;
}

LineRunner::LineRunner(const DriverApi &api, LineSettings settings, ReconnectingLine::Opener opener,
                       Pacer &pacer, Output &output, std::atomic<bool> &stop)
    : api_(api),
      settings_(std::move(settings)),
      pacer_(pacer),
      output_(output),
      stop_(stop),
      line_(std::move(opener), settings_.lineName, pacer, output, stop, settings_.trace),
      tag_(NewEventTag()) {
  collecting_.quiet = settings_.charTimeout.count() > 0
                          ? settings_.charTimeout
                          : InterCharacterTimeout(settings_, settings_.network);
  collecting_.echo = settings_.echo;
  collecting_.settle = SettleTime(collecting_.quiet);
  if (settings_.spin.count() > 0) collecting_.spin = &replySpin_;
}

LineRunner::~LineRunner() {
  if (setUp_) {
    api_.RegistCallBackFuncIntf(nullptr, 0);
    api_.SetComInfo(nullptr);
  }
  TakeDriverEvents(tag_);
  output_.Flush();  // what is queued may use the clock
}

bool LineRunner::Open(QString &error) {
  return line_.Open(error);
}

int LineRunner::SetUp(const QList<VarConfig> &pollList) {
  info_ = ComInfo{};
  info_.blockSize = settings_.blockSize;
  info_.maxRetries = settings_.retries;
  info_.defaultStation = settings_.station;
  info_.writeMode = vantrel::kWriteModeSend;
  info_.callbackTag = tag_;
  api_.SetComInfo(&info_);
  api_.RegistCallBackFuncIntf(&RecordDriverEvent, tag_);
  setUp_ = true;
  QList<VarConfig> configs = pollList;  // the driver's argument is not const
  return api_.ReCreatReadVarList(&configs);
}

int LineRunner::Repoll(const QList<VarConfig> &pollList) {
  if (!setUp_) return SetUp(pollList);
  QList<VarConfig> configs = pollList;
  return api_.ReCreatReadVarList(&configs);
}

bool LineRunner::Step(LineObserver &observer) {
  observer.BeforeStep();
  if (!line_.Up()) {
    line_.TryReopen(settings_.timeout);
    if (stop_.load()) return false;
  }
  // The pause runs from the end of the last exchange: a wait for the next scan is part of it.
  if (settings_.interFrameDelay.count() > 0 && exchanged_) {
    if (!pacer_.SleepUntil(lastExchange_ + settings_.interFrameDelay, stop_)) return false;
  }
  // The same frame stays outstanding until DataCom: it is the one the step sends.
  const ComFrame *frame = api_.ComCommunication();
  if (frame == nullptr) {
    // A report of a record the driver could never send may have come.
    observer.OnIdle();
    if (++idleTurns_ > 1) pacer_.SleepUntil(pacer_.Now() + kIdle, stop_);
    return false;
  }
  idleTurns_ = 0;
  // The frame is the driver's until DataCom: the record is copied (its strings share their text).
  const VarInfo record = frame->var;
  const bool up = line_.Up();
  const bool trace = settings_.trace;
  const bool figures = settings_.stats || keepFigures_;
  const std::chrono::milliseconds timeout =
      settings_.timeoutGiven ? settings_.timeout : RequestTimeout(*frame, settings_);
  // What the reply is judged by, for the trace and the figures.
  const ComFrame form = trace || figures ? ReplyForm(*frame) : ComFrame{};
  MonitoredLine line(line_.Current(), trace || figures, &pacer_);
  // Whom the request is for, and its line in the trace as it goes out: a silent line shows what
  // was sent while the reply is awaited, and a run stopped meanwhile still shows it.
  const QString who = trace ? observer.Who(record) : QString();
  if (trace) line.OnSent([this, &line, &who] { TraceRequest(line, step_, who); });
  PollStep(api_, *frame, line, timeout, step_, &stop_, collecting_);
  const StepResult &step = step_;
  if (step.interrupted) {
    // The run is stopped: nothing more of this exchange is told, but it went out.
    if (line.sent()) Add(counts_.framesSent, 1);
    return false;
  }
  if (figures) {
    const ExchangeOutcome outcome =
        line.sent() ? OutcomeOf(JudgeReply(form, step.reply)) : ExchangeOutcome::LineDown;
    exchangeStats_.Record(line.replyAt() - line.sentAt(), outcome);
    if (outcome == ExchangeOutcome::Good || outcome == ExchangeOutcome::BadReply) {
      replyTimes_.Observe(line.replyAt() - line.sentAt());
    }
  }
  exchanged_ = true;
  if (settings_.interFrameDelay.count() > 0) lastExchange_ = pacer_.Now();
  lineTime_ += line.busy();
  if (line.sent()) Add(counts_.framesSent, 1);
  if (step.noise > 0) Add(counts_.noiseBytes, static_cast<long>(step.noise));
  if (step.echo > 0) Add(counts_.echoBytes, static_cast<long>(step.echo));
  if (step.result == vantrel::kResultGood) {
    Add(counts_.goodReplies, 1);
    line_.Answered();
  }
  if (step.result == vantrel::kResultRetry) Add(counts_.retries, 1);
  if (IsAbandoned(step.result)) {
    Add(counts_.abandoned, 1);
    Add(counts_.abandonedBy[static_cast<std::size_t>(CauseOf(step.result, record.kind, up))], 1);
  }
  if (trace) Trace(line, step, form, who);
  // The clock is read only for an exchange that may begin or date an outage.
  const bool good = step.result == vantrel::kResultGood;
  const bool replied = !step.reply.isEmpty();
  const bool judged = !good || !health_.up();
  LineOutcome outcome;
  if (judged) {
    outcome.at = good || replied ? Clock::time_point{} : pacer_.Now();
    outcome.good = good;
    outcome.replied = replied;
    outcome.abandoned = IsAbandoned(step.result);
    outcome.linkBroken = up && step.linkBroken;
    if (outcome.linkBroken) outcome.at = pacer_.Now();
  }
  const Exchange exchange{record,
                          step,
                          line.sent(),
                          up,
                          line_.Up() && !step.linkBroken,
                          judged && health_.TakesDown(outcome)};
  observer.OnExchange(exchange);
  if (judged) {
    if (health_.Note(outcome)) {
      state_.store(health_.state(), std::memory_order_relaxed);
      SayState();
      observer.OnLineState(health_);
    }
  }
  // The request shares the driver's frame: let go of it, so that the driver builds the next one
  // in place rather than in a copy of its own.
  step_.request = QByteArray();
  if (up && step.linkBroken) line_.Lost();
  return true;
}

void LineRunner::SayState() {
  // A lost line is said by the reconnecting line, and so is its return.
  switch (health_.state()) {
    case LineState::NotAnswering:
      output_.Note([this, since = health_.since()] {
        return Output::Prefixed(QStringLiteral("line not answering since %1: nothing it holds is "
                                               "shown as read until it answers")
                                    .arg(TimeOfDay(clock_.At(since))));
      });
      break;
    case LineState::Up:
      if (wasNotAnswering_) output_.Complain(QStringLiteral("line answering again"));
      break;
    case LineState::Lost:
      break;
  }
  wasNotAnswering_ = health_.state() == LineState::NotAnswering;
}

void LineRunner::TraceRequest(const MonitoredLine &line, const StepResult &step,
                              const QString &who) {
  // The bytes are copied: the driver builds its next request in the buffer this one shares.
  output_.Note([this, sentAt = line.sentAt(),
                request = QByteArray(step.request.constData(), step.request.size()),
                discarded = step.discarded,
                who = who.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(who)] {
    return RequestLines(clock_.At(sentAt), request, discarded) + who;
  });
}

QString LineRunner::DownReason() const {
  if (health_.up()) return {};
  const QString refusal = line_.refusal();
  return refusal.isEmpty() ? LineReason(health_.state())
                           : QStringLiteral("line refused: ") + refusal;
}

QString LineRunner::AbandonedReason(const Exchange &exchange) const {
  const QString down = DownReason();
  if (!down.isEmpty()) return down;
  return exchange.wasUp ? exchange.Why() : QStringLiteral("line down");
}

AbandonedCause LineRunner::CauseOf(int result, int kind, bool wasUp) const {
  // As AbandonedReason words it: the line's state first, then DataCom's.
  if (!health_.up()) {
    if (!line_.refusal().isEmpty()) return AbandonedCause::LineRefused;
    return health_.state() == LineState::Lost ? AbandonedCause::LineLost
                                              : AbandonedCause::LineNotAnswering;
  }
  if (!wasUp) return AbandonedCause::LineDown;
  switch (vantrel::AbandonedBase(result, kind)) {
    case vantrel::kResultBadReply:
      return AbandonedCause::BadReply;
    case vantrel::kResultNoReply:
      return AbandonedCause::NoReply;
    case vantrel::kResultWrongLength:
      return AbandonedCause::WrongLength;
    default:
      return AbandonedCause::Failed;
  }
}

LineCounts LineRunner::Counts() const {
  constexpr auto relaxed = std::memory_order_relaxed;
  LineCounts counts{counts_.framesSent.load(relaxed), counts_.goodReplies.load(relaxed),
                    counts_.retries.load(relaxed),    counts_.abandoned.load(relaxed),
                    counts_.noiseBytes.load(relaxed), counts_.echoBytes.load(relaxed)};
  for (std::size_t i = 0; i < counts.abandonedBy.size(); ++i) {
    counts.abandonedBy[i] = counts_.abandonedBy[i].load(relaxed);
  }
  return counts;
}

QString LineRunner::FramesText() const {
  const LineCounts counts = Counts();
  return Output::Prefixed(
      QStringLiteral("frames sent %1, good replies %2, retries %3, abandoned %4")
          .arg(counts.framesSent)
          .arg(counts.goodReplies)
          .arg(counts.retries)
          .arg(counts.abandoned));
}

QString LineRunner::SkippedText() const {
  const LineCounts counts = Counts();
  return Output::Prefixed(QStringLiteral("skipped noise %1 bytes, echo %2 bytes")
                              .arg(counts.noiseBytes)
                              .arg(counts.echoBytes));
}

void LineRunner::Trace(const MonitoredLine &line, const StepResult &step, const ComFrame &form,
                       QString who) {
  // Made into text on the output's thread: the exchange only notes what it did and when.
  // The bytes are copied, not shared: the driver writes its next request, and the line its
  // next reply, into the buffers these came in, and whether a shared buffer is still shared is
  // read without ordering against the other thread's last use of it.
  output_.Note([this, sent = line.sent(), sentAt = line.sentAt(), replyAt = line.replyAt(),
                request = line.sent() ? QByteArray()
                                      : QByteArray(step.request.constData(), step.request.size()),
                reply = QByteArray(step.reply.constData(), step.reply.size()), result = step.result,
                discarded = step.discarded, noise = step.noise, echo = step.echo, form,
                who = who.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(who)] {
    const QString said = who + QStringLiteral(" result %1").arg(result);
    if (!sent) {
      const LocalTime now = clock_.At(sentAt);
      return RequestLines(now, request, discarded) + QStringLiteral(" (line down: not sent)") +
             who + QLatin1Char('\n') + TimeOfDay(now) + QStringLiteral(" <- (line down)") + said;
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
    const QString &out = skipped;
    if (reply.isEmpty()) {
      return out + TimeOfDay(clock_.At(replyAt)) + QStringLiteral(" <- (no reply)") + said;
    }
    // A reply that does not answer its request says why.
    const QString why = ReplyReason(form, reply);
    return out + TraceLine(clock_.At(replyAt), "<-", reply) + said +
           (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
  });
}

}  // namespace vantrel::host
