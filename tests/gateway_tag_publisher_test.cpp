// What the gateway publishes on MQTT and when, in process, with a sink that records what would
// go to the broker: a changed value once, a steady one not again; at most one sample a tag every
// interval, a change inside it going out on the first scan after; a failed read said once with
// its reason, and the value read well after it at once; tags apart from one another; and sets:
// refused with the reason at once, or the words for the tag's elements, their outcome said once
// the write has ended.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gateway/mqtt/tag_publisher.h"
#include "host/local_clock.h"
#include "host/variable.h"
#include "support/printers.h"

namespace vantrel::gateway {
namespace {

using host::DataType;
using host::ElementKind;
using host::Variable;
using host::WordOrder;
using Words = std::vector<quint16>;
using std::chrono::milliseconds;

// A D tag of values values of the type.
Variable WordTag(DataType type, int values = 1, double scale = 1.0,
                 WordOrder order = WordOrder::LowFirst) {
  Variable v;
  v.area = QStringLiteral("D");
  v.kind = ElementKind::Word;
  v.addr = 100;
  v.count = values * host::WordsPerValue(type);
  v.type = type;
  v.order = order;
  v.scale = scale;
  return v;
}

Variable BitTag() {
  Variable v;
  v.area = QStringLiteral("M");
  v.kind = ElementKind::Bit;
  v.addr = 0x12A;
  v.count = 1;
  return v;
}

PublishedTag Tag(const char *name, Variable value, bool writable = false) {
  return PublishedTag{QString::fromLatin1(name), std::move(value), writable};
}

// What went to the broker, in order.
class RecordingSink : public SampleSink {
 public:
  struct Sample {
    QString name;
    QByteArray payload;
    std::size_t index = SIZE_MAX;  // the tag's index, as the bridge keeps samples by it
  };
  struct Result {
    QString name;
    QString outcome;
  };

  void Publish(const QString &name, const QByteArray &payload) override {
    samples.push_back({name, payload});
  }
  void PublishTag(std::size_t index, const QString &name, const QByteArray &payload) override {
    samples.push_back({name, payload, index});
  }
  void PublishResult(const QString &name, const QString &outcome) override {
    results.push_back({name, outcome});
  }

  std::vector<Sample> samples;
  std::vector<Result> results;
};

// ---------------------------------------------------------------------------------------------
// Scans and the samples they publish

constexpr std::int64_t kStartMs = 1797993940123;  // 2026-12-23T02:45:40.123Z

// A scan's reading of one tag, ms after the first scan: words read well, or a failure.
struct Step {
  int ms;
  std::size_t tag;
  Words words;
  const char *bad;  // the failure's reason; nullptr: read well
};

Step Read(int ms, Words words, std::size_t tag = 0) {
  return {ms, tag, std::move(words), nullptr};
}

Step Fail(int ms, const char *reason, std::size_t tag = 0) {
  return {ms, tag, {}, reason};
}

// A sample as the test expects it: published after step, for tag, with the value's JSON
// ("7", "[1,2,3]") or "bad: " and the reason.
struct Sent {
  std::size_t step;
  std::string what;
  std::size_t tag = 0;

  bool operator==(const Sent &) const = default;
  friend void PrintTo(const Sent &s, std::ostream *os) {
    *os << "{step " << s.step << ", tag " << s.tag << ": " << s.what << "}";
  }
};

host::LocalTime TimeAt(int ms) {
  return {kStartMs + ms, 0};
}

// The sample's value or reason, as Sent says it; the time it carries in time.
std::string Summary(const QByteArray &payload, QString &time) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return "not a JSON object: " + payload.toStdString();
  }
  const QJsonObject sample = document.object();
  time = sample.value(QStringLiteral("time")).toString();
  const QString quality = sample.value(QStringLiteral("quality")).toString();
  if (quality == QLatin1String("bad")) {
    if (sample.contains(QStringLiteral("value"))) return "bad with a value";
    return "bad: " + sample.value(QStringLiteral("reason")).toString().toStdString();
  }
  if (quality != QLatin1String("good")) return "quality " + quality.toStdString();
  // The value alone, compact: "[7]" without its brackets.
  const QByteArray compact = QJsonDocument(QJsonArray{sample.value(QStringLiteral("value"))})
                                 .toJson(QJsonDocument::Compact);
  return compact.mid(1, compact.size() - 2).toStdString();
}

