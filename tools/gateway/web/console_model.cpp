/*
 * Holds the current state and the trend of each tag, and serves them to event streams and to
 * polling requests. Readings mark a tag as changed and pending; a publish then renders the pending
 * tags into one shared event under a new generation number and wakes the waiting streams. Two
 * counters run side by side: version_ rises with each change and serves polling, generation_ rises
 * with each publish and serves the streams. Slots are added but not taken out, so an index keeps
 * its meaning after a tag is removed. One mutex guards the state.
 */
#include "gateway/web/console_model.h"

#include <algorithm>
#include <cmath>

#include "common/json_writer.h"

namespace vantrel::gateway {

namespace {

// Seventeen significant digits bring a double back exactly. The value must be finite, which Good
// sees to before storing a point.
QByteArray Number(double value) {
  return QByteArray::number(value, 'g', 17);
}

}  // namespace

ConsoleModel::ConsoleModel(std::vector<ConsoleTagInfo> tags, std::chrono::milliseconds staleAfter,
                           std::size_t historyBytes)
    : infos_(std::move(tags)),
      staleAfter_(staleAfter),
      historyBytes_(historyBytes),
      pointsPerTag_(PointsPerTag(infos_.size())),
      states_(infos_.size()) {
  for (std::size_t i = 0; i < infos_.size(); ++i) {
    // Of two tags with the same name, the first keeps the entry.
    index_.emplace(infos_[i].name, static_cast<int>(i));
    AddHeads(infos_[i]);
    // Rendered at once, so a stream that connects before the first scan already gets the tags. For
    // that, generation_ must start above 0, since a first event takes what was published after 0.
    states_[i].shown = StateJson(i);
    states_[i].published = generation_;
  }
}

// Shares the history budget evenly: room for 1000 points gives 50 tags 20 each, if kMaxPoints
// allows it, and 1000 tags 2 each, as the lower bound outweighs the budget. No tags count as one,
// to avoid dividing by zero.
std::size_t ConsoleModel::PointsPerTag(std::size_t tags) const {
  return std::clamp<std::size_t>(historyBytes_ / kPointBytes / std::max<std::size_t>(tags, 1), 2,
                                 kMaxPoints);
}

// Each head is an object left open after a trailing comma, which StateJson's text completes and
// closes. The short form is for streams that know the tag, the whole one for those that do not.
// Heads are added in step with infos_, as both are read by the same index.
void ConsoleModel::AddHeads(const ConsoleTagInfo &info) {
  Heads heads;
  common::JsonWriter(heads.name).Begin().Key("name").String(info.name);
  heads.name += ", ";
  common::JsonWriter(heads.whole)
      .Begin()
      .Key("name")
      .String(info.name)
      .Key("address")
      .String(info.address)
      .Key("type")
      .String(info.type)
      .Key("count")
      .Int(info.count)
      .Key("writable")
      .Bool(info.writable);
  heads.whole += ", ";
  heads_.push_back(std::move(heads));
}

void ConsoleModel::Retag(std::vector<ConsoleTagInfo> tags, const std::vector<bool> &removed) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t before = states_.size();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // A slot beyond the end of removed counts as served.
    const bool gone = i < removed.size() && removed[i];
    if (i >= before) {
      infos_.push_back(tags[i]);
      AddHeads(tags[i]);
      states_.emplace_back();
    } else if (gone == states_[i].gone) {
      continue;  // the same tag, served or not as before
    }
    State &state = states_[i];
    if (gone) {
      state.quality = Quality::Bad;
      state.reason = QStringLiteral("removed by a reload");
      state.points.clear();
      state.gone = true;
      const auto at = index_.find(infos_[i].name);
      // The name may have passed to another slot earlier in this loop. If slot 2 has just taken it
      // back and slot 5 is now removed, the entry says 2 and must stay.
      if (at != index_.end() && at->second == static_cast<int>(i)) index_.erase(at);
    } else {
      // Losing this mark would let Changed list the index a second time, and the tag would appear
      // twice in the next event.
      const bool pending = state.pending;  // already in pending_
      state = State();
      state.pending = pending;
      state.introduced = true;
      index_[infos_[i].name] = static_cast<int>(i);
    }
    Changed(i);
  }
  // Fewer served tags leave more history for each, and more tags leave less. The oldest points
  // beyond the new share are dropped.
  std::size_t live = 0;
  for (const State &state : states_) live += state.gone ? 0 : 1;
  pointsPerTag_ = PointsPerTag(live);
  for (State &state : states_) {
    while (state.points.size() > pointsPerTag_) state.points.pop_front();
  }
  // Sent right away, so the streams learn of the change without waiting for a scan.
  PublishLocked();
}

