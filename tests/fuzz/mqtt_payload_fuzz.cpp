// vantrel-gateway's MQTT set payloads (PREFIX/<name>/set) from any bytes, against a tag the input
// picks: a word area of any type, word order, count and scale, or bits or contacts. The first
// bytes pick the tag, the rest is the payload. Promises: a payload refused says why; one accepted
// gives exactly the tag's count of words, 0 or 1 for bits and contacts; the sample of those words
// is JSON, and its value, set again (bare and as {"value": ...}), gives the same words (a scaled
// float32 to within a few of its last steps, as the product is rounded to a float to be shown,
// or refused as out of range when that rounding took it past a float's largest).
// The sample of a failed read is JSON and carries its reason; a name that is a valid topic has
// neither '+' nor '#' nor an empty level, and every line's prefix is a valid topic.
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_input.h"
#include "gateway/mqtt/mqtt_payload.h"

namespace {

using vantrel::host::DataType;
using vantrel::host::ElementKind;
using vantrel::host::Variable;
using vantrel::host::WordOrder;
using Words = std::vector<quint16>;

// Scales as tag files give them, and a few far from 1 in either direction; the round trip is
// exact for each of them (a scale near the limits of a double is not).
constexpr double kScales[] = {1.0, 0.1, 0.5, -2.0, 1e-3, 0.25, 3.0, 1e6, 1e-9, 7.5, -0.01, 1e30};

Variable PickTag(vantrel::fuzz::FuzzInput &in) {
  Variable tag;
  const int kind = in.Int(0, 5);
  const int values = in.Int(1, 6);
  if (kind == 0 || kind == 1) {
    tag.kind = kind == 0 ? ElementKind::Bit : ElementKind::Contact;
    tag.area = QString::fromLatin1(kind == 0 ? "M" : "T");
    tag.count = values;
    tag.type = static_cast<DataType>(in.Int(0, 6));  // shown as 0 or 1 whatever it says
    return tag;
  }
  tag.area = QStringLiteral("D");
  tag.type = static_cast<DataType>(in.Int(0, 6));
  tag.order = in.Bool() ? WordOrder::LowFirst : WordOrder::HighFirst;
  tag.scale = vantrel::host::TakesScale(tag.type) ? in.Pick(kScales) : 1.0;
  tag.count = values * vantrel::host::WordsPerValue(tag.type);
  return tag;
}

float FloatOf(const Words &words, qsizetype value, WordOrder order) {
  const quint32 first = words[static_cast<std::size_t>(2 * value)];
  const quint32 second = words[static_cast<std::size_t>(2 * value + 1)];
  return std::bit_cast<float>(order == WordOrder::LowFirst ? second << 16 | first
                                                           : first << 16 | second);
}

// Two float32 values within a few steps of each other. A product that is subnormal as a float
// is shown with the few digits it has there: to within a few of the smallest subnormal's steps,
// divided by the scale.
bool Near(float a, float b, double scale) {
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  constexpr double kSubnormalSteps = 4 * 1.4012984643e-45;
  const double step = std::fmax(std::fabs(static_cast<double>(a)) * 6e-7,
                                kSubnormalSteps / std::fmin(std::fabs(scale), 1.0));
  return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= step;
}

void CheckAgain(const Variable &tag, const Words &words, const QByteArray &payload) {
  QString why;
  const std::optional<Words> again = vantrel::gateway::ParseSet(payload, tag, why);
  const bool scaledFloat = tag.IsWord() && tag.type == DataType::Float32 && tag.scale != 1.0;
  if (!scaledFloat) {
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(*again == words);
    return;
  }
  // A product rounded to a float may read back past a float's range: then it is refused.
  if (!again) {
    FUZZ_REQUIRE(why.contains(QLatin1String("out of range")));
    return;
  }
  FUZZ_REQUIRE(again->size() == words.size());
  for (qsizetype v = 0; v < tag.Values(); ++v) {
    FUZZ_REQUIRE(Near(FloatOf(*again, v, tag.order), FloatOf(words, v, tag.order), tag.scale));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  vantrel::fuzz::FuzzInput in(data, size);
  const Variable tag = PickTag(in);
  const QByteArray payload = in.Rest();

  QString why;
  const std::optional<Words> words = vantrel::gateway::ParseSet(payload, tag, why);
  if (!words) {
    FUZZ_REQUIRE(!why.isEmpty());
  } else {
    FUZZ_REQUIRE(why.isEmpty());
    FUZZ_REQUIRE(words->size() == static_cast<std::size_t>(tag.count));
    if (!tag.IsWord()) {
      for (const quint16 w : *words) FUZZ_REQUIRE(w == 0 || w == 1);
    }
    const vantrel::host::LocalTime time{1797993940123, 3600};
    const QByteArray sample = vantrel::gateway::GoodSample(
        tag, words->data(), static_cast<qsizetype>(words->size()), time);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(sample, &error);
    FUZZ_REQUIRE(error.error == QJsonParseError::NoError && document.isObject());
    const QJsonValue value = document.object().value(QLatin1String("value"));
    FUZZ_REQUIRE(tag.Values() == 1 ? !value.isArray()
                                   : value.isArray() && value.toArray().size() == tag.Values());
    const QByteArray shown =
        vantrel::gateway::SampleValue(tag, words->data(), static_cast<qsizetype>(words->size()));
    CheckAgain(tag, *words, shown);
    CheckAgain(tag, *words, "{\"value\": " + shown + "}");
  }

  // The other payloads from the same bytes: a failed read's reason, a topic name, a prefix.
  const QString text = QString::fromUtf8(payload);
  const QByteArray bad = vantrel::gateway::BadSample(text, {-62135596800000, -43200});
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bad, &error);
  FUZZ_REQUIRE(error.error == QJsonParseError::NoError && document.isObject());
  FUZZ_REQUIRE(document.object().value(QLatin1String("quality")).toString() ==
               QLatin1String("bad"));
  if (vantrel::gateway::ValidTopicName(text)) {
    FUZZ_REQUIRE(!text.isEmpty() && !text.contains(QLatin1Char('+')) &&
                 !text.contains(QLatin1Char('#')) && !text.contains(QLatin1String("//")) &&
                 !text.startsWith(QLatin1Char('/')) && !text.endsWith(QLatin1Char('/')) &&
                 !text.contains(QChar(0)) && text.toUtf8().size() <= 65535);
  }
  const QString prefix = vantrel::gateway::TopicPrefix(text);
  FUZZ_REQUIRE(prefix.startsWith(QLatin1String("vantrel/")));
  FUZZ_REQUIRE(vantrel::gateway::ValidTopicName(prefix));
  return 0;
}
