#include "gateway/site/line_mqtt.h"

#include <cstring>

#include "gateway/mqtt/mqtt_payload.h"
#include "gateway/mqtt/tag_publisher.h"

namespace vantrel::gateway {

namespace {

// Tags a line's worker may name: past this its samples still go out, but a worker's end marks
// only these bad.
constexpr std::size_t kMostNames = std::size_t{1} << 20;

const QString kNotRunning = QStringLiteral("worker not running");

}  // namespace

void LineMqtt::Status(const char *text) {
  if (status_ != nullptr && std::strcmp(status_, text) == 0) return;
  status_ = text;
  gathered_.push_back(SpooledSample{Topic(QStringLiteral("status")), QByteArray(text)});
}

void LineMqtt::WorkerUp() {
  Status("online");  // until the worker says otherwise, as the keeper serves it
  Flush();
}

void LineMqtt::LineUp(bool up) {
  Status(up ? "online" : "line down");
}

void LineMqtt::Sample(const site::Sample &sample) {
  const QString name = QString::fromStdString(sample.name);
  // The worker's tag names are topics already; one that is not is no sample.
  if (!ValidTopicName(prefix_ + u'/' + name)) return;
  if (sample.payload.empty()) {
    names_.erase(sample.tag);  // a tag removed: its retained topic is cleared
  } else if (const auto at = names_.find(sample.tag); at == names_.end() || at->second != name) {
    if (names_.size() < kMostNames || at != names_.end()) {
      names_[sample.tag] = name;
      // A name with levels of its own is out of PREFIX/+/set's reach.
      if (name.contains(u'/')) bridge_.TakeSetsOf(Topic(name + QStringLiteral("/set")));
    }
  }
  marked_ = false;
  gathered_.push_back(SpooledSample{Topic(name), QByteArray::fromStdString(sample.payload)});
}

void LineMqtt::SetResult(const site::SetResult &result) {
  QString name;
  {
    const std::lock_guard<std::mutex> lock(setsMutex_);
    const auto at = sets_.find(result.id);
    if (at == sets_.end()) return;  // answered already, "not confirmed" when a worker ended
    name = at->second;
    sets_.erase(at);
  }
  Flush();  // the samples before it first
  Result(name, QString::fromStdString(result.payload));
}

void LineMqtt::Flush() {
  bridge_.PublishAll(gathered_);
}

void LineMqtt::WorkerDown() {
  Status("worker down");
  if (!marked_) {
    // As a gateway's tags go bad when its line goes down: dated now, the end's time.
    const QByteArray bad = BadSampleAt(kNotRunning, SampleTime(clock_.Now()));
    for (const auto &[index, name] : names_) gathered_.push_back(SpooledSample{Topic(name), bad});
    marked_ = true;
  }
  Flush();
  std::map<std::uint32_t, QString> unanswered;
  {
    const std::lock_guard<std::mutex> lock(setsMutex_);
    unanswered.swap(sets_);
  }
  for (const auto &[id, name] : unanswered) {
    Result(name, WriteOutcomeText(1, QStringLiteral("the line's worker ended"), true));
  }
}

void LineMqtt::Set(const QString &name, const QByteArray &payload) {
  // An empty payload clears a retained set, as a gateway takes it: no set, nothing to answer.
  if (payload.isEmpty()) return;
  std::uint32_t id = 0;
  {
    const std::lock_guard<std::mutex> lock(setsMutex_);
    id = nextSet_++;
    if (nextSet_ == 0) nextSet_ = 1;
    sets_[id] = name;
  }
  if (send_ && send_(site::Set{id, name.toStdString(), payload.toStdString()})) return;
  {
    const std::lock_guard<std::mutex> lock(setsMutex_);
    if (sets_.erase(id) == 0) return;  // a worker's end answered it
  }
  Result(name, QStringLiteral("failed: ") + kNotRunning);
}

void LineMqtt::Result(const QString &name, const QString &outcome) {
  std::vector<SpooledSample> one{
      SpooledSample{Topic(name + QStringLiteral("/set/result")), outcome.toUtf8()}};
  bridge_.PublishAll(one);
}

std::optional<QString> SiteTopicClash(const Site &site, const QString &prefix) {
  for (const SiteLine &line : site.lines) {
    const QString &theirs = line.topicPrefix;
    if (prefix == theirs || prefix.startsWith(theirs + u'/')) {
      return QStringLiteral(
                 "--mqtt-topic: the site's status %1/status would be a topic of line "
                 "%2 (under %3): give the site a prefix of its own")
          .arg(prefix, line.name, theirs);
    }
  }
  return std::nullopt;
}

}  // namespace vantrel::gateway
