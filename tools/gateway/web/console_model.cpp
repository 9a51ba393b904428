#include "gateway/web/console_model.h"

#include <cmath>

#include "common/json_writer.h"

namespace vantrel::gateway {

namespace {

QByteArray Number(double value) {
  return QByteArray::number(value, 'g', 17);
}

}  // namespace

ConsoleModel::ConsoleModel(std::vector<ConsoleTagInfo> tags, std::chrono::milliseconds staleAfter)
    : infos_(std::move(tags)), staleAfter_(staleAfter), states_(infos_.size()) {
  for (std::size_t i = 0; i < infos_.size(); ++i)
    index_.emplace(infos_[i].name, static_cast<int>(i));
}

void ConsoleModel::Changed(State &state) {
  state.changed = ++version_;
  changed_.notify_all();
}

void ConsoleModel::Good(std::size_t index, const QByteArray &value, std::optional<double> number,
                        std::int64_t utcMs, const QString &time) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (index >= states_.size()) return;
  State &state = states_[index];
  state.value = value;
  state.quality = Quality::Good;
  state.reason.clear();
  state.time = time;
  state.timeMs = utcMs;
  state.sentMs = utcMs;
  if (number && std::isfinite(*number)) {
    state.points.emplace_back(utcMs, *number);
    const std::int64_t oldest =
        utcMs - std::chrono::duration_cast<std::chrono::milliseconds>(kTrend).count();
    while (!state.points.empty() &&
           (state.points.front().first < oldest || state.points.size() > kMaxPoints)) {
      state.points.pop_front();
    }
  }
  Changed(state);
}

void ConsoleModel::Fresh(std::size_t index, std::int64_t utcMs, const QString &time) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (index >= states_.size()) return;
  State &state = states_[index];
  // The time of reading is sent on at most once a second: hundreds of tags read every scan
  // would otherwise make every event all of them.
  const bool due = utcMs - state.sentMs >= 1000 || state.quality == Quality::Stale;
  state.time = time;
  state.timeMs = utcMs;
  if (state.quality == Quality::Stale) {
    state.quality = Quality::Good;
    state.reason.clear();
  }
  if (due) {
    state.sentMs = utcMs;
    Changed(state);
  }
}

void ConsoleModel::Bad(std::size_t index, const QString &reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (index >= states_.size()) return;
  State &state = states_[index];
  if (state.quality == Quality::Bad && state.reason == reason) return;
  state.quality = Quality::Bad;
  state.reason = reason;
  Changed(state);
}

void ConsoleModel::Age(std::int64_t nowUtcMs) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (State &state : states_) {
    if (state.quality == Quality::Good && nowUtcMs - state.timeMs > staleAfter_.count()) {
      state.quality = Quality::Stale;
      state.reason = QStringLiteral("not read for %1 s").arg((nowUtcMs - state.timeMs) / 1000);
      Changed(state);
    }
  }
}

std::uint64_t ConsoleModel::Version() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

std::uint64_t ConsoleModel::WaitChange(std::uint64_t seen,
                                       std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return version_ > seen || woken_; });
  return version_;
}

void ConsoleModel::WakeAll() {
  const std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  changed_.notify_all();
}

QByteArray ConsoleModel::TagJson(std::size_t i) const {
  const ConsoleTagInfo &info = infos_[i];
  const State &state = states_[i];
  static const char *const kQuality[] = {"null", "\"good\"", "\"bad\"", "\"stale\""};
  QByteArray out;
  common::JsonWriter(out)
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
      .Bool(info.writable)
      .Key("value")
      .Raw(state.value)
      .Key("quality")
      .Raw(kQuality[static_cast<int>(state.quality)])
      .Key("reason")
      .String(state.reason)
      .Key("time")
      .StringOrNull(state.time)
      .End();
  return out;
}

QByteArray ConsoleModel::TagsJson(std::uint64_t since, std::uint64_t *version) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (version != nullptr) *version = version_;
  QByteArray out;
  common::JsonWriter json(out);
  json.Begin().Key("tags").BeginArray();
  for (std::size_t i = 0; i < states_.size(); ++i) {
    if (since != 0 && states_[i].changed <= since) continue;
    json.Raw(TagJson(i));
  }
  json.EndArray().End();
  return out;
}

std::optional<QByteArray> ConsoleModel::HistoryJson(const QString &name) const {
  const int i = Find(name);
  if (i < 0) return std::nullopt;
  const std::lock_guard<std::mutex> lock(mutex_);
  QByteArray out;
  common::JsonWriter json(out);
  json.Begin().Key("name").String(name).Key("points").BeginArray();
  for (const auto &[ms, value] : states_[static_cast<std::size_t>(i)].points) {
    json.BeginArray().Int(ms).Raw(Number(value)).EndArray();
  }
  json.EndArray().End();
  return out;
}

int ConsoleModel::Find(const QString &name) const {
  const auto found = index_.find(name);
  return found == index_.end() ? -1 : found->second;
}

}  // namespace vantrel::gateway
