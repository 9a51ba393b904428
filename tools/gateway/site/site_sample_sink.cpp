#include "gateway/site/site_sample_sink.h"

#include <limits>

namespace vantrel::gateway {

namespace {

// A scan of very many tags starts them on their way before its end, as the bridge does.
constexpr std::size_t kMostGathered = 1024;

}  // namespace

void SiteSampleSink::Publish(const QString &name, const QByteArray &payload) {
  // The publisher gives every sample with its tag's index (PublishTag): none comes here.
  static_cast<void>(name);
  static_cast<void>(payload);
}

void SiteSampleSink::PublishTag(std::size_t index, const QString &name, const QByteArray &payload) {
  if (index > std::numeric_limits<std::uint32_t>::max()) return;
  gathered_.push_back(
      site::Sample{static_cast<std::uint32_t>(index), name.toStdString(), payload.toStdString()});
  if (gathered_.size() >= kMostGathered) Flush();
}

void SiteSampleSink::Flush() {
  worker_.SendSamples(gathered_);
}

void SiteSampleSink::PublishResult(const QString &name, const QString &outcome) {
  worker_.SendSetResult(checking_, name, outcome);
}

}  // namespace vantrel::gateway
