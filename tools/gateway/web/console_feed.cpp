/*
 * Turns the words of each scan into updates of the console's model. The words last passed on are
 * remembered per tag, so an unchanged reading costs a comparison and a Fresh, while a changed one
 * is formatted and sent as Good. The tag list, the remembered words and the model share one index
 * per tag, which Retag keeps in step when the list grows or a tag is removed.
 */
#include "gateway/web/console_feed.h"

#include <algorithm>
#include <optional>

#include "gateway/mqtt/mqtt_payload.h"
#include "host/typed_value.h"

namespace vantrel::gateway {

namespace {

// One entry per tag, removed ones included, because the model finds tags by their position in this
// list.
std::vector<ConsoleTagInfo> InfosOf(const std::vector<PublishedTag> &tags) {
  std::vector<ConsoleTagInfo> infos;
  for (const PublishedTag &tag : tags) {
    const host::Variable &v = tag.value;
    ConsoleTagInfo info;
    info.name = tag.name;
    info.address = v.ElementText();
    info.type = v.IsWord() ? QLatin1String(host::DataTypeName(v.type)) : QStringLiteral("bit");
    info.count = v.Values();
    info.writable = tag.writable;
    infos.push_back(info);
  }
  return infos;
}

}  // namespace

ConsoleFeed::ConsoleFeed(const std::vector<PublishedTag> &tags, std::chrono::milliseconds interval,
                         std::size_t historyBytes)
    : tags_(tags),
      model_(InfosOf(tags),
             std::max<std::chrono::milliseconds>(3 * interval, std::chrono::seconds(10)),
             historyBytes),
      shown_(tags.size()) {}

void ConsoleFeed::Retag() {
  std::vector<bool> removed;
  shown_.resize(tags_.size());
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    removed.push_back(tags_[i].removed);
    // The model starts a returning tag from an empty state, so its first reading must go out as a
    // full Good even if the words are the same as before.
    if (tags_[i].removed) shown_[i] = Shown();
  }
  model_.Retag(InfosOf(tags_), removed);
}

void ConsoleFeed::Good(std::size_t index, const quint16 *words, qsizetype count, std::int64_t utcMs,
                       const QString &time) {
  if (index >= shown_.size()) return;
  Shown &shown = shown_[index];
  // The lengths are compared too. A tag without a good reading behind it does not match, whatever
  // its words.
  if (shown.good && std::equal(shown.words.begin(), shown.words.end(), words, words + count)) {
    model_.Fresh(index, utcMs, time);
    return;
  }
  const host::Variable &value = tags_[index].value;
  // The trend's number: the value, or the first of several; none for hex and bits (and for a
  // float's nan and infinities), which are no number in JSON either.
  std::optional<double> number;
  char first[host::kMaxTypedChars];
  const host::TypedText text = host::FormatTypedValue(first, value.Format(), words, count, 0);
  if (text.length >= 0 && !text.string) number = QByteArray(first, text.length).toDouble();
  model_.Good(index, SampleValue(value, words, count), number, utcMs, time);
  shown.words.assign(words, words + count);
  shown.good = true;
}

void ConsoleFeed::Bad(std::size_t index, const QString &reason) {
  if (index >= shown_.size()) return;
  model_.Bad(index, reason);
  // Forces the next good reading through model_.Good. Fresh lifts a stale mark but not a bad one,
  // so the tag would otherwise stay bad when the same words return.
  shown_[index].good = false;
}

}  // namespace vantrel::gateway
