/*
 * Decides which scan results and set outcomes reach the sink. Good and Bad compare a reading with
 * what states_ remembers of that tag's last message, and both share one cached time text. states_
 * and tags_ run in parallel by index, so Retag changes them together, between scans. TakeSet can
 * run on another thread, so it reads tags_ and index_ under tagsMutex_ and never touches states_.
 */
#include "gateway/mqtt/tag_publisher.h"

#include <algorithm>

#include "gateway/mqtt/mqtt_payload.h"

namespace vantrel::gateway {

TagPublisher::TagPublisher(const std::vector<PublishedTag> &tags,
                           std::chrono::milliseconds interval, SampleSink &sink)
    : TagPublisher(Tags(Tags(), &tags), interval, sink) {}  // not owned: the caller's

// states_ is sized from tags_, which works because tags_ is declared, and so initialized, before
// it.
TagPublisher::TagPublisher(Tags tags, std::chrono::milliseconds interval, SampleSink &sink)
    : tags_(std::move(tags)), interval_(interval), sink_(sink), states_(tags_->size()) {
  Index();
}

// Leaving out removed slots lets a later slot reuse a name. Of two live tags with one name,
// emplace keeps the first.
void TagPublisher::Index() {
  index_.clear();
  for (std::size_t i = 0; i < tags_->size(); ++i) {
    if (!(*tags_)[i].removed) index_.emplace((*tags_)[i].name, i);
  }
}

void TagPublisher::Retag(Tags tags) {
  const std::vector<PublishedTag> &now = *tags;
  for (std::size_t i = 0; i < states_.size() && i < now.size(); ++i) {
    // A slot already removed in the old tags is passed over, so its topic is cleared once and not
    // again at each reload.
    if (!now[i].removed || (*tags_)[i].removed) continue;
    // The broker keeps a retained message until an empty one replaces it.
    sink_.PublishTag(i, now[i].name, QByteArray());
    states_[i] = State();
  }
  // Added slots start unpublished, so their first good reading goes out whatever the interval.
  states_.resize(now.size());
  // The vector and the index change under one lock, as an index_ position is only meaningful in
  // the vector it was built from.
  const std::lock_guard<std::mutex> lock(tagsMutex_);
  tags_ = std::move(tags);
  Index();
}

void TagPublisher::Good(std::size_t index, const quint16 *words, qsizetype count,
                        Clock::time_point now, const host::LocalTime &time) {
  if (index >= states_.size() || (*tags_)[index].removed) return;
  State &state = states_[index];
  // The four-iterator std::equal also compares lengths, so a different word count is a change.
  const bool same = state.published && !state.bad &&
                    std::equal(state.words.begin(), state.words.end(), words, words + count);
  if (same) return;
  // state stays as it was, so later scans still compare with the value last sent. With an interval
  // of 1000 ms, 5 sent at 0 and 7 read at 400, 7 goes out at 1000 if still read; a return to 5
  // sends nothing.
  if (state.published && !state.bad && interval_.count() > 0 && now - state.at < interval_) {
    return;  // at most every interval: the change goes out on a later scan
  }
  const PublishedTag &tag = (*tags_)[index];
  sink_.PublishTag(index, tag.name, GoodSampleAt(tag.value, words, count, TimeJson(time)));
  state.words.assign(words, words + count);
  state.published = true;
  state.bad = false;
  state.at = now;
}

const QByteArray &TagPublisher::TimeJson(const host::LocalTime &time) {
  // The offset is compared too, as one UTC instant can be shown at different local offsets.
  if (timeJson_.isEmpty() || time.utcMs != timeOf_.utcMs ||
      time.offsetSeconds != timeOf_.offsetSeconds) {
    timeJson_ = SampleTime(time);
    timeOf_ = time;
  }
  return timeJson_;
}

void TagPublisher::Bad(std::size_t index, const QString &reason, const host::LocalTime &time) {
  if (index >= states_.size() || (*tags_)[index].removed) return;
  State &state = states_[index];
  if (state.bad) return;  // said once, until read well again
  sink_.PublishTag(index, (*tags_)[index].name, BadSampleAt(reason, TimeJson(time)));
  // words and at are kept, but bad alone makes the next good reading go out, even unchanged or
  // within the interval.
  state.bad = true;
}

std::optional<TagPublisher::Set> TagPublisher::TakeSet(const QString &name,
                                                       const QByteArray &payload) const {
  // An empty payload is how a retained set is cleared (mosquitto_pub -r -n): no set, and
  // nothing to answer.
  if (payload.isEmpty()) return std::nullopt;
  Tags tags;
  const PublishedTag *found = nullptr;
  {
    const std::lock_guard<std::mutex> lock(tagsMutex_);
    if (const auto at = index_.find(name); at != index_.end()) {
      // This copy of the pointer keeps the vector alive if Retag replaces it, so found stays valid
      // once the lock is released, and parsing and answering need no lock.
      tags = tags_;
      found = &(*tags)[at->second];
    }
  }
  if (found == nullptr) {
    sink_.PublishResult(name, QStringLiteral("failed: no such tag"));
    return std::nullopt;
  }
  const PublishedTag &tag = *found;
  if (!tag.writable) {
    sink_.PublishResult(name, QStringLiteral("failed: not writable"));
    return std::nullopt;
  }
  QString why;
  std::optional<std::vector<quint16>> words = ParseSet(payload, tag.value, why);
  if (!words) {
    sink_.PublishResult(name, QStringLiteral("failed: ") + why);
    return std::nullopt;
  }
  return Set{name, &tag.value, std::vector<std::uint16_t>(words->begin(), words->end()),
             std::move(tags)};
}

QString WriteOutcomeText(std::uint8_t failure, const QString &why, bool unconfirmed) {
  if (failure == 0) return QStringLiteral("done");
  if (unconfirmed) return QStringLiteral("not confirmed: %1, it may have been written").arg(why);
  return QStringLiteral("failed: ") + why;
}

void TagPublisher::SetDone(const QString &name, std::uint8_t failure, const QString &why,
                           bool unconfirmed) const {
  sink_.PublishResult(name, WriteOutcomeText(failure, why, unconfirmed));
}

}  // namespace vantrel::gateway
