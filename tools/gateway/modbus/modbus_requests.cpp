#include "gateway/modbus/modbus_requests.h"

#include <algorithm>
#include <climits>

#include "gateway/elements/driver_records.h"
#include "host/driver_events.h"
#include "host/request_kinds.h"

namespace vantrel::gateway {

namespace {

constexpr std::uint8_t kDeviceFailure = Code(Exception::ServerDeviceFailure);
constexpr std::uint8_t kTargetFailed = Code(Exception::GatewayTargetFailed);
// The longest a wait for work goes without looking at stop (set by a signal handler).
constexpr std::chrono::milliseconds kLook{100};

// Whether an element of a lies in b.
bool Overlap(const std::vector<Run> &a, const std::vector<Run> &b) {
  for (const Run &x : a) {
    for (const Run &y : b) {
      if (x.area == y.area && qint64{x.first} < qint64{y.first} + y.count &&
          qint64{y.first} < qint64{x.first} + x.count) {
        return true;
      }
    }
  }
  return false;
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

ModbusRequests::ModbusRequests(const host::DriverApi &api, const ModbusMap &map,
                               PollCoverage &coverage, const ComInfo &info, int eventTag,
                               host::Output &output, bool trace, host::LocalClock &clock,
                               std::chrono::microseconds spin)
    : api_(api),
      map_(map),
      coverage_(coverage),
      info_(info),
      eventTag_(eventTag),
      output_(output),
      trace_(trace),
      server_(*this),
      clock_(clock),
      workSpin_(spin) {}

ModbusRequests::~ModbusRequests() {
  server_.Stop();
  output_.Flush();  // what is queued may use the clock
}

void ModbusRequests::Say(ClientId client, const Request &request, const QString &how) {
  if (trace_) Say(client, RequestText(request), how);
}

void ModbusRequests::Say(ClientId client, QString what, QString how) {
  output_.Note([this, at = Clock::now(), client, what = std::move(what), how = std::move(how)] {
    return host::TimeOfDay(clock_.At(at)) +
           QStringLiteral(" client %1: %2: %3").arg(client).arg(what, how);
  });
}

void ModbusRequests::Refuse(ClientId client, const Request &request, Exception exception) {
  Say(client, request, ExceptionText(Code(exception)));
  answers_->ReplyException(client, request.id, Code(exception));
}

QString ModbusRequests::Who(const VarInfo &record) const {
  if (record.kind != host::kClientReadKind && record.kind != host::kClientWriteKind) {
    return QStringLiteral("driver");
  }
  const auto owner = owners_.find(record.varId);
  if (owner == owners_.end()) return QStringLiteral("gone");
  const auto job = jobs_.find(owner->second);
  if (job == jobs_.end()) return QStringLiteral("gone");
  if (job->second.done) return QStringLiteral("set");
  return QStringLiteral("client %1").arg(job->second.client);
}

void ModbusRequests::NoteSent(const VarInfo &record) {
  if (record.kind != host::kClientWriteKind) return;
  const auto owner = owners_.find(record.varId);
  if (owner == owners_.end()) return;
  const auto job = jobs_.find(owner->second);
  if (job != jobs_.end()) job->second.sent = true;
}

void ModbusRequests::SwitchMap(ModbusMap map) {
  const std::lock_guard<std::mutex> lock(mapMutex_);
  map_ = std::move(map);
  coverage_.Replace(map_.poll);
}

void ModbusRequests::OnRequest(ClientId client, const Request &request) {
  // Uncontended but for a reload: the map and the coverage a request is answered by are one.
  const std::lock_guard<std::mutex> mapLock(mapMutex_);
  const FunctionFacts *facts = FindFunction(request.function);
  if (facts == nullptr) return Refuse(client, request, Exception::IllegalFunction);
  Job job;
  job.client = client;
  job.request = request.id;
  job.function = request.function;
  if (facts->writes) {
    const bool both = facts->reads;  // 23: the write, then the read
    const Resolution target = Resolve(
        map_, facts->table, both ? request.writeAddress : request.address,
        both ? request.writeCount : request.count, both ? Access::ReadWriteWrite : Access::Write);
    if (target.exception) return Refuse(client, request, *target.exception);
    job.writeRuns = target.runs;
    if (IsBitTable(facts->table)) {
      job.values.assign(request.bits.begin(), request.bits.end());
    } else {
      job.values = request.registers;
    }
    if (both) {
      const Resolution read = Resolve(map_, facts->table, request.address, request.count);
      if (read.exception) return Refuse(client, request, *read.exception);
      job.reads = read.runs;
    }
    if (lineDown_.load()) {
      Count([](RequestCounts &c) { ++c.writes, ++c.writesFailed; });
      Say(client, request, LineReason());
      return Refuse(client, request, Exception::GatewayTargetFailed);
    }
    Say(client, request, QStringLiteral("to the controller"));
  } else {
    const Resolution read = Resolve(map_, facts->table, request.address, request.count);
    if (read.exception) return Refuse(client, request, *read.exception);
    switch (coverage_.Check(read.runs)) {
      case Coverage::Good: {
        std::vector<quint16> values;
        values.reserve(request.count);
        ImageValues(api_, read.runs, info_.defaultStation, serverImage_, values);
        Count([](RequestCounts &c) { ++c.imageReads; });
        Say(client, request, QStringLiteral("from the image"));
        answers_->Reply(client, request.id, std::move(values));
        return;
      }
      case Coverage::Failed:
        Count([](RequestCounts &c) { ++c.pollFailed; });
        return Refuse(client, request, Exception::GatewayTargetFailed);
      case Coverage::NotPolled:
        break;
    }
    job.reads = read.runs;
    if (lineDown_.load()) {
      Count([](RequestCounts &c) { ++c.onDemandReads, ++c.readsFailed; });
      Say(client, request, LineReason());
      return Refuse(client, request, Exception::GatewayTargetFailed);
    }
    Say(client, request, QStringLiteral("read from the controller"));
  }
  Take(std::move(job));
}

void ModbusRequests::OnClientGone(ClientId client) {
  const std::lock_guard<std::mutex> lock(incomingMutex_);
  gone_.push_back(client);
  anyGone_.store(true);
}

void ModbusRequests::SubmitWrite(const host::Variable &target, std::vector<std::uint16_t> values,
                                 WriteDone done) {
  const std::optional<Area> area = FindArea(target.area);
  if (!area) {
    done(kDeviceFailure, QStringLiteral("no such area"), false);
    return;
  }
  if (lineDown_.load()) {
    Count([](RequestCounts &c) { ++c.writes, ++c.writesFailed; });
    done(kTargetFailed, LineReason(), false);
    return;
  }
  Job job;
  job.function = Info(*area).kind == AreaKind::Word ? kWriteMultipleRegisters : kWriteMultipleCoils;
  job.writeRuns = {Run{*area, target.addr, target.count}};
  job.values = std::move(values);
  job.done = std::move(done);
  Take(std::move(job));
}

void ModbusRequests::Take(Job job) {
  coverage_.Hold(job.writeRuns);  // released once the write phase has ended (WritesEnded)
  {
    const std::lock_guard<std::mutex> lock(incomingMutex_);
    incoming_.push_back(std::move(job));
    anyIncoming_.store(true);
  }
  incomingCv_.notify_one();
}

void ModbusRequests::WaitForWork(Clock::time_point now, Clock::time_point until,
                                 const std::atomic<bool> &stop) {
  const auto ready = [this, &stop] {
    return anyIncoming_.load() || anyGone_.load() || stop.load();
  };
  if (workSpin_.Poll(ready)) return;
  std::unique_lock<std::mutex> lock(incomingMutex_);
  if (incomingCv_.wait_until(lock, std::min(until, now + kLook), ready)) workSpin_.Woke();
}

void ModbusRequests::TakeIncoming() {
  if (!anyIncoming_.load() && !anyGone_.load()) return;
  const std::lock_guard<std::mutex> lock(incomingMutex_);
  while (!incoming_.empty()) {
    Job &job = incoming_.front();
    job.reading = job.writeRuns.empty();
    if (!job.reading) job.writes = WriteRecords(job.writeRuns, job.values, info_);
    Count([&job](RequestCounts &c) { ++(job.reading ? c.onDemandReads : c.writes); });
    if (job.reading) {
      job.readRecords = ReadRecords(job.reads, info_.blockSize, info_.defaultStation);
    }
    const JobId id = nextJob_++;
    jobs_.emplace(id, std::move(job));
    toFeed_.push_back(id);
    incoming_.pop_front();
  }
  anyIncoming_.store(false);
  // A client's requests all come before it is said to be gone, and it never comes back: its
  // jobs are marked, and the client is forgotten.
  for (const ClientId client : gone_) {
    for (auto &[id, job] : jobs_) {
      if (job.client == client && !job.done) job.gone = true;
    }
  }
  gone_.clear();
  anyGone_.store(false);
}

bool ModbusRequests::Busy() const {
  return anyIncoming_.load() || !toFeed_.empty() || writesInDriver_ > 0 || readsInDriver_ > 0 ||
         probing_;
}

void ModbusRequests::Probe() {
  if (!lineDown_.load() || probing_ || writesInDriver_ > 0 || readsInDriver_ > 0) return;
  VarInfo probe = ReadRecords({Run{Area::D, 0, 1}}, info_.blockSize, info_.defaultStation).front();
  probe.kind = host::kProbeKind;
  probing_ = api_.AddListOnceReadVar(&probe) > 0;
}

int ModbusRequests::NextVarId() {
  // Unique among the records in the driver; after 2^31 records the numbers come round again.
  for (;;) {
    const int id = nextVarId_;
    nextVarId_ = nextVarId_ == INT_MAX ? 1 : nextVarId_ + 1;
    if (owners_.find(id) == owners_.end()) return id;
  }
}

void ModbusRequests::Feed() {
  TakeIncoming();
  while (!toFeed_.empty()) {
    const JobId id = toFeed_.front();
    Job &job = jobs_.at(id);
    if (job.reading && job.fed == 0 && (job.gone || job.answered)) {
      // Nobody waits for the read of a client that has gone (its writes are still made).
      toFeed_.pop_front();
      jobs_.erase(id);
      continue;
    }
    std::vector<VarInfo> &records = job.reading ? job.readRecords : job.writes;
    int &inDriver = job.reading ? readsInDriver_ : writesInDriver_;
    while (job.fed < records.size() && inDriver < vantrel::kMaxQueueEntries) {
      VarInfo record = records[job.fed];
      record.kind = job.reading ? host::kClientReadKind : host::kClientWriteKind;
      record.varId = NextVarId();
      ++job.fed;
      const int queued =
          job.reading ? api_.AddListOnceReadVar(&record) : api_.AddListWriteVar(&record);
      if (queued == 0) {
        job.failure = kDeviceFailure;  // not taken: nothing will report it
        continue;
      }
      owners_.emplace(record.varId, id);
      ++job.outstanding;
      ++inDriver;
    }
    if (job.fed < records.size()) return;  // the rest once there is room
    records = std::vector<VarInfo>();
    toFeed_.pop_front();
    if (job.outstanding == 0) Advance(id);  // none was taken
  }
}

void ModbusRequests::DrainEvents(std::uint8_t failure, const QString &why) {
  for (const host::DriverEvent &event : host::TakeDriverEvents(eventTag_)) {
    if (event.kind == host::kProbeKind) probing_ = false;
    if (event.kind != host::kClientReadKind && event.kind != host::kClientWriteKind) continue;
    const auto owner = owners_.find(event.varId);
    if (owner == owners_.end()) continue;
    const JobId id = owner->second;
    owners_.erase(owner);
    --(event.kind == host::kClientReadKind ? readsInDriver_ : writesInDriver_);
    Job &job = jobs_.at(id);
    --job.outstanding;
    if (event.status != vantrel::kStatusDone && job.failure == 0) {
      job.failure = job.reading ? kTargetFailed : failure;
      job.why = why.isEmpty() ? QStringLiteral("not sent") : why;
    }
    const std::size_t records = job.reading ? job.readRecords.size() : job.writes.size();
    // All fed once the phase's records have been let go of (see Feed).
    if (job.outstanding == 0 && records == 0) Advance(id);
  }
}

void ModbusRequests::Advance(JobId id) {
  Job &job = jobs_.at(id);
  if (!job.reading) WritesEnded(id, job);
  if (!job.reading && job.failure == 0 && !job.answered && !job.reads.empty()) {
    job.reading = true;
    job.fed = 0;
    job.readRecords = ReadRecords(job.reads, info_.blockSize, info_.defaultStation);
    toFeed_.push_back(id);
    return;
  }
  Finish(job);
  jobs_.erase(id);
}

void ModbusRequests::WritesEnded(JobId id, Job &job) {
  if (job.failure != 0) {
    // The driver put the write into its image as it sent it, and keeps it there: the polled
    // elements are read from the controller until read well again (before the hold goes, so
    // that no read is answered from the image in between), and a read that had records read
    // before the write and is still under way would take the write's values from the image
    // with the rest: it fails.
    for (const Run &run : job.writeRuns) coverage_.Forget(run);
    for (auto &[otherId, other] : jobs_) {
      if (otherId == id || !other.reading || other.fed == 0 || other.failure != 0) continue;
      if (Overlap(job.writeRuns, other.reads)) {
        other.failure = kTargetFailed;
        other.why = QStringLiteral("a write to it failed meanwhile");
      }
    }
  }
  coverage_.Release(job.writeRuns);
}

void ModbusRequests::Finish(Job &job) {
  const FunctionFacts *facts = FindFunction(job.function);
  const bool wrote = facts != nullptr && facts->writes;
  if (job.answered) {
    // Answered 0x0B when the line went down; the write, if any, stays unconfirmed, and until its
    // elements are read again they are read from the controller.
    for (const Run &run : job.writeRuns) coverage_.Forget(run);
    return;
  }
  QString how;
  if (job.failure != 0) {
    Count([wrote](RequestCounts &c) { ++(wrote ? c.writesFailed : c.readsFailed); });
    // The driver put the write into its image as it sent it: until the elements are read again
    // they are read from the controller, never answered with values it did not take.
    for (const Run &run : job.writeRuns) coverage_.Forget(run);
    if (job.done) {
      job.done(job.failure, job.why, job.sent);
      return;
    }
    how = ExceptionText(job.failure);
    answers_->ReplyException(job.client, job.request, job.failure);
  } else if (!job.reads.empty()) {
    values_.clear();
    ImageValues(api_, job.reads, info_.defaultStation, image_, values_);
    how = QStringLiteral("answered");
    answers_->Reply(job.client, job.request,
                    std::vector<std::uint16_t>(values_.begin(), values_.end()));
  } else if (job.done) {
    job.done(0, QString(), false);
    return;
  } else {
    how = QStringLiteral("done");
    answers_->Reply(job.client, job.request, {});
  }
  if (trace_) Say(job.client, QLatin1String(FunctionName(job.function)), how);
}

QString ModbusRequests::LineReason() const {
  const std::lock_guard<std::mutex> lock(reasonMutex_);
  return lineReason_;
}

void ModbusRequests::LineDown(const QString &reason) {
  {
    const std::lock_guard<std::mutex> lock(reasonMutex_);
    lineReason_ = reason;
  }
  lineDown_.store(true);
  TakeIncoming();
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    Job &job = it->second;
    if (job.answered) {  // in an earlier outage, its records still in the driver
      ++it;
      continue;
    }
    const FunctionFacts *facts = FindFunction(job.function);
    const bool wrote = facts != nullptr && facts->writes;
    Count([wrote](RequestCounts &c) { ++(wrote ? c.writesFailed : c.readsFailed); });
    if (job.done) {
      // Records of it in the driver's queue may still go out when the line answers again.
      job.done(kTargetFailed, reason, job.fed > 0);
    } else if (!job.gone) {
      if (trace_) {
        Say(job.client, QLatin1String(FunctionName(job.function)),
            ExceptionText(kTargetFailed) + QStringLiteral(": ") + reason);
      }
      answers_->ReplyException(job.client, job.request, kTargetFailed);
    }
    const bool fedNone = job.fed == 0 && job.outstanding == 0;
    if (fedNone) {
      // Nothing of it is in the driver: it is forgotten, and the hold of a write not begun goes.
      if (!job.reading) coverage_.Release(job.writeRuns);
      toFeed_.erase(std::remove(toFeed_.begin(), toFeed_.end(), it->first), toFeed_.end());
      it = jobs_.erase(it);
      continue;
    }
    job.answered = true;
    ++it;
  }
}

void ModbusRequests::LineUp() {
  lineDown_.store(false);
}

RequestCounts ModbusRequests::Counts() const {
  const std::lock_guard<std::mutex> lock(countsMutex_);
  return counts_;
}

}  // namespace vantrel::gateway