// The caller holds the mutex. A tag that changes several times before a publish gets a new version
// each time but is listed once.
void ConsoleModel::Changed(std::size_t index) {
  State &state = states_[index];
  state.changed = ++version_;
  if (!state.pending) {
    state.pending = true;
    pending_.push_back(index);
  }
}

void ConsoleModel::Good(std::size_t index, const QByteArray &value, std::optional<double> number,
                        std::int64_t utcMs, const QString &time) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (index >= states_.size() || states_[index].gone) return;
  State &state = states_[index];
  state.value = value;
  state.quality = Quality::Good;
  state.reason.clear();
  state.time = time;
  state.timeMs = utcMs;
  state.sentMs = utcMs;
  // A reading without a finite number still updates the tag but leaves no point, as JSON cannot
  // express nan or infinity.
  if (number && std::isfinite(*number)) {
    state.points.emplace_back(utcMs, *number);
    const std::int64_t oldest =
        utcMs - std::chrono::duration_cast<std::chrono::milliseconds>(kTrend).count();
    // Trimmed by age and by count after the new point is in, so what goes is taken from the old
    // end.
    while (!state.points.empty() &&
           (state.points.front().first < oldest || state.points.size() > pointsPerTag_)) {
      state.points.pop_front();
    }
  }
  Changed(index);
}

void ConsoleModel::Fresh(std::size_t index, std::int64_t utcMs, const QString &time) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (index >= states_.size() || states_[index].gone) return;
  State &state = states_[index];
  // The time of reading is sent on at most once a second: hundreds of tags read every scan
  // would otherwise make every event all of them.
  const bool due = utcMs - state.sentMs >= 1000 || state.quality == Quality::Stale;
  state.time = time;
  // Updated even when nothing is sent: Age measures from this time, so a tag that is read steadily
  // does not go stale.
  state.timeMs = utcMs;
  if (state.quality == Quality::Stale) {
    state.quality = Quality::Good;
    state.reason.clear();
  }
  if (due) {
    state.sentMs = utcMs;
    Changed(index);
  }
}

void ConsoleModel::Bad(std::size_t index, const QString &reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (index >= states_.size() || states_[index].gone) return;
  State &state = states_[index];
  // A tag that keeps failing for the same reason causes no further events. Its last value and time
  // are left in place beside the bad mark.
  if (state.quality == Quality::Bad && state.reason == reason) return;
  state.quality = Quality::Bad;
  state.reason = reason;
  Changed(index);
}

void ConsoleModel::Age(std::int64_t nowUtcMs) {
  const std::lock_guard<std::mutex> lock(mutex_);
  bool aged = false;
  for (std::size_t i = 0; i < states_.size(); ++i) {
    State &state = states_[i];
    // Only good tags can age, so each lapse is reported once. A tag last read 12500 ms ago, if
    // that is past the limit, reads "not read for 12 s".
    if (!state.gone && state.quality == Quality::Good &&
        nowUtcMs - state.timeMs > staleAfter_.count()) {
      state.quality = Quality::Stale;
      state.reason = QStringLiteral("not read for %1 s").arg((nowUtcMs - state.timeMs) / 1000);
      Changed(i);
      aged = true;
    }
  }
  // Values go stale when scans have stopped coming: no publish after a scan would show it.
  if (aged) PublishLocked();
}

void ConsoleModel::Publish() {
  const std::lock_guard<std::mutex> lock(mutex_);
  PublishLocked();
}

// The caller holds the mutex. With nothing pending the generation stays as it is and no stream is
// woken.
void ConsoleModel::PublishLocked() {
  if (pending_.empty()) return;
  std::sort(pending_.begin(), pending_.end());  // in the tags' order, as every other list
  ++generation_;
  std::vector<Piece> pieces;
  pieces.reserve(pending_.size());
  for (const std::size_t i : pending_) {
    State &state = states_[i];
    state.pending = false;
    state.published = generation_;
    // The text is frozen here. A stream that catches up later gets states as published, not a scan
    // that is still half in.
    state.shown = StateJson(i);
    // A tag new to the streams comes whole, as in a stream's first event.
    pieces.push_back({state.introduced ? &heads_[i].whole : &heads_[i].name, state.shown});
    // Remembered for streams that miss this event: NextEvent compares it with what they have seen
    // to choose the whole head.
    if (state.introduced) state.added = generation_;
    state.introduced = false;
  }
  pending_.clear();
  // A new text each time, so streams still sending the previous event keep theirs untouched.
  event_ = Joined(pieces);
  changed_.notify_all();
}

