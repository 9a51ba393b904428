// What the web console shows of the tags: each one's last value as the MQTT samples carry it,
// its quality and the time of its last good read, and a trend of its numeric value over the
// last minutes. The communication thread updates it during a scan and publishes it after: the
// tags changed in the scan become one event text, made once for every stream, and the
// streams' threads wait for the next one. An event carries each changed tag's name and what
// can change (value, quality, reason, time); only a stream's first has every tag whole, its
// address, type, count and writable too. Each tag's text as last published is kept, so that a
// new stream's first event, or one for a stream that missed some, is put together from the
// tags' texts without making them again.
//
//   ConsoleModel model(infos, std::chrono::seconds(10));
//   model.Good(0, "1234", 1234.0, utcMs, "2026-12-23T02:45:40.123+00:00");  // during a scan
//   model.Publish();                                                        // after it
//   ConsoleModel::Event event = model.NextEvent(0, std::chrono::seconds(1));  // every tag
//   event = model.NextEvent(event.generation, std::chrono::seconds(1));     // what changed
//   model.TagsJson();  // {"tags": [every tag as it is now]}
#ifndef VANTREL_GATEWAY_CONSOLE_MODEL_H
#define VANTREL_GATEWAY_CONSOLE_MODEL_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel::gateway {

struct ConsoleTagInfo {
  QString name;
  QString address;  // the first element's text: "D100"
  QString type;     // "int16", "float32", "bit"
  int count = 1;    // values
  bool writable = false;
};

class ConsoleModel {
 public:
  // Points of a trend older than this (from the newest) are dropped.
  static constexpr std::chrono::minutes kTrend{10};
  static constexpr std::size_t kMaxPoints = 6000;
  // What a trend's point takes in memory, for the bound on all of them.
  static constexpr std::size_t kPointBytes = sizeof(std::pair<std::int64_t, double>);
  static constexpr std::size_t kDefaultHistoryBytes = std::size_t{64} << 20;  // 64 MiB

  // staleAfter: a good value not read again for this long is shown as stale. historyBytes: what
  // every trend together may take: each tag's trend keeps its share, its oldest points dropped
  // first (at least two points a tag).
  ConsoleModel(std::vector<ConsoleTagInfo> tags, std::chrono::milliseconds staleAfter,
               std::size_t historyBytes = kDefaultHistoryBytes);
  // The points each tag's trend keeps at most.
  std::size_t PointsPerTag() const { return pointsPerTag_; }

  // Tag index read well: its value's JSON, its first number (for the trend), when, in
  // milliseconds since the epoch and as text.
  void Good(std::size_t index, const QByteArray &value, std::optional<double> number,
            std::int64_t utcMs, const QString &time);
  // Tag index read well again with the same value: only its time of reading moves on (and is
  // a change once a second).
  void Fresh(std::size_t index, std::int64_t utcMs, const QString &time);
  // Tag index failed to read, for reason.
  void Bad(std::size_t index, const QString &reason);
  // Good tags not read for staleAfter turn stale (and are published). Once a second or so.
  void Age(std::int64_t nowUtcMs);

  // The tags are now tags (a reload): each index the same tag as before unless removed says it
  // is no longer served; those beyond the old ones are new. A tag removed goes out once more as
  // bad ("removed by a reload") to the streams that know it, then never again, and its trend is
  // dropped; a new one (or one back) goes to every stream whole. What the others have stays.
  // Published at once.
  void Retag(std::vector<ConsoleTagInfo> tags, const std::vector<bool> &removed);

  // After a scan: the tags changed since the last publish become the next generation's event,
  // {"tags": [...]}, and the streams waiting are woken. Nothing changed, nothing is made.
  void Publish();

  // What an event stream sends next. tags is shared by every stream that asks for the same
  // generation; null when there is nothing to send.
  struct Event {
    std::uint64_t generation = 0;  // the one to ask from next
    std::shared_ptr<const QByteArray> tags;
  };
  // seen 0 (a new stream): every tag whole as last published, at once. Otherwise waits up to
  // timeout for a generation after seen: the next one's event, or for a stream that missed
  // some, the tags published since seen, each once as it is now.
  Event NextEvent(std::uint64_t seen, std::chrono::milliseconds timeout) const;
  // Wakes every waiter, for good (the server is stopping).
  void WakeAll();

  // Counts every change, published or not.
  std::uint64_t Version() const;

  // {"tags": [...]} as the tags are now, published or not: every tag (since 0), or those changed
  // after version since. version, when given, is set to the version the text is of: the one to
  // look from next (a Version() read before would miss a change made in between, or carry it
  // twice).
  QByteArray TagsJson(std::uint64_t since = 0, std::uint64_t *version = nullptr) const;
  // {"name": ..., "points": [[ms, value], ...]}; nothing for an unknown name.
  std::optional<QByteArray> HistoryJson(const QString &name) const;
  // The tag's index; -1 for an unknown name, or one no longer served.
  int Find(const QString &name) const;
  // As the model was made or last retagged (Retag's thread only, when it has one).
  const std::vector<ConsoleTagInfo> &Tags() const { return infos_; }

 private:
  enum class Quality : std::uint8_t { None, Good, Bad, Stale };
  struct State {
    QByteArray value = "null";
    Quality quality = Quality::None;
    QString reason;
    QString time;  // of the last good read
    std::int64_t timeMs = 0;
    std::int64_t sentMs = 0;      // the time of reading last made a change
    std::uint64_t changed = 0;    // the version of its last change
    bool pending = false;         // changed since the last publish
    std::uint64_t published = 0;  // the generation that last carried it
    QByteArray shown;             // its members that change, as last published
    std::deque<std::pair<std::int64_t, double>> points;
    bool gone = false;        // no longer served (Retag)
    bool introduced = false;  // new: its next publish carries it whole
    std::uint64_t added = 0;  // the generation that first carried it whole after Retag
  };

  void Changed(std::size_t index);
  void AddHeads(const ConsoleTagInfo &info);
  std::size_t PointsPerTag(std::size_t tags) const;
  void PublishLocked();
  // "value": ..., "quality": ..., "reason": ..., "time": ...} of the tag now.
  QByteArray StateJson(std::size_t index) const;
  // The tag whole: {"name": ..., "address": ..., ..., "time": ...}.
  QByteArray TagJson(std::size_t index) const;
  // A tag in an event: a head of its own, then its members that change.
  struct Piece {
    const QByteArray *head;
    QByteArray state;
  };
  // {"tags": [...]} of the pieces.
  static std::shared_ptr<const QByteArray> Joined(const std::vector<Piece> &pieces);

  std::vector<ConsoleTagInfo> infos_;
  std::map<QString, int> index_;  // under mutex_
  // Each tag's text before its members that change, ", " included: "{"name": ..., " for the
  // events after a stream's first, and with what never changes for the first and /api/tags.
  struct Heads {
    QByteArray name;
    QByteArray whole;
  };
  // A deque: an event's pieces point at heads while it is put together, after the lock.
  std::deque<Heads> heads_;
  std::chrono::milliseconds staleAfter_;
  std::size_t historyBytes_;
  std::size_t pointsPerTag_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<State> states_;
  std::uint64_t version_ = 1;
  std::vector<std::size_t> pending_;         // the tags changed since the last publish
  std::uint64_t generation_ = 1;             // the last published; a new stream has seen 0
  std::shared_ptr<const QByteArray> event_;  // generation_'s, from the one before it
  bool woken_ = false;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_CONSOLE_MODEL_H