// Runs the steps through a publisher of tags with the interval; what it published, each sample
// checked to be for its step's time.
std::vector<Sent> Publish(const std::vector<PublishedTag> &tags, int intervalMs,
                          const std::vector<Step> &steps) {
  RecordingSink sink;
  TagPublisher publisher(tags, milliseconds(intervalMs), sink);
  const TagPublisher::Clock::time_point start = TagPublisher::Clock::now();
  std::vector<Sent> sent;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step &step = steps[i];
    const std::size_t before = sink.samples.size();
    if (step.bad == nullptr) {
      publisher.Good(step.tag, step.words.data(), static_cast<qsizetype>(step.words.size()),
                     start + milliseconds(step.ms), TimeAt(step.ms));
    } else {
      publisher.Bad(step.tag, QString::fromUtf8(step.bad), TimeAt(step.ms));
    }
    for (std::size_t s = before; s < sink.samples.size(); ++s) {
      const RecordingSink::Sample &sample = sink.samples[s];
      std::size_t tag = 0;
      while (tag < tags.size() && tags[tag].name != sample.name) ++tag;
      EXPECT_EQ(sample.index, tag) << "the sample after step " << i;
      QString time;
      sent.push_back({i, Summary(sample.payload, time), tag});
      EXPECT_EQ(time, host::Rfc3339(TimeAt(step.ms))) << "the sample after step " << i;
    }
  }
  EXPECT_TRUE(sink.results.empty()) << "scans publish no set results";
  return sent;
}

struct ScanCase {
  const char *name;
  Variable tag;
  int intervalMs;
  std::vector<Step> steps;
  std::vector<Sent> sent;
  friend void PrintTo(const ScanCase &c, std::ostream *os) { *os << c.name; }
};

class TagPublisherScans : public testing::TestWithParam<ScanCase> {};

TEST_P(TagPublisherScans, PublishWhatChangedAtMostEveryIntervalAndAFailureOnce) {
  const ScanCase &c = GetParam();
  const std::vector<PublishedTag> tags = {Tag("speed", c.tag)};
  EXPECT_EQ(Publish(tags, c.intervalMs, c.steps), c.sent);
}

const Variable kUint16 = WordTag(DataType::Uint16);
const Variable kInt32High = WordTag(DataType::Int32, 1, 1.0, WordOrder::HighFirst);
const Variable kThree = WordTag(DataType::Int16, 3);

