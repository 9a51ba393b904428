// One line of a site, kept serving: its worker process started, the worker's messages taken
// (its image into the line's copy, its line state, its answers to the site's server), the
// requests the server forwards sent to it, and the worker started again, after RestartBackoff's
// wait, whenever it ends or breaks its channel; said on the output each time. While the worker
// is not serving, its unit's requests are refused with 0x0B and the others' lines go on.
//
//   LineKeeper keeper({"press1", 1, program, arguments}, server, output);
//   requests.AddLine(1, keeper.line());
//   keeper.Start(); ... keeper.Stop();
#ifndef VANTREL_GATEWAY_SITE_LINE_KEEPER_H
#define VANTREL_GATEWAY_SITE_LINE_KEEPER_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "gateway/modbus/modbus_server.h"
#include "gateway/site/line_mqtt.h"
#include "gateway/site/metrics_asks.h"
#include "gateway/site/restart_backoff.h"
#include "gateway/site/site_message.h"
#include "gateway/site/site_requests.h"
#include "gateway/site/worker_process.h"
#include "host/output.h"
#include "host/spin_wait.h"

namespace vantrel::gateway {

struct KeptLine {
  QString name;
  int unit = 0;
  QString program;        // the gateway's own executable
  QStringList arguments;  // the worker's options for its line
};

class LineKeeper : public LineLink {
 public:
  LineKeeper(KeptLine settings, Answers &server, host::Output &output);
  ~LineKeeper() override;
  LineKeeper(const LineKeeper &) = delete;
  LineKeeper &operator=(const LineKeeper &) = delete;

  ServedLine &line() { return line_; }
  const ServedLine &line() const { return line_; }
  const KeptLine &settings() const { return settings_; }

  // How long the keeper looks for the next message or request before it sleeps
  // (host::SpinWait). Before Start.
  void SetSpin(std::chrono::microseconds spin) { spin_ = spin; }
  // Called on the keeping thread when the line's first worker has greeted (once a keeper).
  // Before Start.
  void OnFirstGreeting(std::function<void()> greeted) { firstGreeting_ = std::move(greeted); }

  // Starts the keeping thread, which starts the worker; Stop ends both.
  bool Start(QString &error);
  void Stop();

  // Times the worker was started again after an end.
  std::uint64_t restarts() const { return restarts_.load(); }

  void Forward(ClientId client, const Request &request) override;

  // Asks the worker for its metrics (MetricsAsk); the ask's id, 0 when no worker runs. Then
  // AwaitMetrics: the worker's text, or nothing if it did not answer by the deadline. Any thread.
  std::uint32_t AskMetrics();
  std::optional<std::string> AwaitMetrics(std::uint32_t ask, MetricsAsks::Clock::time_point until);
  // The line's samples, sets and status go through mqtt (the site has a broker). Before Start.
  void PublishTo(LineMqtt &mqtt);

 private:
  struct Pending {
    ClientId client = 0;
    RequestId request = 0;
    bool writes = false;
  };

  void Keep();
  // Serves the running worker until it ends or the channel breaks; why it stopped serving.
  std::string Serve();
  void Take(site::Message message);
  // A worker's MQTT messages to mqtt_; false for the others.
  bool TakeMqtt(const site::Message &message);
  // A set to the worker; false when none runs to take it.
  bool SendSet(const site::Set &set);
  // Every request on its way to the worker is refused with 0x0B: it will not answer.
  void FailPending();
  bool Flush();  // what waits to go to the worker, as far as the channel takes it now
  void Wake();
  // Sleeps for wait, or until Stop; false when stopped.
  bool Rest(std::chrono::milliseconds wait);

  const KeptLine settings_;
  Answers &server_;
  host::Output &output_;
  ServedLine line_{*this};
  LineMqtt *mqtt_ = nullptr;
  WorkerProcess worker_;
  RestartBackoff backoff_;
  std::chrono::microseconds spin_{0};
  std::function<void()> firstGreeting_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> restarts_{0};
  MetricsAsks metricsAsks_;
  int wake_ = -1;  // an eventfd: a request to send, or stop
  std::thread thread_;

  std::mutex mutex_;  // what follows, between the server's thread and the keeping thread
  std::unordered_map<std::uint32_t, Pending> pending_;
  std::uint32_t nextId_ = 1;
  std::string outbox_;      // frames for the worker, not yet written
  bool connected_ = false;  // a worker runs and takes frames
  // Writes sent and not yet answered. Meanwhile the line's copy of the image holds nothing and
  // the worker's images are passed over: one made before a write would bring back what it
  // overwrote, and a client that heard "done" must read what it wrote. Images that come after
  // the last answer were made after the writes.
  int writesOnTheirWay_ = 0;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_LINE_KEEPER_H
