// A site's line worker's end of the channel to the site's supervisor: the one-line gateway's
// run, whose Modbus clients are the supervisor's. It greets the supervisor (Hello), hands the
// supervisor's requests to the line's requests and sends their answers back (it is their
// Answers), and sends the image after each scan and the line's state when it changes, so that
// the supervisor answers image reads itself. When the supervisor's end closes, or sends what
// breaks the channel, the worker's run is told to stop: a worker outlives no supervisor.
//
//   SiteWorker worker(fd, unit, name, requests, output, stop);
//   requests.AnswerTo(worker);
//   if (!worker.Start(error)) ...;
//   after each scan: worker.SendImage(ExportImage(...)); on a line state: worker.SendLineState(...)
#ifndef VANTREL_GATEWAY_SITE_SITE_WORKER_H
#define VANTREL_GATEWAY_SITE_SITE_WORKER_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "gateway/modbus/modbus_requests.h"
#include "gateway/site/image_span.h"
#include "gateway/site/site_message.h"
#include "host/line_health.h"
#include "host/output.h"
#include "host/spin_wait.h"

namespace vantrel::gateway {

// A site's line worker: the channel to the site's supervisor, and the line's unit id and name
// there. The supervisor gives them; no one else does (they are not in --help).
struct SiteWorkerSettings {
  int channel = -1;
  int unit = 0;
  QString line;
  // The site has a broker: the line's tags go to the supervisor as samples, published at most
  // every mqttInterval, and its sets come from there.
  bool samples = false;
  std::chrono::milliseconds mqttInterval{0};
};

// The client every supervisor's request comes from, as the line's requests see it.
inline constexpr ClientId kSupervisorClient = 1;

class SiteWorker : public Answers {
 public:
  // channel: the worker's end (taken); unit and name: the line's, as the supervisor gave them.
  // spin: how long the reader looks for the next message before it sleeps (host::SpinWait).
  SiteWorker(int channel, std::uint8_t unit, QString name, RequestHandler &requests,
             host::Output &output, std::atomic<bool> &stop, std::chrono::microseconds spin = {});
  ~SiteWorker() override;
  SiteWorker(const SiteWorker &) = delete;
  SiteWorker &operator=(const SiteWorker &) = delete;

  // What the worker answers the supervisor's MetricsAsk with (its metrics' text). Before Start;
  // without it the answer is empty. Called on the channel's reading thread.
  void AnswerMetricsWith(std::function<std::string()> text) { metricsText_ = std::move(text); }
  // A Set from the supervisor: its id, the tag's name and the payload. On the channel's thread.
  using SetHandler =
      std::function<void(std::uint32_t id, const QString &name, const QByteArray &payload)>;
  // Before Start. Without one, every set is answered "failed: no MQTT on this line".
  void OnSet(SetHandler onSet) { onSet_ = std::move(onSet); }

  // Greets the supervisor and starts taking its messages; false with why in error.
  bool Start(QString &error);
  // Ends the reading; the channel stays open until destruction.
  void Stop();

  // The line's image as the supervisor answers reads from it, whole. Any thread.
  void SendImage(const std::vector<ImageSpan> &spans);
  // The line's state: its state and, while down, since when (ms since the epoch) and why.
  void SendLineState(host::LineState state, std::int64_t sinceMs, const QString &reason);
  // A scan's samples, in one write; emptied. Any thread.
  void SendSamples(std::vector<site::Sample> &samples);
  // The outcome of the Set of that id. Any thread.
  void SendSetResult(std::uint32_t id, const QString &name, const QString &outcome);

  void Reply(ClientId client, RequestId request, std::vector<std::uint16_t> values) override;
  void ReplyException(ClientId client, RequestId request, std::uint8_t code) override;

  // The channel broke (what the supervisor sent, or a write): why; empty while it holds.
  std::string Broken() const;

 private:
  void Read();
  void Take(site::Message message);
  void AnswerMetrics(std::uint32_t id);
  bool Send(const site::Message &message);
  bool WriteLocked();  // sendBuffer_, whole; under sendMutex_
  void Break(std::string why);

  const std::chrono::microseconds spin_;
  common::UniqueFd channel_;
  const std::uint8_t unit_;
  const QString name_;
  RequestHandler &requests_;
  host::Output &output_;
  std::atomic<bool> &stop_;
  std::function<std::string()> metricsText_;
  SetHandler onSet_;

  std::mutex sendMutex_;
  std::string sendBuffer_;  // under sendMutex_

  mutable std::mutex brokenMutex_;
  std::string broken_;
  std::atomic<bool> reading_{false};
  int wake_ = -1;  // an eventfd: Stop wakes the reader
  std::thread reader_;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_SITE_WORKER_H