// Takes the generation a stream has seen, 0 for a new one, and returns what it lacks. A new stream
// gets its answer without waiting. On a timeout or a wake-up the generation comes back unchanged
// and without tags.
ConsoleModel::Event ConsoleModel::NextEvent(std::uint64_t seen,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  Event event;
  if (seen != 0) {
    changed_.wait_for(lock, timeout, [&] { return generation_ > seen || woken_; });
    if (woken_ || generation_ <= seen) {
      event.generation = seen;
      return event;
    }
    event.generation = generation_;
    // One step behind is the common case and shares the text already built. A stream at 7 when the
    // generation is 10 instead gets each tag published in 8 to 10 once, in its latest published
    // state.
    if (generation_ == seen + 1) {
      event.tags = event_;
      return event;
    }
  }
  event.generation = generation_;
  // The texts are shared, not copied: the lock is held for a walk of the tags, and the event
  // is put together after it. A new stream learns each tag whole; one that missed scans knew
  // the tags already.
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < states_.size(); ++i) {
    const State &state = states_[i];
    // A new stream is not told of removed tags, while one that may still show them receives their
    // last, bad state.
    if (state.published <= seen || (seen == 0 && state.gone)) continue;
    pieces.push_back(
        {seen == 0 || state.added > seen ? &heads_[i].whole : &heads_[i].name, state.shown});
  }
  // Joined still reads the heads through pointers after this, so an entry in heads_ must not move
  // or change once it is added.
  lock.unlock();
  event.tags = Joined(pieces);
  return event;
}

std::shared_ptr<const QByteArray> ConsoleModel::Joined(const std::vector<Piece> &pieces) {
  // An estimate of the final length, reserved in one go to spare repeated growth while appending.
  qsizetype size = 16;
  for (const Piece &piece : pieces) size += piece.head->size() + piece.state.size() + 2;
  auto out = std::make_shared<QByteArray>();
  out->reserve(size);
  common::JsonWriter json(*out);
  json.Begin().Key("tags").BeginArray();
  for (const Piece &piece : pieces) {
    json.Append([&](QByteArray &text) {
      text += *piece.head;
      text += piece.state;
    });
  }
  json.EndArray().End();
  return out;
}

std::uint64_t ConsoleModel::Version() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

// Lets waiting streams return early. The flag is left set, so a stream that comes to wait
// afterwards returns at once as well.
void ConsoleModel::WakeAll() {
  const std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  changed_.notify_all();
}

QByteArray ConsoleModel::StateJson(std::size_t i) const {
  const State &state = states_[i];
  // Indexed by the numeric value of Quality, so the order must follow that enum.
  static const char *const kQuality[] = {"null", "\"good\"", "\"bad\"", "\"stale\""};
  QByteArray out;
  common::JsonWriter(out)
      .Begin()
      .Key("value")
      .Raw(state.value)
      .Key("quality")
      .Raw(kQuality[static_cast<int>(state.quality)])
      .Key("reason")
      .String(state.reason)
      .Key("time")
      .StringOrNull(state.time)
      .End();
  return out.mid(1);  // the members, after a head's
}

QByteArray ConsoleModel::TagJson(std::size_t i) const {
  return heads_[i].whole + StateJson(i);
}

// Lists the tags changed after version since, or every served tag for 0. The states are rendered
// now, so changes not yet published are included.
QByteArray ConsoleModel::TagsJson(std::uint64_t since, std::uint64_t *version) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Read under the same lock as the list, so a client that passes it back as since misses no
  // change in between.
  if (version != nullptr) *version = version_;
  QByteArray out;
  common::JsonWriter json(out);
  json.Begin().Key("tags").BeginArray();
  for (std::size_t i = 0; i < states_.size(); ++i) {
    if (states_[i].gone || (since != 0 && states_[i].changed <= since)) continue;
    json.Raw(TagJson(i));
  }
  json.EndArray().End();
  return out;
}

std::optional<QByteArray> ConsoleModel::HistoryJson(const QString &name) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = index_.find(name);
  // Removed tags have left the index, so they are as unknown here as a name that never existed. A
  // known tag without points yields an empty array.
  if (found == index_.end()) return std::nullopt;
  const int i = found->second;
  QByteArray out;
  common::JsonWriter json(out);
  json.Begin().Key("name").String(name).Key("points").BeginArray();
  for (const auto &[ms, value] : states_[static_cast<std::size_t>(i)].points) {
    json.BeginArray().Int(ms).Raw(Number(value)).EndArray();
  }
  json.EndArray().End();
  return out;
}

// Gives -1 for an unknown or removed name. The index stays valid after the lock is released,
// though the tag may be removed by then.
int ConsoleModel::Find(const QString &name) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = index_.find(name);
  return found == index_.end() ? -1 : found->second;
}

}  // namespace vantrel::gateway
