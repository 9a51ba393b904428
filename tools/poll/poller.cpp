#include "poll/poller.h"

#include <algorithm>
#include <thread>

#include <unistd.h>

#include "common/options.h"
#include "host/driver_events.h"
#include "host/request_kinds.h"

namespace vantrel::poll {

namespace {

QString Milliseconds(std::chrono::steady_clock::duration d) {
  return QString::number(std::chrono::duration<double, std::milli>(d).count(), 'f', 1);
}

// The variables' elements, a column each, where they lie in the host's units.
std::vector<BlockElements::Element> ElementsOf(const QList<host::Variable> &variables) {
  std::vector<BlockElements::Element> elements;
  for (const host::Variable &variable : variables) {
    for (int i = 0; i < variable.count; ++i) {
      elements.push_back({variable.area, variable.kind, static_cast<qint64>(variable.addr) + i});
    }
  }
  return elements;
}

// A column per shown value: an element, or two words of a 32-bit value, with its variable's
// type, word order and scale.
QList<Column> ColumnsOf(const QList<host::Variable> &variables) {
  QList<Column> columns;
  for (const host::Variable &variable : variables) {
    for (int v = 0; v < variable.Values(); ++v) {
      columns.append(
          {variable.ValueName(v), variable.ValueAddress(v), !variable.IsWord(), variable.Format()});
    }
  }
  return columns;
}

}  // namespace

Poller::Poller(const host::DriverApi &api, PollSettings settings,
               host::ReconnectingLine::Opener opener, QList<host::Variable> variables,
               QList<host::WriteRequest> writes, host::Output &output, std::atomic<bool> &stop,
               host::Pacer &pacer)
    : api_(api),
      settings_(std::move(settings)),
      variables_(std::move(variables)),
      output_(output),
      stop_(stop),
      pacer_(pacer),
      runner_(api, settings_.line, std::move(opener), pacer, output, stop),
      writes_(api, output),
      shell_(api, settings_.line.station, settings_.type, output, stop, writes_),
      elements_(ElementsOf(variables_)),
      printer_(settings_.format, settings_.type, settings_.redraw && !settings_.interactive,
               ColumnsOf(variables_), settings_.redraw ? STDOUT_FILENO : -1) {
  for (const host::WriteRequest &write : writes) writes_.Add(WriteQueue::Source::Option, write);
  shell_.SetWriteContext(settings_.writes);
  statuses_.assign(elements_.size(), host::ReadStatus::NotRead);
  values_.reserve(static_cast<size_t>(printer_.words()));
  output_.SetScanFormatter(
      [this](std::string &out, Clock::time_point at, int scan, const quint16 *values,
             const host::ReadStatus *statuses, qsizetype count) {
        printer_.AppendScan(out, clock_.At(at), scan, values, count, statuses);
      },
      // Messages on the same terminal go above a table drawn in place.
      {[this](std::string &out) { return printer_.AppendLift(out); },
       [this](std::string &out) { printer_.AppendRedraw(out); }});
}

Poller::~Poller() {
  output_.Flush();  // what is queued may use the printer and the clock
  output_.SetScanFormatter(nullptr);
}

bool Poller::Open(QString &error) {
  return runner_.Open(error);
}

void Poller::SetUpDriver() {
  QList<VarConfig> configs;
  for (const host::Variable &variable : variables_) {
    VarConfig config;
    config.area = variable.area;
    config.addr = variable.addr;
    config.count = variable.count;
    config.addrText = variable.ElementText();
    configs.append(config);
  }
  blocks_ = runner_.SetUp(configs);
}

int Poller::Run() {
  const Clock::time_point start = pacer_.Now();
  SetUpDriver();
  std::thread input;
  if (settings_.interactive) input = std::thread([this] { shell_.Serve(settings_.inputFd); });
  // A run with nothing to show (writes alone) writes nothing on the output stream, not even the
  // header: a log it is appended to stays clean.
  if (!variables_.isEmpty()) output_.Out([this] { return printer_.Header(); });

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
    const Clock::time_point next = host::NextScan(scanStart, scanEnd, settings_.interval);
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

  const bool failed = runner_.Counts().abandoned > 0 || writes_.failed() > 0;
  stats_.wallTime = pacer_.Now() - start;
  if (settings_.line.stats) output_.Note(StatsText());
  output_.Flush();
  return failed ? common::kExitFailure : common::kExitOk;
}

bool Poller::Scan() {
  std::fill(statuses_.begin(), statuses_.end(), host::ReadStatus::NotRead);
  cyclicDone_ = 0;
  blockFailed_ = false;
  for (;;) {
    if (Ending()) return false;
    RefuseWhileDown();  // a write refused is no reason for a step
    if (cyclicDone_ >= blocks_ && !writes_.Pending()) return true;
    // While the line does not answer, one block of a scan asks it (with its retries): the rest
    // of the scan is shown at once as not read, instead of a timeout for each block.
    if (blockFailed_ && !runner_.health().up() && !writes_.Pending()) {
      MarkUnread();
      return true;
    }
    Step();
  }
}

bool Poller::WaitSendingWrites(Clock::time_point until) {
  // Writes and gets that come meanwhile are sent at once, a get answered with what the
  // controller holds then; looked for this often.
  constexpr std::chrono::milliseconds kLook{20};
  for (;;) {
    if (Ending()) return false;
    RefuseWhileDown();
    if (writes_.Pending() || shell_.ReadsPending()) {
      Step();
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
  while (!stop_.load() && (writes_.Pending() || shell_.ReadsPending()) && pacer_.Now() < until) {
    Step();
  }
}

void Poller::RefuseWhileDown() {
  // Writes and gets are not queued behind a silent line's retries; the scans' blocks find out
  // when it answers again. Without any to poll, they are what asks it.
  if (runner_.health().up() || blocks_ == 0) return;
  const QString refusal = QStringLiteral("not sent: ") + host::LineReason(runner_.health().state());
  writes_.Feed(runner_.info(), refusal);
  shell_.FeedReads(refusal);
}

void Poller::BeforeStep() {
  RefuseWhileDown();
  writes_.Feed(runner_.info());
  shell_.FeedReads();
}

void Poller::OnLineState(const host::LineHealth &health) {
  if (!health.up()) MarkUnread();
}

void Poller::MarkUnread() {
  const host::ReadStatus reason = runner_.health().state() == host::LineState::Lost
                                      ? host::ReadStatus::LineLost
                                      : host::ReadStatus::LineNotAnswering;
  for (host::ReadStatus &status : statuses_) {
    if (status != host::ReadStatus::Good) status = reason;
  }
}

void Poller::OnExchange(const host::Exchange &exchange) {
  const VarInfo &block = exchange.record;
  const int result = exchange.step.result;
  if (exchange.abandoned()) {
    // While the line is down (not answering, lost, refused) the reason is the line's.
    const QString why = runner_.AbandonedReason(exchange);
    if (block.kind == host::kGetReadKind) {
      shell_.ReadFailed(block.varId, why);  // the get says it
    } else {
      const QString what = block.addrText.isEmpty() ? block.area : block.addrText;
      output_.Complain(
          QStringLiteral("%1: request abandoned: %2 (result %3)").arg(what, why).arg(result));
    }
  }
  if (exchange.cyclic() && result != vantrel::kResultRetry) {
    NoteBlock(block, result);
    ++cyclicDone_;
    if (exchange.abandoned()) blockFailed_ = true;
  }
  // An abandoned write may have been put into the image as it was encoded: what the image
  // holds for its elements was not read, whatever this scan read for them before.
  writes_.Attempted(block.kind, block.varId, exchange.sent,
                    exchange.abandoned() ? exchange.Why() : QString());
  if ((block.kind == host::kOptionWriteKind || block.kind == host::kSetWriteKind) &&
      exchange.abandoned()) {
    elements_.ForEachWritten(block,
                             [this](std::size_t i) { statuses_[i] = host::ReadStatus::NotRead; });
  }
  DrainEvents();
}

void Poller::NoteBlock(const VarInfo &block, int result) {
  host::ReadStatus status = host::ReadStatus::Good;
  if (result != vantrel::kResultGood) {
    switch (vantrel::AbandonedBase(result, block.kind)) {
      case vantrel::kResultBadReply:
        status = host::ReadStatus::BadReply;
        break;
      case vantrel::kResultWrongLength:
        status = host::ReadStatus::WrongLength;
        break;
      default:
        status = host::ReadStatus::NoReply;
        break;
    }
  }
  // The block's units: contact bytes for T and C, words for the other areas (16 bits each for
  // P to F).
  elements_.ForEachRead(block, [this, status](std::size_t i) { statuses_[i] = status; });
}

void Poller::DrainEvents() {
  for (const host::DriverEvent &event : host::TakeDriverEvents(runner_.eventTag())) {
    if (!writes_.Take(event)) shell_.Take(event);
  }
}

void Poller::PostScan(int scan, Clock::time_point at) {
  // The copy out of the image is all the communication thread does for a scan; the text is made
  // and written while the next exchange is on the line.
  values_.clear();
  for (const host::Variable &variable : variables_) {
    host::AppendValues(api_, variable, settings_.line.station, image_, values_);
  }
  output_.OutScan(at, scan, values_.data(), static_cast<qsizetype>(values_.size()),
                  values_.size() == statuses_.size() ? statuses_.data() : nullptr);
}

QString Poller::StatsText() const {
  const double wall = std::chrono::duration<double>(stats_.wallTime).count();
  const double busy = std::chrono::duration<double>(runner_.lineTime()).count();
  const QString mean =
      stats_.scans > 0 ? Milliseconds(stats_.scanTime / stats_.scans) : QStringLiteral("-");
  return runner_.FramesText() + QLatin1Char('\n') +
         host::Output::Prefixed(QStringLiteral("scans %1, scan time %2 ms total, %3 ms mean")
                                    .arg(stats_.scans)
                                    .arg(Milliseconds(stats_.scanTime), mean)) +
         QLatin1Char('\n') +
         host::Output::Prefixed(QStringLiteral("line use %1% of %2 s")
                                    .arg(wall > 0 ? 100.0 * busy / wall : 0.0, 0, 'f', 1)
                                    .arg(wall, 0, 'f', 3)) +
         QLatin1Char('\n') + runner_.SkippedText() + QLatin1Char('\n') +
         runner_.exchangeStats().Text();
}

}  // namespace vantrel::poll
