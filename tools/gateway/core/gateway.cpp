/*
 * Runs a loop that alternates a scan of the poll list with clients' requests until the next scan
 * is due. Serve drives it: Step gives the line runner a turn, and the runner calls back into
 * OnExchange and OnLineState, which update coverage_, the tags' failure reasons and the waiting
 * requests. After a finished scan ShowTags turns coverage_ and the driver's image into samples for
 * the publisher and the console. Other threads reach the tags through a copy under a mutex, since
 * settings_.tags may change in a reload.
 */
#include "gateway/core/gateway.h"

#include <QtCore/QDateTime>

#include <algorithm>

#include "common/element.h"
#include "common/options.h"
#include "common/printable.h"
#include "gateway/elements/driver_records.h"
#include "gateway/mqtt/mqtt_payload.h"
#include "gateway/site/image_export.h"
#include "gateway/site/site_sample_sink.h"

namespace vantrel::gateway {

namespace {

// The two failure codes handed to DrainEvents for requests that end without a good answer: this
// one is the default, the next is for a controller that did not reply and for what is left at
// shutdown.
constexpr std::uint8_t kDeviceFailure = Code(Exception::ServerDeviceFailure);
constexpr std::uint8_t kTargetFailed = Code(Exception::GatewayTargetFailed);
// Without a poll list: how often the communication thread looks at the line when idle.
constexpr std::chrono::milliseconds kIdle{100};

// The map's ranges, each once: input registers that mirror the holding registers are theirs.
std::size_t RangeCount(const ModbusMap &map) {
  std::size_t count = 0;
  for (int t = 0; t < kTableCount; ++t) {
    const auto table = static_cast<Table>(t);
    if (table == Table::InputRegisters && map.inputsMirrorHolding) continue;
    count += map.Ranges(table).size();
  }
  return count;
}

}  // namespace

// The members are built in the order the header declares them, and that order matters: settings is
// moved from first, so the later ones read settings_, and requests_ takes references and values
// from coverage_ and runner_, which must exist by then.
Gateway::Gateway(const host::DriverApi &api, GatewaySettings settings,
                 host::ReconnectingLine::Opener opener, host::Output &output,
                 std::atomic<bool> &stop, host::Pacer &pacer)
    : api_(api),
      settings_(std::move(settings)),
      output_(output),
      stop_(stop),
      pacer_(pacer),
      runner_(api, settings_.line, std::move(opener), pacer, output, stop),
      coverage_(settings_.map.poll),
      requests_(api, settings_.map, coverage_, runner_.info(), runner_.eventTag(), output,
                settings_.line.trace, runner_.traceClock(), settings_.line.spin),
      failureReasons_(settings_.tags.size()),
      startTime_(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000) {
  // Fills sharedTags_ before anything can ask for it: ServedTag dereferences the pointer without a
  // check, and both publishers are built from it.
  ShareTags();
  if (settings_.web) {
    console_ = std::make_unique<ConsoleFeed>(settings_.tags, settings_.interval,
                                             settings_.web->historyBytes);
  }
  // The console shows the reply times, and so do the metrics (the console serves them too).
  if (settings_.web || settings_.metrics) runner_.KeepFigures();
}

// The callbacks given to these parts capture this, so they are stopped while the members they use
// still exist. Serve stops most of them itself when it runs to its end; this also covers a run
// that failed to start, and site_, which is stopped here alone.
Gateway::~Gateway() {
  if (metrics_) metrics_->Stop();
  if (web_) web_->Stop();
  if (site_) site_->Stop();
  requests_.server().Stop();
  if (bridge_) bridge_->Stop();
  // A trace note queued by OnSet formats its time through runner_.traceClock() when it is written,
  // so the queue has to be emptied before runner_ is destroyed.
  output_.Flush();  // what is queued may use the clock
}

bool Gateway::Open(QString &error) {
  return runner_.Open(error);
}

// Only the socket is opened here. The result is kept in listening_, by which Serve decides whether
// to start the server.
bool Gateway::Listen(const ServerOptions &options, QString &error) {
  listening_ = requests_.server().Listen(options, error);
  return listening_;
}

// The hooks lead to functions that other threads may call: ServedTag, for one, reads the locked
// copy of the tags rather than settings_.tags. console_ was made in the constructor, so its model
// is there to be served.
bool Gateway::StartWeb(QString &error) {
  if (!settings_.web || !console_) return true;
  ConsoleHooks hooks;
  hooks.status = [this](bool writes) { return StatusJson(writes); };
  hooks.write = [this](const host::Variable &target, std::vector<std::uint16_t> values,
                       WriteDone done) { SubmitWrite(target, std::move(values), std::move(done)); };
  hooks.tag = [this](const QString &name) { return ServedTag(name); };
  hooks.metrics = [this] { return MetricsText(); };
  web_ = std::make_unique<WebConsole>(*settings_.web, console_->model(), settings_.tags,
                                      std::move(hooks), output_);
  return web_->Start(error);
}

bool Gateway::StartMetrics(QString &error) {
  if (!settings_.metrics) return true;
  metrics_ = std::make_unique<MetricsServer>(*settings_.metrics, [this] { return MetricsText(); });
  return metrics_->Start(error);
}

bool Gateway::StartMqtt(QString &error) {
  if (!settings_.mqtt) return true;
  MqttSettings mqtt = *settings_.mqtt;
  // A slash separates topic levels in MQTT, so a tag named boiler/temp spans two levels and a
  // single-level wildcard would not match it. Such names are listed for the bridge.
  for (const PublishedTag &tag : settings_.tags) {
    if (tag.name.contains(QLatin1Char('/'))) mqtt.deepNames << tag.name;
  }
  bridge_ = std::make_unique<MqttBridge>(
      std::move(mqtt), output_,
      [this](const QString &name, const QByteArray &payload) { OnSet(name, payload); });
  // Made before the bridge starts, because a set that arrives goes to OnSet, which uses publisher_
  // without a check. It holds a reference to the bridge, so the bridge has to be built first.
  publisher_ = std::make_unique<TagPublisher>(sharedTags_, settings_.mqttInterval, *bridge_);
  return bridge_->Start(error);
}

// Hands the poll list in settings_.map to the driver and keeps the number of cyclic blocks in
// blocks_, which is what a scan has to finish. Zero means there is nothing to scan, and Serve then
// probes the line instead.
void Gateway::SetUpDriver() {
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
  blocks_ = runner_.Repoll(configs);
}

// Keeps the address of the flag, not its value, so the flag has to outlive the run.
void Gateway::SetReload(std::atomic<bool> &asked, Reread reread) {
  reloadAsked_ = &asked;
  reread_ = std::move(reread);
}

void Gateway::Reload() {
  // Cleared before the files are read: a request that comes in during the reading sets it again
  // and leads to another reload, where clearing it afterwards would lose that request.
  reloadAsked_->store(false);
  ServedConfig next;
  QString error;
  if (!reread_ || !reread_(next, error)) {
    output_.Complain(QStringLiteral("reload refused, the map and tags in force stay: ") + error);
    reloadsRefused_.fetch_add(1);
    return;
  }
  // Both figures are taken now because the old map is overwritten below, and the closing message
  // shows old and new side by side.
  const std::size_t rangesBefore = RangeCount(settings_.map);
  const std::size_t pollBefore = settings_.map.poll.size();
  // No exchange is under way between two steps: the server's thread answers by the old map and
  // coverage or by the new, and the new poll list's first scan is the next.
  requests_.SwitchMap(next.map);
  // This moves next.map away, so it follows SwitchMap, which still needs it. SetUpDriver builds
  // its list from settings_.map and so has to follow this line.
  settings_.map = std::move(next.map);
  SetUpDriver();
  const TagChanges tags = Retag(next.tags);
  output_.Complain(QStringLiteral("reloaded: map %1 -> %2 ranges, poll list %3 -> %4 entries, %5 "
                                  "tags (%6 added, %7 removed)")
                       .arg(rangesBefore)
                       .arg(RangeCount(settings_.map))
                       .arg(pollBefore)
                       .arg(settings_.map.poll.size())
                       .arg(LiveTags(settings_.tags))
                       .arg(tags.added)
                       .arg(tags.removed));
  reloads_.fetch_add(1);
}

// A tag's index ties together its slot in settings_.tags, its entry in failureReasons_ and the
// index given to the publisher and the console. The slots are therefore merged first and the
// reasons resized to match, before anyone is told of the change.
TagChanges Gateway::Retag(const std::vector<PublishedTag> &next) {
  const TagChanges changes = MergeTagSlots(settings_.tags, next);
  failureReasons_.resize(settings_.tags.size());
  for (std::size_t i = 0; i < settings_.tags.size(); ++i) {
    // A removed tag leaves its slot in place, so its old reason is dropped rather than left behind
    // in it.
    if (settings_.tags[i].removed) failureReasons_[i].clear();
  }
  // Has to come before the publisher's Retag, which is given the new sharedTags_.
  ShareTags();
  if (publisher_) {
    publisher_->Retag(sharedTags_);
    publisher_->Flush();
  }
  if (console_) console_->Retag();
  return changes;
}

// The copy is made before the lock is taken, so readers wait for the pointer to change hands and
// not for the whole list to be copied. The list is const and replaced as a whole, so a holder of
// the old pointer keeps a consistent list.
void Gateway::ShareTags() {
  auto tags = std::make_shared<const std::vector<PublishedTag>>(settings_.tags);
  const std::lock_guard<std::mutex> lock(sharedMutex_);
  sharedTags_ = std::move(tags);
}

// Returns a copy, so that the caller depends on neither the lock nor the list once this returns.
std::optional<PublishedTag> Gateway::ServedTag(const QString &name) const {
  const std::lock_guard<std::mutex> lock(sharedMutex_);
  for (const PublishedTag &tag : *sharedTags_) {
    if (!tag.removed && tag.name == name) return tag;
  }
  return std::nullopt;
}

// Everything that touches the line happens in this loop, on the caller's thread. A reload is taken
// up at the top of a round, where no scan is half done.
int Gateway::Serve() {
  SetUpDriver();
  QString error;
  if (listening_ && !requests_.server().Start(error)) {
    output_.Complain(error);
    return common::kExitFailure;
  }
  // A scan reads every cyclic block once, the clients' requests in between as the driver
  // chooses (under load it gives the cyclic list every sixth frame, between scans too); until the
  // next scan is due the clients' requests go on the line.
  Clock::time_point scanStart = pacer_.Now();
  while (!stop_.load()) {
    if (ReloadAsked()) Reload();
    // The due time when there is no poll list; with one, NextScan replaces it below.
    Clock::time_point next = pacer_.Now() + kIdle;
    if (blocks_ > 0) {
      // Cyclic blocks read while clients' requests were served raised the count too, so it starts
      // again here. OnExchange raises it from within Step, which is how the inner loop comes to
      // its end.
      cyclicDone_ = 0;
      while (!stop_.load() && cyclicDone_ < blocks_) Step();
      // A scan cut short by stop is neither counted nor shown.
      if (stop_.load()) break;
      scans_.fetch_add(1, std::memory_order_relaxed);
      ShowTags();
      if (site_) SendImage();
      next = host::NextScan(scanStart, pacer_.Now(), settings_.interval);
    }
    // Without a poll list nothing else finds out when a silent line answers again.
    if (blocks_ == 0) requests_.Probe();
    ServeJobsUntil(next);
    // Taken after the wait, which can overrun its due time by the exchange under way, so the next
    // interval counts from when the scan really starts.
    scanStart = pacer_.Now();
  }
  // The metrics server, the console and the Modbus server stop first, then what is still waiting
  // is failed. The bridge stops after that, since a write ended by the drain reports through
  // publisher_, which holds a reference to the bridge.
  if (metrics_) metrics_->Stop();
  if (web_) web_->Stop();
  requests_.server().Stop();
  requests_.DrainEvents(kTargetFailed);
  if (bridge_) bridge_->Stop();
  if (settings_.line.stats) output_.Note(StatsText());
  output_.Flush();
  return common::kExitOk;
}

// The due time is looked at only when no request is in work, so under steady load this can run
// past until. The poll list is not starved by that, as Step still lets the driver read cyclic
// blocks.
void Gateway::ServeJobsUntil(Clock::time_point until) {
  while (!stop_.load() && !ReloadAsked()) {
    requests_.Feed();
    if (requests_.Busy()) {
      Step();
      continue;
    }
    const Clock::time_point now = pacer_.Now();
    if (now >= until) return;
    requests_.WaitForWork(now, until, stop_);
  }
}

void Gateway::OnIdle() {
  // The driver has a turn without a request after five of a queue's in a row: a report of a
  // record it could never send may have come.
  requests_.DrainEvents(kDeviceFailure);
}

QString Gateway::Who(const VarInfo &record) const {
  return host::IsCyclic(record) ? QStringLiteral("poll") : requests_.Who(record);
}

// Called by the runner from within Step with the outcome of one exchange. It settles the failure
// code and the reason first, then the coverage, and lets the waiting requests see the result last.
void Gateway::OnExchange(const host::Exchange &exchange) {
  const VarInfo &block = exchange.record;
  const int result = exchange.step.result;
  // The line goes down with this exchange: nothing the image holds is answered from here on,
  // not even between this exchange and the outage's own handling (OnLineState).
  if (exchange.outage) coverage_.FailAll();
  // Why a request was abandoned, in words: the line down, no reply, a reply refused.
  QString why;
  std::uint8_t failure = kDeviceFailure;
  if (exchange.abandoned()) {
    // A record abandoned for want of an answer is one the controller did not respond to; one
    // whose replies were refused, one it answered wrongly.
    if (vantrel::AbandonedBase(result, block.kind) == vantrel::kResultNoReply) {
      failure = kTargetFailed;
    }
    why = runner_.AbandonedReason(exchange);
  }
  // A retry leaves the block unfinished, so neither the coverage nor the count changes. With three
  // blocks, one of them repeated once, a scan takes four cyclic exchanges but cyclicDone_ ends at
  // 3.
  if (exchange.cyclic() && result != vantrel::kResultRetry) {
    if (const std::optional<Area> area = FindArea(block.area)) {
      coverage_.Note(*area, block.addr, block.count, result == vantrel::kResultGood);
    }
    if (result != vantrel::kResultGood) NoteTagFailure(block, why);
    // Raised outside the area check and for failed blocks as well; otherwise a block that was
    // given up would keep Serve's scan loop from ending.
    ++cyclicDone_;
  }
  if (console_) lineStatus_.Note(exchange, runner_, why);
  if (exchange.sent) requests_.NoteSent(block);
  requests_.DrainEvents(failure, why);
}

// Coming up changes no tag: each waits for its own block to be read. Going down fails them
// together, without waiting for a scan to find out.
void Gateway::OnLineState(const host::LineHealth &health) {
  const bool up = health.up();
  if (bridge_) bridge_->SetLineUp(up);
  if (site_) {
    // While the line is up there is no outage to date, so 0 is sent.
    const std::int64_t since = up ? 0 : publishClock_.At(health.since()).utcMs;
    site_->SendLineState(health.state(), since, host::LineReason(health.state()));
  }
  if (up) {
    // Each element is good again once its own block is read well.
    requests_.LineUp();
    if (console_) lineStatus_.SetState(health.state(), QString());
    return;
  }
  // Nothing the image holds was read: every polled element fails at once, and every tag goes
  // bad with the line's reason, dated from the outage's first unanswered request.
  const QString reason = host::LineReason(health.state());
  const host::LocalTime since = publishClock_.At(health.since());
  coverage_.FailAll();
  requests_.LineDown(reason);
  // Until a block's own failure overwrites its entry, later scans that find a tag failed give the
  // line's reason for it.
  std::fill(failureReasons_.begin(), failureReasons_.end(), reason);
  if (console_) lineStatus_.SetState(health.state(), host::Rfc3339(since));
  for (std::size_t i = 0; i < settings_.tags.size(); ++i) {
    if (settings_.tags[i].removed) continue;
    if (console_) console_->Bad(i, reason);
    if (publisher_) publisher_->Bad(i, reason, since);
  }
  if (publisher_) publisher_->Flush();
  if (console_) console_->Publish();
  if (site_) SendImage();  // every polled address failed
}

// The handlers are registered before Start, so that the first message from the supervisor already
// finds them.
bool Gateway::StartSiteWorker(const SiteWorkerSettings &worker, QString &error) {
  site_ = std::make_unique<SiteWorker>(worker.channel, static_cast<std::uint8_t>(worker.unit),
                                       worker.line, requests_, output_, stop_, settings_.line.spin);
  requests_.AnswerTo(*site_);
  // The site's scrapes ask for the reply times too; before the line's thread runs.
  runner_.KeepFigures();
  site_->AnswerMetricsWith([this] { return MetricsText(); });
  if (worker.samples) PublishToSite(worker.mqttInterval);
  return site_->Start(error);
}

// Puts the supervisor in the broker's place: the same TagPublisher writes to siteSink_ instead of
// the bridge. The sink is made first because the publisher keeps a reference to it.
void Gateway::PublishToSite(std::chrono::milliseconds interval) {
  siteSink_ = std::make_unique<SiteSampleSink>(*site_);
  publisher_ = std::make_unique<TagPublisher>(sharedTags_, interval, *siteSink_);
  site_->OnSet([this](std::uint32_t id, const QString &name, const QByteArray &payload) {
    std::optional<TagPublisher::Set> set =
        siteSink_->Checked(id, [&] { return publisher_->TakeSet(name, payload); });
    // Without an accepted set there is nothing to write, and the handler ends here.
    if (!set) return;
    SubmitWrite(*set->target, std::move(set->words),
                [this, id, name](std::uint8_t failure, const QString &reason, bool unconfirmed) {
                  // The id goes along with the write, so that the result can be matched to the set
                  // that asked for it.
                  site_->SendSetResult(id, name, WriteOutcomeText(failure, reason, unconfirmed));
                });
  });
}

// Uses site_ without a check, so callers test it first. image_ is the buffer ShowTags uses too,
// which works because both run on the communication thread.
void Gateway::SendImage() {
  const int station = runner_.info().defaultStation;
  site_->SendImage(ExportImage(settings_.map, coverage_, [&](const Run &run, auto &out) {
    ImageValues(api_, {run}, station, image_, out);
  }));
}

void Gateway::SubmitWrite(const host::Variable &target, std::vector<std::uint16_t> values,
                          WriteDone done) {
  requests_.SubmitWrite(target, std::move(values), std::move(done));
}

// Checks the payload against the tag through the publisher, then queues the write. The outcome
// comes back later through SetDone, under the tag's name.
void Gateway::OnSet(const QString &name, const QByteArray &payload) {
  std::optional<TagPublisher::Set> set = publisher_->TakeSet(name, payload);
  if (!set) return;
  if (settings_.line.trace) {
    output_.Note([this, at = Clock::now(), name,
                  text = common::Printable(QString::fromUtf8(payload.left(200)))] {
      return host::TimeOfDay(runner_.traceClock().At(at)) +
             QStringLiteral(" mqtt: set %1 to %2: to the controller").arg(name, text);
    });
  }
  SubmitWrite(*set->target, std::move(set->words),
              [this, name](std::uint8_t failure, const QString &reason, bool unconfirmed) {
                publisher_->SetDone(name, failure, reason, unconfirmed);
              });
}

void Gateway::NoteTagFailure(const VarInfo &block, const QString &reason) {
  const std::optional<Area> area = FindArea(block.area);
  if (!area) return;
  const auto [first, end] = BlockElements(*area, block.addr, block.count);
  for (std::size_t i = 0; i < settings_.tags.size(); ++i) {
    const host::Variable &value = settings_.tags[i].value;
    if (settings_.tags[i].removed || value.area != block.area) continue;
    // Two half-open ranges overlap when each starts before the other ends. For a block with first
    // 100 and end 110, a tag at 108 with count 4 matches (108 < 110, 112 > 100), while one at 110
    // does not. The sum is made in 64 bits so that it cannot wrap.
    if (value.addr < end && qint64{value.addr} + value.count > first) {
      failureReasons_[i] = reason;
    }
  }
}

QString Gateway::FailureReason(std::size_t index) const {
  const QString &reason = failureReasons_[index];
  return reason.isEmpty() ? QStringLiteral("failed") : reason;
}

// Goes by coverage_ and not by the exchanges themselves: a tag is good or bad by the state of the
// elements it spans. The samples of one scan share one time.
void Gateway::ShowTags() {
  if (!publisher_ && !console_) return;
  const Clock::time_point now = Clock::now();
  const host::LocalTime time = publishClock_.At(now);
  // The scan's time as the console shows it, once for all its tags.
  const QString timeText = console_ ? host::Rfc3339(time) : QString();
  for (std::size_t i = 0; i < settings_.tags.size(); ++i) {
    const PublishedTag &tag = settings_.tags[i];
    const std::optional<Area> area = FindArea(tag.value.area);
    if (!area || tag.removed) continue;
    switch (coverage_.Check(Run{*area, tag.value.addr, tag.value.count})) {
      case Coverage::Good: {
        // The buffer is shared by the tags in turn, and AppendValues adds to what is there, so it
        // is emptied first.
        values_.clear();
        host::AppendValues(api_, tag.value, runner_.info().defaultStation, image_, values_);
        const auto count = static_cast<qsizetype>(values_.size());
        if (console_) console_->Good(i, values_.data(), count, time.utcMs, timeText);
        if (publisher_) publisher_->Good(i, values_.data(), count, now, time);
        break;
      }
      case Coverage::Failed:
        if (console_) console_->Bad(i, FailureReason(i));
        if (publisher_) publisher_->Bad(i, FailureReason(i), time);
        break;
      case Coverage::NotPolled:
        break;  // not read yet
    }
  }
  // Sent on after the loop, so that a scan's tags go out together.
  if (publisher_) publisher_->Flush();
  if (console_) console_->Publish();
}

GatewayCounts Gateway::Counts() const {
  GatewayCounts counts;
  // Assigns just the RequestCounts part of counts; the fields GatewayCounts adds are filled below
  // from the line runner and the gateway's own counters.
  static_cast<RequestCounts &>(counts) = requests_.Counts();
  const host::LineCounts line = runner_.Counts();
  counts.framesSent = line.framesSent;
  counts.goodReplies = line.goodReplies;
  counts.retries = line.retries;
  counts.abandoned = line.abandoned;
  counts.scans = scans_.load(std::memory_order_relaxed);
  counts.reloads = reloads_.load();
  counts.reloadsRefused = reloadsRefused_.load();
  return counts;
}

QString Gateway::StatsText() const {
  const GatewayCounts counts = Counts();
  const ServerStats server = requests_.server().Stats();
  QStringList functions;
  // The index is the function code itself, and codes nobody used are left out. Code 3 asked for 12
  // times gives its name followed by "(3) 12".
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
    exceptions << QStringLiteral("%1 %2")
                      .arg(ExceptionHex(static_cast<std::uint8_t>(code)))
                      .arg(server.exceptions[code]);
  }
  const auto line = [](const QString &text) { return host::Output::Prefixed(text) + u'\n'; };
  // An empty list is written as "none", so the line is there even when no request came.
  return line(QStringLiteral("requests: ") + (functions.isEmpty()
                                                  ? QStringLiteral("none")
                                                  : functions.join(QStringLiteral(", ")))) +
         line(QStringLiteral("exceptions: ") + (exceptions.isEmpty()
                                                    ? QStringLiteral("none")
                                                    : exceptions.join(QStringLiteral(", ")))) +
         line(QStringLiteral("clients: %1 in all, %2 refused (too many), %3 dropped for "
                             "garbage, %4 dropped as too slow, %5 closed idle, %6 closed "
                             "unfinished, %7 closed for room, %8 kept waiting (no descriptor)")
                  .arg(server.clientsTotal)
                  .arg(server.clientsRefused)
                  .arg(server.droppedGarbage)
                  .arg(server.droppedSlow)
                  .arg(server.closedIdle)
                  .arg(server.closedUnfinished)
                  .arg(server.closedForRoom)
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
         runner_.SkippedText() + u'\n' + runner_.exchangeStats().Text() +
         (bridge_ ? u'\n' + bridge_->StatsText() : QString());
}

}  // namespace vantrel::gateway
