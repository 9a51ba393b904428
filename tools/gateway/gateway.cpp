/*
 * Serves Modbus clients, an MQTT bridge and a web console over one line to the controller.
 * OnRequest answers a read from the driver's image where the poll covers it; other work is queued
 * as a Job, as tag writes are by SubmitWrite. On Serve's thread, Step feeds the jobs' records to
 * the driver and makes one exchange, DrainEvents credits the driver's reports to the jobs, and
 * Advance takes a job from its writes to its reads and on to Finish. incomingMutex_ guards the
 * handover between threads, countsMutex_ the counters.
 */
#include "gateway/gateway.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <climits>

#include "common/element.h"
#include "common/options.h"
#include "common/printable.h"
#include "gateway/driver_records.h"
#include "gateway/json_string.h"
#include "gateway/mqtt_payload.h"
#include "poll/frame_trace.h"
#include "poll/monitored_line.h"
#include "poll/reply_reason.h"
#include "poll/request_timeout.h"
#include "poll/typed_value.h"
#include "protocol/frame.h"

namespace vantrel::gateway {

namespace {

// A job fails with one of these two codes; a failure of 0 means that nothing has gone wrong so
// far.
constexpr std::uint8_t kDeviceFailure = 0x04;
constexpr std::uint8_t kTargetFailed = 0x0B;
// The longest a wait for work goes without looking at stop (set by a signal handler).
constexpr std::chrono::milliseconds kLook{100};
// Without a poll list: how often the communication thread looks at the line when idle.
constexpr std::chrono::milliseconds kIdle{100};

// Whether an element of a lies in b.
bool Overlap(const std::vector<Run> &a, const std::vector<Run> &b) {
  for (const Run &x : a) {
    for (const Run &y : b) {
      // A run ends before first + count: 10 count 5 does not overlap 15 count 2, 10 count 6 does.
      // The 64-bit sums cannot wrap.
      if (x.area == y.area && qint64{x.first} < qint64{y.first} + y.count &&
          qint64{y.first} < qint64{x.first} + x.count) {
        return true;
      }
    }
  }
  return false;
}

const char *FunctionName(std::uint8_t function) {
  switch (function) {
    case kReadCoils:
      return "read coils";
    case kReadDiscreteInputs:
      return "read discrete inputs";
    case kReadHoldingRegisters:
      return "read holding registers";
    case kReadInputRegisters:
      return "read input registers";
    case kWriteSingleCoil:
      return "write single coil";
    case kWriteSingleRegister:
      return "write single register";
    case kWriteMultipleCoils:
      return "write multiple coils";
    case kWriteMultipleRegisters:
      return "write multiple registers";
    case kReadWriteRegisters:
      return "read/write registers";
    default:
      return "function";
  }
}

const char *ExceptionName(int code) {
  switch (code) {
    case 0x01:
      return "illegal function";
    case 0x02:
      return "illegal data address";
    case 0x03:
      return "illegal data value";
    case 0x04:
      return "server device failure";
    case 0x0B:
      return "gateway target device failed to respond";
    default:
      return "exception";
  }
}

// "0x0B".
QString Hex(int code) {
  return QStringLiteral("0x") + QString::number(code, 16).toUpper().rightJustified(2, u'0');
}

// How a request names what it asks for: "read holding registers 100 count 10".
QString RequestText(const Request &request) {
  QString text = QStringLiteral("%1 %2")
                     .arg(QLatin1String(FunctionName(request.function)))
                     .arg(request.address);
  if (request.count != 1) text += QStringLiteral(" count %1").arg(request.count);
  if (request.function == kReadWriteRegisters) {
    text +=
        QStringLiteral(", writing %1 count %2").arg(request.writeAddress).arg(request.writeCount);
  }
  return text;
}

}  // namespace

Gateway::Gateway(const host::DriverApi &api, GatewaySettings settings,
                 host::ReconnectingLine::Opener opener, host::Output &output,
                 std::atomic<bool> &stop, host::Pacer &pacer)
    : api_(api),
      settings_(std::move(settings)),
      output_(output),
      stop_(stop),
      pacer_(pacer),
      line_(std::move(opener), settings_.line.lineName, pacer, output, stop, settings_.line.trace),
      coverage_(settings_.map.poll),
      server_(*this),
      tag_(host::NewEventTag()) {
  const host::LineTiming timing{settings_.line.baud, settings_.line.bitsPerCharacter,
                                settings_.line.blockSize};
  collecting_.quiet = settings_.line.charTimeout.count() > 0
                          ? settings_.line.charTimeout
                          : host::InterCharacterTimeout(timing, settings_.line.network);
  collecting_.echo = settings_.line.echo;
  collecting_.settle = host::SettleTime(collecting_.quiet);
  // A tag's place in settings_.tags is its index in tagStates_, shown_ and the console model as
  // well, so the order of tags must not change afterwards.
  for (std::size_t i = 0; i < settings_.tags.size(); ++i) {
    tagIndex_.emplace(settings_.tags[i].name, i);
  }
  tagStates_.resize(settings_.tags.size());
  if (settings_.web) {
    std::vector<ConsoleTagInfo> infos;
    for (const PublishedTag &tag : settings_.tags) {
      const host::Variable &v = tag.value;
      ConsoleTagInfo info;
      info.name = tag.name;
      info.address = v.ElementText();
      info.type = v.IsWord() ? QLatin1String(host::DataTypeName(v.type)) : QStringLiteral("bit");
      info.count = v.Values();
      info.writable = tag.writable;
      infos.push_back(info);
    }
    // A value not read again for three scans (and at least ten seconds) is stale.
    const auto staleAfter =
        std::max<std::chrono::milliseconds>(3 * settings_.line.interval, std::chrono::seconds(10));
    // An interval of 5 s gives 15 s, one of 1 s gives the floor of 10 s.
    console_ = std::make_unique<ConsoleModel>(std::move(infos), staleAfter);
    shown_.resize(settings_.tags.size());
  }
}

// What can call into this object is stopped first. Then the driver is told to drop the callback
// and the address of info_, a member that is about to go; without SetUpDriver there is nothing to
// take back.
Gateway::~Gateway() {
  if (web_) web_->Stop();
  server_.Stop();
  if (bridge_) bridge_->Stop();
  if (setUp_) {
    api_.RegistCallBackFuncIntf(nullptr, 0);
    api_.SetComInfo(nullptr);
  }
  host::TakeDriverEvents(tag_);
  output_.Flush();  // what is queued may use the clock
}

bool Gateway::Open(QString &error) {
  return line_.Open(error);
}

bool Gateway::Listen(const ServerOptions &options, QString &error) {
  listening_ = server_.Listen(options, error);
  return listening_;
}

bool Gateway::StartWeb(QString &error) {
  if (!settings_.web || !console_) return true;
  web_ = std::make_unique<WebConsole>(*settings_.web, *this, *console_, output_);
  return web_->Start(error);
}

bool Gateway::StartMqtt(QString &error) {
  if (!settings_.mqtt) return true;
  // A copy, because deepNames is added to it. MQTT splits a topic at each slash, so a tag named
  // a/b takes two levels.
  MqttSettings mqtt = *settings_.mqtt;
  for (const PublishedTag &tag : settings_.tags) {
    if (tag.name.contains(QLatin1Char('/'))) mqtt.deepNames << tag.name;
  }
  bridge_ = std::make_unique<MqttBridge>(
      std::move(mqtt), output_,
      [this](const QString &name, const QByteArray &payload) { OnSet(name, payload); });
  // bridge_ is set before the start, since OnSet uses it as soon as a message comes in.
  return bridge_->Start(error);
}

// Serve calls this before anything else, because TakeIncoming cuts its records by info_ and
// blocks_ tells how long a scan is.
void Gateway::SetUpDriver() {
  info_ = ComInfo{};
  info_.blockSize = settings_.line.blockSize;
  info_.maxRetries = settings_.line.retries;
  info_.defaultStation = settings_.line.station;
  info_.writeMode = vantrel::kWriteModeSend;
  info_.callbackTag = tag_;
  api_.SetComInfo(&info_);
  api_.RegistCallBackFuncIntf(&host::RecordDriverEvent, tag_);
  setUp_ = true;

  QList<VarConfig> configs;
  for (const PollItem &item : settings_.map.poll) {
    VarConfig config;
    config.area = QLatin1String(Info(item.area).name);
    config.addr = item.first;
    config.count = item.count;
    config.addrText = common::ElementName(item.area, item.first);
    configs.append(config);
  }
  // Also when there is nothing to poll: no cyclic block of an earlier run may stay.
  blocks_ = api_.ReCreatReadVarList(&configs);
}

int Gateway::Serve() {
  SetUpDriver();
  QString error;
  // Clients are let in after the driver is set up, as OnRequest may read the driver's image at
  // once.
  if (listening_ && !server_.Start(error)) {
    output_.Complain(error);
    return common::kExitFailure;
  }
  // A scan reads every cyclic block once, the clients' requests in between as the driver
  // chooses; until the next scan is due only the clients' requests go on the line.
  Clock::time_point scanStart = pacer_.Now();
  while (!stop_.load()) {
    Clock::time_point next = pacer_.Now() + kIdle;
    if (blocks_ > 0) {
      // A scan has ended when blocks_ cyclic blocks have, whether read or given up; Step leaves
      // out the ones still to be retried.
      int cyclicDone = 0;
      while (!stop_.load() && cyclicDone < blocks_) Step(cyclicDone);
      // A scan cut short by stop is neither counted nor published.
      if (stop_.load()) break;
      {
        const std::lock_guard<std::mutex> lock(countsMutex_);
        ++counts_.scans;
      }
      PublishTags();
      const Clock::time_point scanEnd = pacer_.Now();
      const std::chrono::milliseconds interval = settings_.line.interval;
      next = scanStart + interval;
      // A scan that overran its interval is followed at the next interval's start.
      if (interval.count() > 0 && next <= scanEnd) {
        // With an interval of 1000 ms, a start at 0 and an end at 2300, next is 1000 and moves on
        // by 1000 * (1 + 1) to 3000. An interval of 0 skips this, and the next scan follows once
        // no job waits.
        next += interval * ((scanEnd - next) / interval + 1);
      }
    }
    ServeJobsUntil(next);
    scanStart = pacer_.Now();
  }
  if (web_) web_->Stop();
  server_.Stop();
  // The bridge is stopped after this and not before, so that a tag write reported here can still
  // have its result published.
  DrainEvents(kTargetFailed);
  if (bridge_) bridge_->Stop();
  if (settings_.line.stats) output_.Note(StatsText());
  output_.Flush();
  return common::kExitOk;
}

// until is looked at only when no job waits, so jobs under way are carried on past it and the next
// scan then starts later. stop ends the loop in either case.
void Gateway::ServeJobsUntil(Clock::time_point until) {
  // The driver may still choose a cyclic block here; its outcome is noted, but it counts for no
  // scan.
  int notCounted = 0;
  while (!stop_.load()) {
    TakeIncoming();
    if (JobsWaiting()) {
      Step(notCounted);
      continue;
    }
    const Clock::time_point now = pacer_.Now();
    if (now >= until) return;
    std::unique_lock<std::mutex> lock(incomingMutex_);
    // OnRequest and SubmitWrite notify, OnClientGone and stop do not, so a wait lasts at most
    // kLook before the flags are looked at again.
    incomingCv_.wait_until(lock, std::min(until, now + kLook), [this] {
      return anyIncoming_.load() || anyGone_.load() || stop_.load();
    });
  }
}

// Records already in the driver count as waiting too: their reports come only through further
// calls of Step.
bool Gateway::JobsWaiting() const {
  return anyIncoming_.load() || !toFeed_.empty() || writesInDriver_ > 0 || readsInDriver_ > 0;
}

// One turn on the line: jobs are fed, the driver chooses a request, and its outcome is booked
// before the reports are drained. cyclicDone goes up for a cyclic block that has ended, well or
// abandoned, but not for a try that leads to a retry, so a block tried three times counts once.
void Gateway::Step(int &cyclicDone) {
  Feed();
  if (!line_.Up()) {
    // If the line stays down the turn goes on all the same: requests then fail with the line down,
    // and clients get an exception instead of waiting for it.
    line_.TryReopen(settings_.line.timeout);
    if (stop_.load()) return;
  }
  if (settings_.line.interFrameDelay.count() > 0 && exchanged_) {
    if (!pacer_.SleepUntil(lastExchange_ + settings_.line.interFrameDelay, stop_)) return;
  }
  const ComFrame *frame = api_.ComCommunication();
  if (frame == nullptr) {
    // The driver has a turn without a request after five of a queue's in a row: the next call
    // has one. A report of a record it could never send may have come.
    DrainEvents(kDeviceFailure);
    // The first empty turn is followed up at once, since the next call may have a request; from
    // the second on, a millisecond's sleep keeps the loop from spinning.
    if (++idleTurns_ > 1) pacer_.SleepUntil(pacer_.Now() + std::chrono::milliseconds(1), stop_);
    return;
  }
  idleTurns_ = 0;
  const VarInfo block = frame->var;
  // Client records carry kReadKind or kWriteKind and a varId from NextVarId, so this picks out the
  // blocks of the poll list.
  const bool cyclic = block.varId == -1 && block.kind == 0;
  const bool tracing = settings_.line.trace;
  const QString who = !tracing ? QString()
                      : cyclic ? QStringLiteral("poll")
                               : ClientOf(block.kind, block.varId);
  // Taken before the exchange: it tells a line that was already down from one that broke just now,
  // and Lost is called for the second alone.
  const bool up = line_.Up();
  const std::chrono::milliseconds timeout =
      settings_.line.timeoutGiven
          ? settings_.line.timeout
          : host::RequestTimeout(*frame, {settings_.line.baud, settings_.line.bitsPerCharacter,
                                          settings_.line.blockSize});
  // The figures are kept for --stats and for the web console.
  const bool stats = settings_.line.stats || console_ != nullptr;
  const ComFrame form = stats ? host::ReplyForm(*frame) : ComFrame{};
  host::MonitoredLine line(line_.Current(), tracing || stats, &pacer_);
  host::PollStep(api_, *frame, line, timeout, step_, &stop_, collecting_);
  const host::StepResult &step = step_;
  if (step.interrupted) return;
  if (stats) {
    exchangeStats_.Record(line.replyAt() - line.sentAt(),
                          line.sent() ? host::OutcomeOf(vantrel::JudgeReply(form, step.reply))
                                      : host::ExchangeOutcome::LineDown);
    // exchangeStats_ is filled on this thread without a lock; the copy under lineMutex_ is there
    // for other threads, renewed at most once a second.
    if (console_ && line.replyAt() - snapshotAt_ >= std::chrono::seconds(1)) {
      const std::lock_guard<std::mutex> lock(lineMutex_);
      exchangeSnapshot_ = exchangeStats_;
      snapshotAt_ = line.replyAt();
    }
  }
  exchanged_ = true;
  if (settings_.line.interFrameDelay.count() > 0) lastExchange_ = pacer_.Now();
  {
    const std::lock_guard<std::mutex> lock(countsMutex_);
    if (line.sent()) ++counts_.framesSent;
    if (step.result == vantrel::kResultGood) ++counts_.goodReplies;
    if (step.result == vantrel::kResultRetry) ++counts_.retries;
    if (step.result > 1) ++counts_.abandoned;
  }
  if (step.result == vantrel::kResultGood) line_.Answered();
  if (tracing) Trace(line, step, who);
  // Why a request was abandoned, in words: the line down, no reply, a reply refused.
  QString why;
  std::uint8_t failure = kDeviceFailure;
  if (step.result > 1) {
    const int base = vantrel::AbandonedBase(step.result, block.kind);
    // A record abandoned for want of an answer is one the controller did not respond to; one
    // whose replies were refused, one it answered wrongly.
    if (base == vantrel::kResultNoReply) failure = kTargetFailed;
    why = !up                                   ? QStringLiteral("line down")
          : base == vantrel::kResultNoReply     ? QStringLiteral("no reply")
          : base == vantrel::kResultBadReply    ? QStringLiteral("bad reply")
          : base == vantrel::kResultWrongLength ? QStringLiteral("reply of the wrong length")
                                                : QStringLiteral("failed");
  }
  if (cyclic && step.result != vantrel::kResultRetry) {
    // A retry leaves the coverage as it was; the block's last try decides whether OnRequest
    // answers from the image or refuses.
    if (const std::optional<Area> area = FindArea(block.area)) {
      coverage_.Note(*area, block.addr, block.count, step.result == vantrel::kResultGood);
    }
    if (step.result != vantrel::kResultGood) NoteTagFailure(block, why);
    ++cyclicDone;
  }
  // Lost is called only at the end of this turn, so line_ may still say it is up after the link
  // broke; linkBroken is therefore asked as well.
  if (bridge_) bridge_->SetLineUp(line_.Up() && !step.linkBroken);
  const bool nowUp = line_.Up() && !step.linkBroken;
  // exchange gives back the state before: the time is taken when up turns to down, and is not
  // moved on while the line stays down.
  if (lineUp_.exchange(nowUp) != nowUp && !nowUp) {
    lineDownSinceMs_.store(QDateTime::currentMSecsSinceEpoch());
  }
  if (console_ && step.result > 1) {
    const QString what = block.addrText.isEmpty() ? block.area : block.addrText;
    const QString time = host::Rfc3339(publishClock_.At(Clock::now()));
    const std::lock_guard<std::mutex> lock(lineMutex_);
    lastAbandoned_ = "{\"what\": " + JsonString(what) + ", \"reason\": " + JsonString(why) +
                     ", \"time\": " + JsonString(time) + '}';
  }
  step_.request = QByteArray();  // let go of the driver's frame
  // The reports are taken with this exchange's failure and reason, before another exchange can put
  // its own in their place.
  DrainEvents(failure, why);
  if (up && step.linkBroken) line_.Lost();
}

// The text is made when output_ runs the function, perhaps after step_ has been used again, so
// both frames are copied byte for byte into it.
void Gateway::Trace(const host::MonitoredLine &line, const host::StepResult &step, QString who) {
  output_.Note([this, sent = line.sent(), sentAt = line.sentAt(), replyAt = line.replyAt(),
                request = QByteArray(step.request.constData(), step.request.size()),
                reply = QByteArray(step.reply.constData(), step.reply.size()), result = step.result,
                who = std::move(who)] {
    const QString tail = QStringLiteral(" [%1] result %2").arg(who).arg(result);
    if (!sent) {
      return host::TraceLine(clock_.At(sentAt), "->", request) +
             QStringLiteral(" (line down: not sent)") + tail;
    }
    const QString out =
        host::TraceLine(clock_.At(sentAt), "->", request) + QStringLiteral(" [%1]\n").arg(who);
    if (reply.isEmpty())
      return out + host::TimeOfDay(clock_.At(replyAt)) + QStringLiteral(" <- (no reply)") + tail;
    return out + host::TraceLine(clock_.At(replyAt), "<-", reply) + tail;
  });
}

void Gateway::Say(ClientId client, const Request &request, const QString &how) {
  if (!settings_.line.trace) return;
  output_.Note([this, at = Clock::now(), client, text = RequestText(request), how] {
    return host::TimeOfDay(clock_.At(at)) +
           QStringLiteral(" client %1: %2: %3").arg(client).arg(text, how);
  });
}

// Goes from varId to job to client. A record of neither kind is the driver's own, and a varId that
// no longer has a job reads as gone.
QString Gateway::ClientOf(int kind, int varId) const {
  if (kind != kReadKind && kind != kWriteKind) return QStringLiteral("driver");
  const auto owner = owners_.find(varId);
  if (owner == owners_.end()) return QStringLiteral("gone");
  const auto job = jobs_.find(owner->second);
  return job == jobs_.end() ? QStringLiteral("gone")
                            : QStringLiteral("client %1").arg(job->second.client);
}

// Settles a request at once where it can: an unknown function or a refused address with an
// exception, a well polled read from the image. The rest becomes a Job. This may run beside
// Serve's thread, so it leaves jobs_ and image_ alone and hands over through incoming_.
void Gateway::OnRequest(ClientId client, const Request &request) {
  Table table = Table::HoldingRegisters;
  Access access = Access::Read;
  bool write = false;
  switch (request.function) {
    case kReadCoils:
      table = Table::Coils;
      break;
    case kReadDiscreteInputs:
      table = Table::DiscreteInputs;
      break;
    case kReadHoldingRegisters:
      break;
    case kReadInputRegisters:
      table = Table::InputRegisters;
      break;
    case kWriteSingleCoil:
    case kWriteMultipleCoils:
      table = Table::Coils;
      access = Access::Write;
      write = true;
      break;
    case kWriteSingleRegister:
    case kWriteMultipleRegisters:
      access = Access::Write;
      write = true;
      break;
    case kReadWriteRegisters:
      write = true;
      break;
    default:
      Say(client, request, QStringLiteral("exception 0x01 illegal function"));
      server_.ReplyException(client, request.id, 0x01);
      return;
  }
  const auto refuse = [&](std::uint8_t code) {
    Say(client, request,
        QStringLiteral("exception %1 %2").arg(Hex(code), QLatin1String(ExceptionName(code))));
    server_.ReplyException(client, request.id, code);
  };
  Job job;
  job.client = client;
  job.request = request.id;
  job.function = request.function;
  if (write) {
    const bool both = request.function == kReadWriteRegisters;
    // The write half comes first, so its exception is the one given when both halves are refused.
    // Nothing is held or queued yet, so a refusal leaves nothing to undo.
    const Resolution target = Resolve(
        settings_.map, table, both ? request.writeAddress : request.address,
        both ? request.writeCount : request.count, both ? Access::ReadWriteWrite : Access::Write);
    if (target.exception) return refuse(static_cast<std::uint8_t>(*target.exception));
    job.writeRuns = target.runs;
    if (IsBitTable(table)) {
      job.values.assign(request.bits.begin(), request.bits.end());
    } else {
      job.values = request.registers;
    }
    if (both) {
      const Resolution read = Resolve(settings_.map, table, request.address, request.count);
      if (read.exception) return refuse(static_cast<std::uint8_t>(*read.exception));
      job.reads = read.runs;
    }
    Say(client, request, QStringLiteral("to the controller"));
  } else {
    const Resolution read = Resolve(settings_.map, table, request.address, request.count, access);
    if (read.exception) return refuse(static_cast<std::uint8_t>(*read.exception));
    // Good is answered and Failed is refused without using the line; only NotPolled leads to an
    // exchange with the controller.
    switch (coverage_.Check(read.runs)) {
      case Coverage::Good: {
        std::vector<quint16> values;
        values.reserve(request.count);
        // serverImage_ is this path's own scratch room; image_ is in use on Serve's thread.
        ImageValues(api_, read.runs, settings_.line.station, serverImage_, values);
        {
          const std::lock_guard<std::mutex> lock(countsMutex_);
          ++counts_.imageReads;
        }
        Say(client, request, QStringLiteral("from the image"));
        server_.Reply(client, request.id, std::move(values));
        return;
      }
      case Coverage::Failed: {
        {
          const std::lock_guard<std::mutex> lock(countsMutex_);
          ++counts_.pollFailed;
        }
        return refuse(kTargetFailed);
      }
      case Coverage::NotPolled:
        break;
    }
    job.reads = read.runs;
    Say(client, request, QStringLiteral("read from the controller"));
  }
  // The hold comes before the job is queued. Otherwise Serve's thread could end the write and
  // release the hold before it was made, and a read could meanwhile be answered with the values
  // from before the write.
  coverage_.Hold(job.writeRuns);  // released once the write phase has ended (Advance)
  {
    const std::lock_guard<std::mutex> lock(incomingMutex_);
    incoming_.push_back(std::move(job));
    anyIncoming_.store(true);
  }
  incomingCv_.notify_one();
}

// Just leaves the number for TakeIncoming, as jobs_ belongs to Serve's thread. The lock is the one
// of incoming_, so both are taken over together.
void Gateway::OnClientGone(ClientId client) {
  const std::lock_guard<std::mutex> lock(incomingMutex_);
  gone_.push_back(client);
  anyGone_.store(true);
}

void Gateway::TakeIncoming() {
  if (!anyIncoming_.load() && !anyGone_.load()) return;
  const std::lock_guard<std::mutex> lock(incomingMutex_);
  while (!incoming_.empty()) {
    Job &job = incoming_.front();
    // A job goes through its writes first and its reads after; without writes it starts with the
    // reads.
    job.reading = job.writeRuns.empty();
    if (!job.reading) job.writes = WriteRecords(job.writeRuns, job.values, info_);
    {
      // countsMutex_ is taken inside incomingMutex_ here, so code that holds countsMutex_ must not
      // ask for incomingMutex_, or the two could block each other.
      const std::lock_guard<std::mutex> countsLock(countsMutex_);
      if (job.reading) {
        ++counts_.onDemandReads;
      } else {
        ++counts_.writes;
      }
    }
    if (job.reading)
      job.readRecords = ReadRecords(job.reads, info_.blockSize, info_.defaultStation);
    const JobId id = nextJob_++;
    jobs_.emplace(id, std::move(job));
    toFeed_.push_back(id);
    incoming_.pop_front();
  }
  // Cleared while the lock is held: a job pushed from now on sets the flag again, and none is left
  // in the queue unseen.
  anyIncoming_.store(false);
  // A client's requests all come before it is said to be gone, and it never comes back: its
  // jobs are marked, and the client is forgotten.
  for (const ClientId client : gone_) {
    for (auto &[id, job] : jobs_) {
      if (job.client == client) job.gone = true;
    }
  }
  gone_.clear();
  anyGone_.store(false);
}

int Gateway::NextVarId() {
  // Unique among the records in the driver; after 2^31 records the numbers come round again.
  for (;;) {
    // INT_MAX is followed by 1, so the counter does not overflow. The search ends, because Feed
    // lets no more than kMaxQueueEntries records of either kind be in owners_ at a time.
    const int id = nextVarId_;
    nextVarId_ = nextVarId_ == INT_MAX ? 1 : nextVarId_ + 1;
    if (owners_.find(id) == owners_.end()) return id;
  }
}

// Moves records from the jobs into the driver's two queues. Jobs go in in their order, and one
// that finds its queue full holds up the ones behind it, so a later read does not enter the driver
// before an earlier write.
void Gateway::Feed() {
  TakeIncoming();
  while (!toFeed_.empty()) {
    const JobId id = toFeed_.front();
    Job &job = jobs_.at(id);
    if (job.reading && job.fed == 0 && job.gone) {
      // Nobody waits for the read of a client that has gone (its writes are still made).
      toFeed_.pop_front();
      jobs_.erase(id);
      continue;
    }
    std::vector<VarInfo> &records = job.reading ? job.readRecords : job.writes;
    int &inDriver = job.reading ? readsInDriver_ : writesInDriver_;
    while (job.fed < records.size() && inDriver < vantrel::kMaxQueueEntries) {
      VarInfo record = records[job.fed];
      record.kind = job.reading ? kReadKind : kWriteKind;
      record.varId = NextVarId();
      ++job.fed;
      const int queued =
          job.reading ? api_.AddListOnceReadVar(&record) : api_.AddListWriteVar(&record);
      // The record gets no owner and is not outstanding; the others are still fed, and the job
      // ends as failed once those are reported.
      if (queued == 0) {
        job.failure = kDeviceFailure;  // not taken: nothing will report it
        continue;
      }
      owners_.emplace(record.varId, id);
      ++job.outstanding;
      ++inDriver;
    }
    if (job.fed < records.size()) return;  // the rest once there is room
    // Emptied only when the whole phase is fed. DrainEvents goes by this: outstanding can fall to
    // 0 while the rest still waits for room, and the phase is not over then.
    records = std::vector<VarInfo>();
    // Taken off before Advance, which may put the same id at the back again for its reads.
    toFeed_.pop_front();
    if (job.outstanding == 0) Advance(id);  // none was taken
  }
}

// Credits the driver's reports to the jobs that own the records, and advances a job when its last
// one is in. failure and why describe the exchange just made.
void Gateway::DrainEvents(std::uint8_t failure, const QString &why) {
  for (const host::DriverEvent &event : host::TakeDriverEvents(tag_)) {
    if (event.kind != kReadKind && event.kind != kWriteKind) continue;
    const auto owner = owners_.find(event.varId);
    if (owner == owners_.end()) continue;
    const JobId id = owner->second;
    owners_.erase(owner);
    --(event.kind == kReadKind ? readsInDriver_ : writesInDriver_);
    Job &job = jobs_.at(id);
    --job.outstanding;
    // The first failure of a job stands. For a read the code is kTargetFailed whatever failure
    // says; for a write it is the exchange's own.
    if (event.status != vantrel::kStatusDone && job.failure == 0) {
      job.failure = job.reading ? kTargetFailed : failure;
      job.why = why.isEmpty() ? QStringLiteral("not sent") : why;
    }
    const std::size_t records = job.reading ? job.readRecords.size() : job.writes.size();
    // All fed once the phase's records have been let go of (see Feed).
    if (job.outstanding == 0 && records == 0) Advance(id);
  }
}

// Called when the records of a job's phase have been reported. A read/write request goes on from
// its writes to its reads; when a write failed, the reads are left out.
void Gateway::Advance(JobId id) {
  Job &job = jobs_.at(id);
  if (!job.reading) WritesEnded(id, job);
  if (!job.reading && job.failure == 0 && !job.reads.empty()) {
    job.reading = true;
    job.fed = 0;
    job.readRecords = ReadRecords(job.reads, info_.blockSize, info_.defaultStation);
    toFeed_.push_back(id);
    return;
  }
  Finish(job);
  jobs_.erase(id);
}

void Gateway::WritesEnded(JobId id, Job &job) {
  if (job.failure != 0) {
    // The driver put the write into its image as it sent it, and keeps it there: the polled
    // elements are read from the controller until read well again (before the hold goes, so
    // that no read is answered from the image in between), and a read that had records read
    // before the write and is still under way would take the write's values from the image
    // with the rest: it fails.
    for (const Run &run : job.writeRuns) coverage_.Forget(run);
    for (auto &[otherId, other] : jobs_) {
      // A read with nothing fed yet goes to the controller after the failed write, so it may go
      // on; one that has failed keeps its own reason.
      if (otherId == id || !other.reading || other.fed == 0 || other.failure != 0) continue;
      if (Overlap(job.writeRuns, other.reads)) {
        other.failure = kTargetFailed;
        other.why = QStringLiteral("a write to it failed meanwhile");
      }
    }
  }
  // Pairs with the Hold in OnRequest or SubmitWrite, after a good write as after a failed one.
  coverage_.Release(job.writeRuns);
}

void Gateway::Finish(Job &job) {
  // Told by the function, which SubmitWrite sets too, so tag writes are counted with the clients'
  // writes.
  const bool wrote = job.function != kReadCoils && job.function != kReadDiscreteInputs &&
                     job.function != kReadHoldingRegisters && job.function != kReadInputRegisters;
  QString how;
  if (job.failure != 0) {
    {
      const std::lock_guard<std::mutex> lock(countsMutex_);
      ++(wrote ? counts_.writesFailed : counts_.readsFailed);
    }
    // The driver put the write into its image as it sent it: until the elements are read again
    // they are read from the controller, never answered with values it did not take.
    for (const Run &run : job.writeRuns) coverage_.Forget(run);
    if (job.done) {
      job.done(job.failure, job.why);
      return;
    }
    how = QStringLiteral("exception %1 %2")
              .arg(Hex(job.failure), QLatin1String(ExceptionName(job.failure)));
    server_.ReplyException(job.client, job.request, job.failure);
  } else if (!job.reads.empty()) {
    // The reads have ended well, so the image holds what they brought; the values are taken in the
    // order of the runs.
    values_.clear();
    ImageValues(api_, job.reads, info_.defaultStation, image_, values_);
    how = QStringLiteral("answered");
    server_.Reply(job.client, job.request,
                  std::vector<std::uint16_t>(values_.begin(), values_.end()));
  } else if (job.done) {
    job.done(0, QString());
    return;
  } else {
    how = QStringLiteral("done");
    server_.Reply(job.client, job.request, {});
  }
  if (settings_.line.trace) {
    output_.Note([this, at = Clock::now(), client = job.client,
                  function = QLatin1String(FunctionName(job.function)), how] {
      return host::TimeOfDay(clock_.At(at)) +
             QStringLiteral(" client %1: %2: %3").arg(client).arg(function, how);
    });
  }
}

// Queues a write to a tag, with one value for each element of target. The map is not asked whether
// target may be written, so the caller checks that, as OnSet does. done gets 0 or a failure code,
// here at once for an unknown area and otherwise from Finish on Serve's thread.
void Gateway::SubmitWrite(const host::Variable &target, std::vector<std::uint16_t> values,
                          std::function<void(std::uint8_t, const QString &)> done) {
  const std::optional<Area> area = FindArea(target.area);
  if (!area) {
    done(kDeviceFailure, QStringLiteral("no such area"));
    return;
  }
  Job job;
  job.function = Info(*area).kind == AreaKind::Word ? kWriteMultipleRegisters : kWriteMultipleCoils;
  job.writeRuns = {Run{*area, target.addr, target.count}};
  job.values = std::move(values);
  job.done = std::move(done);
  coverage_.Hold(job.writeRuns);
  {
    const std::lock_guard<std::mutex> lock(incomingMutex_);
    incoming_.push_back(std::move(job));
    anyIncoming_.store(true);
  }
  incomingCv_.notify_one();
}

// A message that cannot be carried out is answered here with the reason; for the others the result
// is published once the write has ended.
void Gateway::OnSet(const QString &name, const QByteArray &payload) {
  const auto found = tagIndex_.find(name);
  if (found == tagIndex_.end()) {
    bridge_->PublishResult(name, QStringLiteral("failed: no such tag"));
    return;
  }
  const PublishedTag &tag = settings_.tags[found->second];
  if (!tag.writable) {
    bridge_->PublishResult(name, QStringLiteral("failed: not writable"));
    return;
  }
  QString why;
  std::optional<std::vector<quint16>> words = ParseSet(payload, tag.value, why);
  if (!words) {
    bridge_->PublishResult(name, QStringLiteral("failed: ") + why);
    return;
  }
  if (settings_.line.trace) {
    // At most 200 bytes of the payload are shown; a character cut in two by the limit comes out as
    // a replacement character.
    output_.Note([this, at = Clock::now(), name,
                  text = common::Printable(QString::fromUtf8(payload.left(200)))] {
      // Both texts are put in by one arg call, so a %1 or %2 inside the payload stays as it is.
      return host::TimeOfDay(clock_.At(at)) +
             QStringLiteral(" mqtt: set %1 to %2: to the controller").arg(name, text);
    });
  }
  SubmitWrite(tag.value, std::vector<std::uint16_t>(words->begin(), words->end()),
              [this, name](std::uint8_t failure, const QString &reason) {
                bridge_->PublishResult(name, failure == 0 ? QStringLiteral("done")
                                                          : QStringLiteral("failed: ") + reason);
              });
}

// Keeps the reason for the tags that share an element with the failed block. A good read does not
// clear it; FailureReason is asked only while the coverage says Failed.
void Gateway::NoteTagFailure(const VarInfo &block, const QString &reason) {
  const std::optional<Area> area = FindArea(block.area);
  if (!area) return;
  const auto [first, end] = BlockElements(*area, block.addr, block.count);
  for (std::size_t i = 0; i < settings_.tags.size(); ++i) {
    const host::Variable &value = settings_.tags[i].value;
    if (value.area != block.area) continue;
    if (value.addr < end && qint64{value.addr} + value.count > first) {
      tagStates_[i].reason = reason;
    }
  }
}

// Passes the tags on to the console and the bridge after a full scan, with one time for the whole
// scan.
void Gateway::PublishTags() {
  if (!bridge_ && !console_) return;
  const Clock::time_point now = Clock::now();
  const host::LocalTime time = publishClock_.At(now);
  // The scan's time as the console shows it, once for all its tags.
  const QString timeText = console_ ? host::Rfc3339(time) : QString();
  for (std::size_t i = 0; i < settings_.tags.size(); ++i) {
    const PublishedTag &tag = settings_.tags[i];
    const std::optional<Area> area = FindArea(tag.value.area);
    if (!area) continue;
    const Coverage coverage = coverage_.Check(Run{*area, tag.value.addr, tag.value.count});
    if (coverage == Coverage::Good) {
      // values_ is filled once and used by ShowTag as well as by the sample below, so nothing in
      // between may change it.
      values_.clear();
      host::AppendValues(api_, tag.value, info_.defaultStation, image_, values_);
    }
    if (console_) ShowTag(i, coverage, time.utcMs, timeText);
    if (!bridge_) continue;
    TagState &state = tagStates_[i];
    switch (coverage) {
      case Coverage::Good: {
        // After a bad sample the next good one goes out in any case, even if unchanged or within
        // the interval.
        if (state.published && !state.bad && values_ == state.words) break;
        // With an interval of 5 s, a change 2 s after the last sample is held back. words keeps
        // the value sent, so a later scan still sees the difference; if the value has gone back by
        // then, nothing is sent.
        if (state.published && !state.bad && settings_.mqttInterval.count() > 0 &&
            now - state.at < settings_.mqttInterval) {
          break;  // at most every interval: the change goes out on a later scan
        }
        bridge_->Publish(tag.name, GoodSample(tag.value, values_.data(),
                                              static_cast<qsizetype>(values_.size()), time));
        state.words = values_;
        state.published = true;
        state.bad = false;
        state.at = now;
        break;
      }
      case Coverage::Failed:
        if (state.bad) break;  // said once, until read well again
        bridge_->Publish(tag.name, BadSample(FailureReason(i), time));
        state.bad = true;
        state.at = now;
        break;
      case Coverage::NotPolled:
        break;  // not read yet
    }
  }
}

QString Gateway::FailureReason(std::size_t index) const {
  const QString &reason = tagStates_[index].reason;
  return reason.isEmpty() ? QStringLiteral("failed") : reason;
}

// For Good, values_ must hold this tag's values, as PublishTags has just read them. An unchanged
// value is only Fresh, which adds no point to the trend.
void Gateway::ShowTag(std::size_t index, Coverage coverage, std::int64_t utcMs,
                      const QString &timeText) {
  Shown &shown = shown_[index];
  const PublishedTag &tag = settings_.tags[index];
  switch (coverage) {
    case Coverage::Good: {
      if (shown.good && values_ == shown.words) {
        console_->Fresh(index, utcMs, timeText);
        break;
      }
      const auto count = static_cast<qsizetype>(values_.size());
      const QByteArray value = SampleValue(tag.value, values_.data(), count);
      // The trend's number: the value, or the first of several; none for hex and bits (and for
      // a float's nan and infinities), which are no number in JSON either.
      std::optional<double> number;
      char first[host::kMaxTypedChars];
      const host::TypedText text =
          host::FormatTypedValue(first, tag.value.Format(), values_.data(), count, 0);
      if (text.length >= 0 && !text.string) number = QByteArray(first, text.length).toDouble();
      console_->Good(index, value, number, utcMs, timeText);
      shown.words = values_;
      shown.good = true;
      break;
    }
    case Coverage::Failed:
      console_->Bad(index, FailureReason(index));
      // Cleared so that the next good read goes through Good even with the same value: Fresh would
      // leave the tag Bad.
      shown.good = false;
      break;
    case Coverage::NotPolled:
      break;
  }
}

GatewayCounts Gateway::Counts() const {
  const std::lock_guard<std::mutex> lock(countsMutex_);
  return counts_;
}

// exchangeStats_ is read here without a lock, so this belongs on Serve's thread, which fills it;
// the counters come as one copy from Counts.
QString Gateway::StatsText() const {
  const GatewayCounts counts = Counts();
  const ServerStats server = server_.Stats();
  QStringList functions;
  for (int f = 0; f < 256; ++f) {
    if (server.requests[f] == 0) continue;
    functions << QStringLiteral("%1 (%2) %3")
                     .arg(QLatin1String(FunctionName(static_cast<std::uint8_t>(f))))
                     .arg(f)
                     .arg(server.requests[f]);
  }
  QStringList exceptions;
  for (int code = 0; code < 256; ++code) {
    if (server.exceptions[code] == 0) continue;
    exceptions << QStringLiteral("%1 %2").arg(Hex(code)).arg(server.exceptions[code]);
  }
  const auto line = [](const QString &text) { return host::Output::Prefixed(text) + u'\n'; };
  return line(QStringLiteral("requests: ") + (functions.isEmpty()
                                                  ? QStringLiteral("none")
                                                  : functions.join(QStringLiteral(", ")))) +
         line(QStringLiteral("exceptions: ") + (exceptions.isEmpty()
                                                    ? QStringLiteral("none")
                                                    : exceptions.join(QStringLiteral(", ")))) +
         line(QStringLiteral("clients: %1 in all, %2 refused (too many), %3 dropped for "
                             "garbage, %4 dropped as too slow, %5 kept waiting (no descriptor)")
                  .arg(server.clientsTotal)
                  .arg(server.clientsRefused)
                  .arg(server.droppedGarbage)
                  .arg(server.droppedSlow)
                  .arg(server.acceptFailures)) +
         line(QStringLiteral("reads from the image (cache hits) %1, refused as failed %2, read on "
                             "demand %3 (failed %4); writes %5 (failed %6)")
                  .arg(counts.imageReads)
                  .arg(counts.pollFailed)
                  .arg(counts.onDemandReads)
                  .arg(counts.readsFailed)
                  .arg(counts.writes)
                  .arg(counts.writesFailed)) +
         line(QStringLiteral("frames sent %1, good replies %2, retries %3, abandoned %4; scans %5")
                  .arg(counts.framesSent)
                  .arg(counts.goodReplies)
                  .arg(counts.retries)
                  .arg(counts.abandoned)
                  .arg(counts.scans)) +
         exchangeStats_.Text() + (bridge_ ? u'\n' + bridge_->StatsText() : QString());
}

}  // namespace vantrel::gateway
