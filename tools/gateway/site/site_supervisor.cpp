/*
 * Runs a site from construction to shutdown: it makes a keeper for each line, ties it to the
 * shared server and, with a broker, to the line's MQTT side, then serves until the stop flag is
 * set. keepers_ and lineMqtt_ follow the order of the site's lines, so one index finds a line in
 * both. Listen comes before Serve, because it makes the server's loops and gives the keepers their
 * spin and greeting callbacks before the workers start.
 */
#include "gateway/site/site_supervisor.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/options.h"

namespace vantrel::gateway {

SiteSupervisor::SiteSupervisor(const Site &site, const QString &program, const QStringList &shared,
                               host::Output &output, std::atomic<bool> &stop,
                               std::optional<MqttSettings> mqtt)
    : output_(output),
      stop_(stop),
      startTime_(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000) {
  // Comes first, because the loop below takes each line's lineMqtt_ entry by index.
  if (mqtt) MakeBridge(site, std::move(*mqtt));
  for (const SiteLine &line : site.lines) {
    QStringList arguments = shared + line.arguments;
    // The worker's tags come here as samples, at the line's own pace.
    if (bridge_) {
      arguments << QStringLiteral("--site-mqtt-interval")
                << QString::number(line.mqttInterval.count());
    }
    keepers_.push_back(std::make_unique<LineKeeper>(
        KeptLine{line.name, line.unit, program, arguments}, requests_, output_));
    if (bridge_) keepers_.back()->PublishTo(*lineMqtt_[keepers_.size() - 1]);
    requests_.AddLine(line.unit, keepers_.back()->line());
  }
}

void SiteSupervisor::MakeBridge(const Site &site, MqttSettings mqtt) {
  // The prefixes must be in before the settings are moved into the bridge. lineMqtt_ is filled in
  // the same order, and the set callback below uses the bridge's line number as an index into it.
  for (const SiteLine &line : site.lines) mqtt.linePrefixes << line.topicPrefix;
  bridge_ = std::make_unique<MqttBridge>(std::move(mqtt), output_,
                                         [](const QString &, const QByteArray &) {});
  for (const SiteLine &line : site.lines) {
    lineMqtt_.push_back(std::make_unique<LineMqtt>(line.topicPrefix, *bridge_));
  }
  bridge_->OnLineSet([this](std::size_t line, const QString &name, const QByteArray &payload) {
    if (line < lineMqtt_.size()) lineMqtt_[line]->Set(name, payload);
  });
}

bool SiteSupervisor::StartMqtt(QString &error) {
  return !bridge_ || bridge_->Start(error);
}

// Also the way out when Serve fails halfway: workers already started are stopped here. Metrics go
// first, as a scrape asks the keepers, and the bridge last, as the keepers publish through it.
SiteSupervisor::~SiteSupervisor() {
  if (metrics_) metrics_->Stop();
  requests_.Stop();
  for (const std::unique_ptr<LineKeeper> &keeper : keepers_) keeper->Stop();
  if (bridge_) bridge_->Stop();
}

bool SiteSupervisor::Listen(const ServerOptions &options, QString &error) {
  // A loop a line (a loop's core is what its lines' image reads can take), as the machine has
  // cores for them.
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  // Five lines on 4 cores get 4 loops, 20 lines on 32 cores get 16, and no lines still get 1. The
  // max above turns an unknown core count of 0 into 1, which also keeps clamp's upper bound from
  // falling below its lower one.
  const int loops =
      std::clamp(static_cast<int>(keepers_.size()), 1, std::min(cores, SiteRequests::kMostLoops));
  for (const std::unique_ptr<LineKeeper> &keeper : keepers_) keeper->SetSpin(options.spin);
  // Said once every line's first worker has greeted: from then on each unit id is served (a
  // client, or a script, may wait for it).
  for (const std::unique_ptr<LineKeeper> &keeper : keepers_) {
    keeper->OnFirstGreeting([this] {
      // fetch_add gives the count before this greeting, so with 3 lines only the caller that gets
      // 2 prints, even when greetings arrive together.
      if (greeted_.fetch_add(1) + 1 == static_cast<int>(keepers_.size())) {
        output_.Out(QStringLiteral("serving %1 lines\n").arg(keepers_.size()));
      }
    });
  }
  return requests_.Listen(options, loops, error);
}

int SiteSupervisor::Serve(bool stats) {
  QString error;
  for (const std::unique_ptr<LineKeeper> &keeper : keepers_) {
    if (!keeper->Start(error)) {
      output_.Complain(error);
      return common::kExitFailure;
    }
  }
  if (!requests_.Start(error)) {
    output_.Complain(error);
    return common::kExitFailure;
  }
  // Stop is set by a signal handler, which wakes nobody.
  while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The server stops first, so that no client's request goes to a keeper being stopped. The
  // counters are read after all the stops, when they have settled.
  requests_.Stop();
  for (const std::unique_ptr<LineKeeper> &keeper : keepers_) keeper->Stop();
  if (bridge_) bridge_->Stop();
  if (stats) output_.Note(StatsText());
  output_.Flush();
  return common::kExitOk;
}

QString SiteSupervisor::StatsText() const {
  const ServerStats server = requests_.Stats();
  QString text = QStringLiteral("site: %1 clients served, %2 requests to unit ids no line has\n")
                     .arg(server.clientsTotal)
                     .arg(requests_.unknownUnits());
  for (const std::unique_ptr<LineKeeper> &keeper : keepers_) {
    const ServedLine &line = keeper->line();
    text += QStringLiteral(
                "line %1 (unit %2): %3 requests, %4 from the image, %5 to the worker, %6 "
                "refused (0x0B), worker started again %7 times\n")
                .arg(keeper->settings().name)
                .arg(keeper->settings().unit)
                .arg(line.requests.load())
                .arg(line.fromImage.load())
                .arg(line.forwarded.load())
                .arg(line.refused.load())
                .arg(keeper->restarts());
  }
  if (bridge_) text += bridge_->StatsText() + u'\n';
  return text;
}

}  // namespace vantrel::gateway
