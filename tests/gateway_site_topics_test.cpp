// A site's own topics beside its lines': the site's prefix (its status) is its --mqtt-topic,
// vantrel/site unless given, refused where its status would be one of a line's topics; and what
// stays a line's (--mqtt-interval) is refused on the supervisor's command line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gateway/core/gateway_options.h"
#include "gateway/site/line_mqtt.h"
#include "support/printers.h"

namespace vantrel::gateway {
namespace {

using Outcome = ParsedGatewayOptions::Outcome;

// One row sets a site's prefix against its lines' prefixes. The clash text is the whole message,
// compared word for word, so a change to the wording in SiteTopicClash must be made in the rows
// too.
struct TopicCase {
  const char *name;
  const char *site;                 // the site's prefix
  std::vector<const char *> lines;  // the lines' prefixes, line1, line2, ...
  const char *clash;                // nullptr: none
  // GoogleTest finds this friend by argument-dependent lookup and prints the row's name in its
  // output instead of the struct's raw bytes.
  friend void PrintTo(const TopicCase &c, std::ostream *os) { *os << c.name; }
};

class SiteTopics : public testing::TestWithParam<TopicCase> {};

TEST_P(SiteTopics, TheSitesStatusIsNoLinesTopic) {
  const TopicCase &c = GetParam();
  Site site;
  // Lines are named by position, counting from 1, so the second prefix of a row belongs to line2,
  // the name its expected message must give. Only the name and the prefix are set; the other
  // fields keep their defaults.
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    SiteLine line;
    line.name = QStringLiteral("line%1").arg(i + 1);
    line.topicPrefix = QString::fromUtf8(c.lines[i]);
    site.lines.push_back(line);
  }
  const std::optional<QString> clash = SiteTopicClash(site, QString::fromUtf8(c.site));
  if (c.clash == nullptr) {
    // The text after << is evaluated only when the expectation fails, that is when clash holds a
    // value, so the empty optional of a passing row is not dereferenced.
    EXPECT_FALSE(clash) << clash->toStdString();
  } else {
    ASSERT_TRUE(clash);
    EXPECT_EQ(*clash, QString::fromUtf8(c.clash));
  }
}

// Prefixes are compared by whole topic levels: plant/ab/status is not under plant/a, though the
// text starts the same, while plant/a/site/status is. The check runs one way, so a line at plant/a
// under a site at plant passes, as plant/status lies outside plant/a.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, SiteTopics,
    testing::Values(
        TopicCase{"Apart", "vantrel/site", {"vantrel/line1", "plant/two"}, nullptr},
        // A line's prefix inside the site's keeps its topics apart from the site's status.
        TopicCase{"ALineInsideTheSite", "plant", {"plant/a"}, nullptr},
        TopicCase{"ALineOfTheSitesPrefix",
                  "vantrel/site",
                  {"vantrel/a", "vantrel/site"},
                  "--mqtt-topic: the site's status vantrel/site/status would be a topic of line "
                  "line2 (under vantrel/site): give the site a prefix of its own"},
        TopicCase{"TheSiteInsideALine",
                  "plant/a/site",
                  {"plant/a"},
                  "--mqtt-topic: the site's status plant/a/site/status would be a topic of line "
                  "line1 (under plant/a): give the site a prefix of its own"},
        TopicCase{"ALineOfTheSameStart", "plant/ab", {"plant/a"}, nullptr}),
    [](const testing::TestParamInfo<TopicCase> &tested) { return std::string(tested.param.name); });

// The outcome decides what text is compared with: the parsed MQTT prefix for Run, the parser's
// whole message otherwise.
struct SiteOptionsCase {
  const char *name;
  QStringList arguments;  // after --site site.json --mqtt 127.0.0.1:1883
  Outcome outcome;
  const char *text;  // the prefix when run, else the message
  friend void PrintTo(const SiteOptionsCase &c, std::ostream *os) { *os << c.name; }
};

class SiteMqttOptions : public testing::TestWithParam<SiteOptionsCase> {};

TEST_P(SiteMqttOptions, AreTheSites) {
  const SiteOptionsCase &c = GetParam();
  const ParsedGatewayOptions parsed =
      ParseGatewayOptions(QStringList{QStringLiteral("vantrel-gateway"), QStringLiteral("--site"),
                                      QStringLiteral("site.json"), QStringLiteral("--mqtt"),
                                      QStringLiteral("127.0.0.1:1883")} +
                          c.arguments);
  // Fatal on a mismatch, because the branch below picks what to check from the expected outcome,
  // not from the parsed one.
  ASSERT_EQ(parsed.outcome, c.outcome) << parsed.text.toStdString();
  if (c.outcome != Outcome::Run) {
    EXPECT_EQ(parsed.text, QString::fromUtf8(c.text));
    return;
  }
  // Must hold before the next line dereferences mqtt; the --mqtt given to each row is what should
  // fill it.
  ASSERT_TRUE(parsed.options.gateway.mqtt);
  EXPECT_EQ(parsed.options.gateway.mqtt->prefix, QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Options, SiteMqttOptions,
    testing::Values(SiteOptionsCase{"TheDefaultPrefix", {}, Outcome::Run, "vantrel/site"},
                    SiteOptionsCase{"APrefixGiven",
                                    {QStringLiteral("--mqtt-topic"), QStringLiteral("plant/site")},
                                    Outcome::Run,
                                    "plant/site"},
                    SiteOptionsCase{"ALinesInterval",
                                    {QStringLiteral("--mqtt-interval"), QStringLiteral("500")},
                                    Outcome::Usage,
                                    "--mqtt-interval is a line's: with --site, give it in the "
                                    "site file"}),
    [](const testing::TestParamInfo<SiteOptionsCase> &tested) {
      // The row's name becomes part of the test's name, so it must be unique in the suite and hold
      // only letters and digits.
      return std::string(tested.param.name);
    });

}  // namespace
}  // namespace vantrel::gateway
