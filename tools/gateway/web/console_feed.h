// What the web console is fed after each scan: every tag's value as its samples carry it, a
// tag read again with the same value only as fresh, a failed one as bad with its reason; then
// the scan is published, as one event for every stream. The model it feeds is the one the
// console reads.
#ifndef VANTREL_GATEWAY_CONSOLE_FEED_H
#define VANTREL_GATEWAY_CONSOLE_FEED_H

#include <QtCore/QString>

#include <chrono>
#include <cstdint>
#include <vector>

#include "gateway/elements/published_tag.h"
#include "gateway/web/console_model.h"

namespace vantrel::gateway {

class ConsoleFeed {
 public:
  // A value not read again for three intervals (and at least ten seconds) is stale.
  // historyBytes: what the trends together may take (ConsoleModel).
  ConsoleFeed(const std::vector<PublishedTag> &tags, std::chrono::milliseconds interval,
              std::size_t historyBytes = ConsoleModel::kDefaultHistoryBytes);

  ConsoleModel &model() { return model_; }

  // After a scan, on the communication thread: tag index read well with count words at utcMs
  // (time: the same as text), or failed for reason.
  void Good(std::size_t index, const quint16 *words, qsizetype count, std::int64_t utcMs,
            const QString &time);
  void Bad(std::size_t index, const QString &reason);
  // Once the scan's tags are in: what changed goes to the event streams.
  void Publish() { model_.Publish(); }
  // The tags given at the start have changed (a reload, MergeTagSlots): the model follows, and
  // what was shown of a tag removed is forgotten. On the communication thread, between scans.
  void Retag();

 private:
  struct Shown {
    std::vector<quint16> words;
    bool good = false;
  };

  const std::vector<PublishedTag> &tags_;
  ConsoleModel model_;
  std::vector<Shown> shown_;  // the communication thread's
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_CONSOLE_FEED_H
