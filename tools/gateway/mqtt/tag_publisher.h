// What of the tags goes to the broker, and when: after each scan a tag read well is published
// when its value changed (at most every --mqtt-interval: a change waits for a later scan), a
// tag whose read failed once with its reason until it is read well again, a tag not read yet
// not at all. Sets on PREFIX/<name>/set are checked here: an unknown tag, one not writable or
// a payload that is no value for it is answered at once; a good one becomes a write whose
// outcome is answered when it is known. No broker is needed: the samples go to a SampleSink.
//
//   TagPublisher publisher(tags, interval, bridge);
//   publisher.Good(i, words, count, now, time);  // after a scan, for each tag read well
//   publisher.Flush();                           // then: the scan's samples go on together
//   if (auto write = publisher.TakeSet(name, payload)) submit it, then publisher.SetDone(...)
#ifndef VANTREL_GATEWAY_TAG_PUBLISHER_H
#define VANTREL_GATEWAY_TAG_PUBLISHER_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gateway/elements/published_tag.h"
#include "host/local_clock.h"

namespace vantrel::gateway {

// Where samples and set results go: the MQTT bridge, or a test's record of them.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // A sample for PREFIX/<name>, retained.
  virtual void Publish(const QString &name, const QByteArray &payload) = 0;
  // The same for the publisher's tag index (stable for the sink's life), so that a sink can
  // keep what it needs per tag rather than look it up by name.
  virtual void PublishTag(std::size_t index, const QString &name, const QByteArray &payload) {
    static_cast<void>(index);
    Publish(name, payload);
  }
  // The outcome of a set, once, on PREFIX/<name>/set/result.
  virtual void PublishResult(const QString &name, const QString &outcome) = 0;
  // The end of a scan's samples: a sink that gathers them passes them on now.
  virtual void Flush() {}
};

// A write's outcome as MQTT and the console say it: "done", "failed: why", or "not confirmed:
// why, it may have been written" for one given up after it went out.
QString WriteOutcomeText(std::uint8_t failure, const QString &why, bool unconfirmed);

class TagPublisher {
 public:
  using Clock = std::chrono::steady_clock;

  using Tags = std::shared_ptr<const std::vector<PublishedTag>>;

  // tags outlive the publisher; interval 0: every change goes out with its scan.
  TagPublisher(const std::vector<PublishedTag> &tags, std::chrono::milliseconds interval,
               SampleSink &sink);
  // The same with tags it keeps, as Retag replaces them.
  TagPublisher(Tags tags, std::chrono::milliseconds interval, SampleSink &sink);

  // The tags are now tags (a reload, MergeTagSlots): each index the same tag as before unless
  // removed now. A tag removed has its retained topic cleared (an empty retained message) and
  // what was kept of it dropped; the others keep theirs. On the communication thread, between
  // scans; a set taken meanwhile is checked against the old tags or the new.
  void Retag(Tags tags);

  // After a scan, on the communication thread. Tag index read well with count words at now (the
  // steady clock, for the interval) and time (the sample's).
  void Good(std::size_t index, const quint16 *words, qsizetype count, Clock::time_point now,
            const host::LocalTime &time);
  // Tag index's read failed for reason.
  void Bad(std::size_t index, const QString &reason, const host::LocalTime &time);
  // After a scan's Good and Bad calls: its samples go on to the broker together.
  void Flush() { sink_.Flush(); }

  // A write asked for on MQTT.
  struct Set {
    QString name;
    const host::Variable *target = nullptr;  // one of the tags'
    std::vector<std::uint16_t> words;
    Tags keep;  // the tags target is one of, for as long as the set needs it
  };
  // A set of tag name with payload: the write to make, or nothing when the set was refused (the
  // refusal is published). From libmosquitto's thread.
  std::optional<Set> TakeSet(const QString &name, const QByteArray &payload) const;
  // The write of a set ended (failure 0: done): "done", "failed: why", or, for one given up after
  // it went out (unconfirmed), "not confirmed: why, it may have been written".
  void SetDone(const QString &name, std::uint8_t failure, const QString &why,
               bool unconfirmed = false) const;

 private:
  // How a tag last went out.
  struct State {
    std::vector<quint16> words;  // the value last published
    bool published = false;
    bool bad = false;  // a bad quality went out, and no good value since
    Clock::time_point at{};
  };

  void Index();

  // Replaced by Retag on the communication thread, which alone reads them without the lock.
  Tags tags_;
  std::map<QString, std::size_t> index_;  // by name, of the tags not removed
  mutable std::mutex tagsMutex_;          // for libmosquitto's thread (TakeSet)
  std::chrono::milliseconds interval_;
  SampleSink &sink_;
  std::vector<State> states_;  // the communication thread's
  // A scan's time, as JSON, made once for all the samples of the scan.
  const QByteArray &TimeJson(const host::LocalTime &time);
  host::LocalTime timeOf_;
  QByteArray timeJson_;  // empty: not made yet
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_TAG_PUBLISHER_H
