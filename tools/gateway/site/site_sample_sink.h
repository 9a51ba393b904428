// A site's line worker's MQTT side: its publisher's samples go to the supervisor, which holds
// the site's one broker connection, as Sample messages, a scan's together in one write; the
// refusals of the sets the supervisor hands on go back as SetResult messages of their set's id.
//
//   SiteSampleSink sink(worker);
//   TagPublisher publisher(tags, interval, sink);
//   on a Set: sink.Check(id, [&] { return publisher.TakeSet(name, payload); });
#ifndef VANTREL_GATEWAY_SITE_SITE_SAMPLE_SINK_H
#define VANTREL_GATEWAY_SITE_SITE_SAMPLE_SINK_H

#include <cstdint>
#include <utility>
#include <vector>

#include "gateway/mqtt/tag_publisher.h"
#include "gateway/site/site_message.h"
#include "gateway/site/site_worker.h"

namespace vantrel::gateway {

class SiteSampleSink : public SampleSink {
 public:
  explicit SiteSampleSink(SiteWorker &worker) : worker_(worker) {}

  // Gathered until Flush; on the communication thread.
  void Publish(const QString &name, const QByteArray &payload) override;
  void PublishTag(std::size_t index, const QString &name, const QByteArray &payload) override;
  void Flush() override;
  // A refusal of the set check is making: to the set it checks.
  void PublishResult(const QString &name, const QString &outcome) override;

  // Runs check (TakeSet) for the set of that id: what it refuses is answered to that id. On the
  // channel's thread, the one that takes sets.
  template <typename Check>
  auto Checked(std::uint32_t id, Check &&check) {
    checking_ = id;
    return std::forward<Check>(check)();
  }

 private:
  SiteWorker &worker_;
  std::vector<site::Sample> gathered_;  // the communication thread's
  std::uint32_t checking_ = 0;          // the channel thread's
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_SITE_SAMPLE_SINK_H