INSTANTIATE_TEST_SUITE_P(
    Changes, TagPublisherScans,
    testing::Values(ScanCase{"TheFirstValueGoesOut", kUint16, 0, {Read(0, {7})}, {{0, "7"}}},
                    ScanCase{"ASteadyValueGoesOutOnce",
                             kUint16,
                             0,
                             {Read(0, {7}), Read(10, {7}), Read(20, {7}), Read(5000, {7})},
                             {{0, "7"}}},
                    ScanCase{"EachChangeGoesOutWithItsScan",
                             kUint16,
                             0,
                             {Read(0, {7}), Read(10, {8}), Read(20, {8}), Read(30, {7})},
                             {{0, "7"}, {1, "8"}, {3, "7"}}},
                    // Interval 0: even scans at the same instant.
                    ScanCase{"WithoutAnIntervalChangesAtOneInstantGoOut",
                             kUint16,
                             0,
                             {Read(0, {1}), Read(0, {2}), Read(0, {3})},
                             {{0, "1"}, {1, "2"}, {2, "3"}}},
                    // A change in any word: the last value of three, the high word of an int32.
                    ScanCase{"AChangeInTheLastValueOfSeveral",
                             kThree,
                             0,
                             {Read(0, {1, 2, 3}), Read(10, {1, 2, 3}), Read(20, {1, 2, 4})},
                             {{0, "[1,2,3]"}, {2, "[1,2,4]"}}},
                    ScanCase{"AChangeInTheSecondWordOfAnInt32",
                             kInt32High,
                             0,
                             {Read(0, {0x0001, 0x0000}), Read(10, {0x0001, 0x0001})},
                             {{0, "65536"}, {1, "65537"}}}),
    [](const auto &p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Interval, TagPublisherScans,
    testing::Values(
        // Held while the interval lasts, then out on the first scan with the value it has then.
        ScanCase{"AChangeInsideWaitsForTheFirstScanAfter",
                 kUint16,
                 1000,
                 {Read(0, {7}), Read(100, {8}), Read(500, {9}), Read(999, {9}), Read(1000, {9}),
                  Read(1100, {9})},
                 {{0, "7"}, {4, "9"}}},
        ScanCase{"AChangeUndoneInsideGoesNowhere",
                 kUint16,
                 1000,
                 {Read(0, {7}), Read(100, {8}), Read(200, {7}), Read(1500, {7})},
                 {{0, "7"}}},
        // The interval runs from the last sample, not from the first or a fixed grid.
        ScanCase{"TheIntervalRunsFromTheLastSample",
                 kUint16,
                 1000,
                 {Read(0, {7}), Read(1200, {8}), Read(1300, {9}), Read(2100, {9}), Read(2200, {9})},
                 {{0, "7"}, {1, "8"}, {4, "9"}}},
        ScanCase{"TheFirstValueAfterAFailureAtOnce",
                 kUint16,
                 1000,
                 {Read(0, {7}), Fail(100, "no reply"), Read(200, {8}), Read(300, {9})},
                 {{0, "7"}, {1, "bad: no reply"}, {2, "8"}}},
        // A failure is not held by the interval, nor by a change waiting in it.
        ScanCase{"AFailureInsideGoesOutAtOnce",
                 kUint16,
                 1000,
                 {Read(0, {7}), Read(50, {8}), Fail(100, "no reply"), Read(150, {8})},
                 {{0, "7"}, {2, "bad: no reply"}, {3, "8"}}},
        ScanCase{"AFirstValueAfterOnlyFailuresAtOnce",
                 kUint16,
                 1000,
                 {Fail(0, "no reply"), Read(100, {7}), Read(200, {8})},
                 {{0, "bad: no reply"}, {1, "7"}}}),
    [](const auto &p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Failures, TagPublisherScans,
    testing::Values(ScanCase{"RepeatedFailuresAreSaidOnce",
                             kUint16,
                             0,
                             {Read(0, {7}), Fail(10, "no reply"), Fail(20, "no reply"),
                              Fail(30, "no reply")},
                             {{0, "7"}, {1, "bad: no reply"}}},
                    // Once until read well, whatever the reason of the failures after the first.
                    ScanCase{"AnotherReasonIsNotSaidUntilReadWell",
                             kUint16,
                             0,
                             {Fail(0, "no reply"), Fail(10, "line down")},
                             {{0, "bad: no reply"}}},
                    // The value before the failure is no longer what the broker holds: out again.
                    ScanCase{"TheValueBeforeTheFailureGoesOutAgain",
                             kUint16,
                             0,
                             {Read(0, {7}), Fail(10, "no reply"), Read(20, {7}), Read(30, {7})},
                             {{0, "7"}, {1, "bad: no reply"}, {2, "7"}}},
                    ScanCase{"TheValueBeforeTheFailureAgainInsideTheInterval",
                             kUint16,
                             1000,
                             {Read(0, {7}), Fail(10, "no reply"), Read(20, {7})},
                             {{0, "7"}, {1, "bad: no reply"}, {2, "7"}}},
                    ScanCase{"AFailureAfterReadingWellAgainIsSaidAgain",
                             kUint16,
                             0,
                             {Read(0, {7}), Fail(10, "no reply"), Read(20, {7}),
                              Fail(30, "line down"), Fail(40, "line down")},
                             {{0, "7"}, {1, "bad: no reply"}, {2, "7"}, {3, "bad: line down"}}}),
    [](const auto &p) { return std::string(p.param.name); });

// Each tag has its own last value, interval and failure; a tag not read says nothing.
TEST(TagPublisher, TagsArePublishedEachOnItsOwn) {
  const std::vector<PublishedTag> tags = {Tag("a", kUint16), Tag("b", kUint16), Tag("c", kUint16)};
  const std::vector<Step> steps = {
      Read(0, {1}, 0),  // 0: a's first
      Read(400, {2}, 0),
      Read(400, {10}, 1),  // 2: b's first, though a's interval holds a
      Read(1000, {2}, 0),  // 3: a's interval is over
      Read(1000, {11}, 1),
      Fail(1200, "no reply", 0),  // 5: a only
      Read(1200, {11}, 1),
      Fail(1400, "no reply", 0),
      Read(1400, {11}, 1),  // 8: b's interval is over
      Read(1500, {2}, 0),   // 9: a read well again
      Fail(1500, "illegal address", 1),
  };
  EXPECT_EQ(Publish(tags, 1000, steps), (std::vector<Sent>{{0, "1", 0},
                                                           {2, "10", 1},
                                                           {3, "2", 0},
                                                           {5, "bad: no reply", 0},
                                                           {8, "11", 1},
                                                           {9, "2", 0},
                                                           {10, "bad: illegal address", 1}}));
}

// ---------------------------------------------------------------------------------------------
// Sets

std::vector<PublishedTag> SetTags() {
  return {
      Tag("speed", WordTag(DataType::Uint16), true),
      Tag("fixed", WordTag(DataType::Uint16), false),
      Tag("temp", WordTag(DataType::Float32, 1, 0.5), true),
      Tag("levels", WordTag(DataType::Int16, 3), true),
      Tag("count", WordTag(DataType::Int32, 1, 1.0, WordOrder::HighFirst), true),
      Tag("run", BitTag(), true),
      Tag("line1/rate", WordTag(DataType::Uint16), true),
  };
}

struct RefusedCase {
  const char *name;
  const char *tag;
  QByteArray payload;
  const char *outcome;
  friend void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }
};

class TagPublisherRefusedSet : public testing::TestWithParam<RefusedCase> {};

// Answered at once on the name the set came for, and nothing to write.
TEST_P(TagPublisherRefusedSet, IsAnsweredAtOnceWithTheReason) {
  const RefusedCase &c = GetParam();
  const std::vector<PublishedTag> tags = SetTags();
  RecordingSink sink;
  const TagPublisher publisher(tags, milliseconds(0), sink);
  EXPECT_EQ(publisher.TakeSet(QString::fromUtf8(c.tag), c.payload), std::nullopt);
  ASSERT_EQ(sink.results.size(), 1u);
  EXPECT_EQ(sink.results[0].name, QString::fromUtf8(c.tag));
  EXPECT_EQ(sink.results[0].outcome, QString::fromUtf8(c.outcome));
  EXPECT_TRUE(sink.samples.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sets, TagPublisherRefusedSet,
    testing::Values(
        RefusedCase{"UnknownTag", "nosuch", "5", "failed: no such tag"},
        RefusedCase{"NamesAreCaseSensitive", "Speed", "5", "failed: no such tag"},
        RefusedCase{"OneLevelOfATwoLevelName", "rate", "5", "failed: no such tag"},
        RefusedCase{"NotWritable", "fixed", "5", "failed: not writable"},
        // Not writable whatever the payload: the tag is refused before its payload is read.
        RefusedCase{"NotWritableWithABadPayload", "fixed", "abc", "failed: not writable"},
        RefusedCase{"NotANumber", "speed", "abc", "failed: not a number"},
        RefusedCase{"OnlySpace", "speed", " ", "failed: the payload is empty: a number is needed"},
        RefusedCase{"TrueForAWord", "speed", "true", "failed: not a number"},
        RefusedCase{"OutOfRange", "speed", "65536", "failed: 65536 is out of range for uint16"},
        RefusedCase{"TooFewValues", "levels", "[1, 2]", "failed: expected 3 values, got 2"},
        RefusedCase{"ArrayForOneValue", "speed", "[1, 2]", "failed: expected 1 value, got 2"},
        RefusedCase{"StringForAFloat", "temp", "\"x\"",
                    "failed: \"x\" is a string: a number is needed"},
        RefusedCase{"BitNotZeroOrOne", "run", "2", "failed: 2 is out of range for a bit: 0 or 1"},
        RefusedCase{"CutShortJson", "levels", "[1, 2",
                    "failed: malformed JSON: the array is not closed"}),
    [](const auto &p) { return std::string(p.param.name); });

// An empty payload clears a retained set topic (mosquitto_pub -r -n): it is no set, for any
// tag, and nothing is answered for it.
TEST(TagPublisher, AnEmptyPayloadIsNoSetAndIsNotAnswered) {
  const std::vector<PublishedTag> tags = SetTags();
  RecordingSink sink;
  const TagPublisher publisher(tags, milliseconds(0), sink);
  for (const char *name : {"speed", "fixed", "nosuch"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(publisher.TakeSet(QString::fromUtf8(name), QByteArray()), std::nullopt);
  }
  EXPECT_TRUE(sink.results.empty());
  EXPECT_TRUE(sink.samples.empty());
}

struct TakenCase {
  const char *name;
  const char *tag;
  QByteArray payload;
  Words words;  // for the tag's elements, in its word order
  friend void PrintTo(const TakenCase &c, std::ostream *os) { *os << c.name; }
};

class TagPublisherTakenSet : public testing::TestWithParam<TakenCase> {};

// A good set is the write of the tag's own elements, and nothing is answered until it ends.
TEST_P(TagPublisherTakenSet, IsTheWriteOfTheTagsElements) {
  const TakenCase &c = GetParam();
  const std::vector<PublishedTag> tags = SetTags();
  RecordingSink sink;
  const TagPublisher publisher(tags, milliseconds(0), sink);
  const QString name = QString::fromUtf8(c.tag);
  const std::optional<TagPublisher::Set> set = publisher.TakeSet(name, c.payload);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->name, name);
  const auto tag =
      std::find_if(tags.begin(), tags.end(), [&](const PublishedTag &t) { return t.name == name; });
  ASSERT_NE(tag, tags.end());
  EXPECT_EQ(set->target, &tag->value);
  EXPECT_EQ(set->words, std::vector<std::uint16_t>(c.words.begin(), c.words.end()));
  EXPECT_TRUE(sink.results.empty());
  EXPECT_TRUE(sink.samples.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sets, TagPublisherTakenSet,
    testing::Values(TakenCase{"Number", "speed", "1234", {1234}},
                    TakenCase{"ValueObject", "speed", R"({"value": 4321})", {4321}},
                    // 12.5 / 0.5 = 25.0 = 0x41C80000, low word first.
                    TakenCase{"ScaledFloat", "temp", "12.5", {0x0000, 0x41C8}},
                    TakenCase{"SeveralValues", "levels", "[1, -2, 3]", {1, 0xFFFE, 3}},
                    // -100000 = 0xFFFE7960, high word first.
                    TakenCase{"Int32HighFirst", "count", "-100000", {0xFFFE, 0x7960}},
                    TakenCase{"Bit", "run", "1", {1}},
                    // As dashboards and flow tools send a bit.
                    TakenCase{"BitTrue", "run", "true", {1}},
                    TakenCase{"BitFalseAsAValue", "run", R"({"value": false})", {0}},
                    TakenCase{"NameOfTwoLevels", "line1/rate", "78", {78}}),
    [](const auto &p) { return std::string(p.param.name); });

struct DoneCase {
  const char *name;
  std::uint8_t failure;
  const char *why;
  const char *outcome;
  bool unconfirmed = false;  // it went out and was given up: it may have been written
  friend void PrintTo(const DoneCase &c, std::ostream *os) { *os << c.name; }
};

class TagPublisherSetDone : public testing::TestWithParam<DoneCase> {};

// The write's end is said once, as a result on the set's name, never as a sample.
TEST_P(TagPublisherSetDone, SaysTheOutcome) {
  const DoneCase &c = GetParam();
  const std::vector<PublishedTag> tags = SetTags();
  RecordingSink sink;
  const TagPublisher publisher(tags, milliseconds(0), sink);
  publisher.SetDone(QStringLiteral("speed"), c.failure, QString::fromUtf8(c.why), c.unconfirmed);
  ASSERT_EQ(sink.results.size(), 1u);
  EXPECT_EQ(sink.results[0].name, QStringLiteral("speed"));
  EXPECT_EQ(sink.results[0].outcome, QString::fromUtf8(c.outcome));
  EXPECT_TRUE(sink.samples.empty());
}

INSTANTIATE_TEST_SUITE_P(Sets, TagPublisherSetDone,
                         testing::Values(DoneCase{"Done", 0, "", "done"},
                                         DoneCase{"DoneWhateverTheWords", 0, "no reply", "done"},
                                         DoneCase{"NoReply", 0x0B, "no reply", "failed: no reply"},
                                         DoneCase{"Refused", 0x04, "the controller refused it",
                                                  "failed: the controller refused it"},
                                         DoneCase{"RepliesRefusedAfterItWentOut", 0x04, "bad reply",
                                                  "not confirmed: bad reply, it may have been "
                                                  "written",
                                                  true},
                                         DoneCase{"NoReplyAfterItWentOut", 0x0B, "no reply",
                                                  "not confirmed: no reply, it may have been "
                                                  "written",
                                                  true}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Reloads

// The tag list of a reload: a tag removed has its retained topic cleared once (an empty retained
// message) and is neither published nor set any more; a tag that stays keeps what went out of
// it, so its steady value does not go out again; a new one goes out once read.
TEST(TagPublisher, ARetagClearsTheRemovedTagsTopicAndKeepsTheOthersState) {
  using Tags = std::vector<PublishedTag>;
  const Tags before = {Tag("speed", WordTag(DataType::Uint16), true), Tag("lamp", BitTag(), true)};
  RecordingSink sink;
  TagPublisher publisher(std::make_shared<const Tags>(before), milliseconds(0), sink);
  const auto now = TagPublisher::Clock::time_point();
  const Words seven{7};
  const Words on{1};
  publisher.Good(0, seven.data(), 1, now, TimeAt(0));
  publisher.Good(1, on.data(), 1, now, TimeAt(0));
  ASSERT_EQ(sink.samples.size(), 2u);

  Tags after = before;
  after[1].removed = true;
  after.push_back(Tag("level", WordTag(DataType::Int16)));
  publisher.Retag(std::make_shared<const Tags>(after));
  ASSERT_EQ(sink.samples.size(), 3u);
  EXPECT_EQ(sink.samples[2].name, QStringLiteral("lamp"));
  EXPECT_EQ(sink.samples[2].index, 1u);
  EXPECT_TRUE(sink.samples[2].payload.isEmpty());

  publisher.Good(0, seven.data(), 1, now, TimeAt(100));  // the same: not again
  publisher.Good(1, on.data(), 1, now, TimeAt(100));     // removed: nothing
  publisher.Bad(1, QStringLiteral("gone"), TimeAt(100));
  publisher.Good(2, seven.data(), 1, now, TimeAt(100));
  ASSERT_EQ(sink.samples.size(), 4u);
  EXPECT_EQ(sink.samples[3].name, QStringLiteral("level"));
  EXPECT_EQ(sink.samples[3].index, 2u);

  EXPECT_FALSE(publisher.TakeSet(QStringLiteral("lamp"), "1"));
  ASSERT_EQ(sink.results.size(), 1u);
  EXPECT_EQ(sink.results[0].outcome, QStringLiteral("failed: no such tag"));
  const std::optional<TagPublisher::Set> set = publisher.TakeSet(QStringLiteral("speed"), "3");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->target->area, QStringLiteral("D"));
  EXPECT_EQ(set->words, std::vector<std::uint16_t>{3});
}

}  // namespace
}  // namespace vantrel::gateway
