// The gateway's metrics as Prometheus' text format (0.0.4) has them: label values and HELP texts
// escaped, a histogram's buckets cumulative up to +Inf with its _sum and _count, the families of
// the servers and bridge that run and only those.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/metrics/metrics_text.h"

namespace vantrel::gateway {
namespace {

// Each raw string carries two expectations because the two places escape differently: say "hi"
// needs its quotes escaped inside a label's quotes, while a HELP text, which stands in no quotes,
// keeps them bare.
struct EscapeCase {
  const char *name;
  std::string raw;
  std::string label;  // as a label's value
  std::string help;   // as a HELP text
};

TEST(MetricsText, EscapesLabelValuesAndHelpAsTheFormatHasThem) {
  // The row with all three characters pins the order of escaping. Backslash, quote and line feed
  // come to six characters as a label and five as HELP. If backslashes were doubled after the line
  // feed had become \n, that new backslash would be doubled too, and the text would no longer read
  // back as a line feed.
  const std::vector<EscapeCase> cases = {
      {"plain", "0.1.0", "0.1.0", "0.1.0"},
      {"backslash", R"(a\b)", R"(a\\b)", R"(a\\b)"},
      {"double quote", R"(say "hi")", R"(say \"hi\")", R"(say "hi")"},
      {"line feed", "two\nlines", R"(two\nlines)", R"(two\nlines)"},
      {"all together", "\\\"\n", R"(\\\"\n)", "\\\\\"\\n"},
      {"utf-8 left as it is", "M\xC3\xBCller", "M\xC3\xBCller", "M\xC3\xBCller"},
      {"empty", "", "", ""},
  };
  for (const EscapeCase &c : cases) {
    // The EXPECTs carry on after a failure, so the trace says which row a message belongs to.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeLabelValue(c.raw), c.label);
    EXPECT_EQ(EscapeHelp(c.raw), c.help);
  }
}

TEST(MetricsText, WritesValuesSoThatTheyReadBackTheSame) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},
      {1, "1"},
      {10, "10"},
      {0.001, "0.001"},
      {0.000296956, "0.000296956"},
      {1798994058.289, "1798994058.289"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  // Comparing the text, not a parsed number, lets NaN sit in the same table, since NaN is unequal
  // to itself.
  for (const auto &[value, text] : cases) EXPECT_EQ(MetricValue(value), text);
}

// The lines of text that start with prefix, in order.
std::vector<std::string> Lines(const std::string &text, const std::string &prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A line feed that slipped through unescaped would split a sample in two here, so the callers'
  // comparisons of whole lines catch it.
  for (std::string line; std::getline(in, line);) {
    // Searching from position 0 backwards matches at the start of the line only. A bare family
    // name thus skips that family's # HELP and # TYPE lines, but it also takes longer names that
    // begin the same, which is why some callers end their prefix with a space.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(MetricsText, AHistogramsBucketsAreCumulativeUpToInfWithItsSumAndCount) {
  MetricsSnapshot snapshot;
  // Two under 1 ms, none in (1, 5] ms, three in (5, 10] ms, four beyond the last bound.
  snapshot.line.replySeconds = {{0.001, 0.005, 0.01}, {2, 0, 3, 4}, 42.5};
  const std::string text = MetricsText(snapshot);
  // The snapshot is given no total. The _count of 9 has to come from adding up the buckets, and
  // has to equal the +Inf bucket.
  EXPECT_EQ(Lines(text, "vantrel_line_reply_seconds"),
            (std::vector<std::string>{
                R"(vantrel_line_reply_seconds_bucket{le="0.001"} 2)",
                R"(vantrel_line_reply_seconds_bucket{le="0.005"} 2)",
                R"(vantrel_line_reply_seconds_bucket{le="0.01"} 5)",
                R"(vantrel_line_reply_seconds_bucket{le="+Inf"} 9)",
                "vantrel_line_reply_seconds_sum 42.5",
                "vantrel_line_reply_seconds_count 9",
            }));
  // The family is declared once under its bare name, as a histogram, not once for each of the
  // _bucket, _sum and _count names.
  EXPECT_EQ(Lines(text, "# TYPE vantrel_line_reply_seconds "),
            (std::vector<std::string>{"# TYPE vantrel_line_reply_seconds histogram"}));
}

TEST(MetricsText, AnEmptyHistogramHasEveryBucketAtZero) {
  MetricsSnapshot snapshot;
  // Two bounds and so three counts, all zero. The buckets must still be written, and a bound of 1
  // shows as le="1", with no decimal point.
  snapshot.line.replySeconds = {{0.5, 1}, {0, 0, 0}, 0};
  EXPECT_EQ(Lines(MetricsText(snapshot), "vantrel_line_reply_seconds"),
            (std::vector<std::string>{
                R"(vantrel_line_reply_seconds_bucket{le="0.5"} 0)",
                R"(vantrel_line_reply_seconds_bucket{le="1"} 0)",
                R"(vantrel_line_reply_seconds_bucket{le="+Inf"} 0)",
                "vantrel_line_reply_seconds_sum 0",
                "vantrel_line_reply_seconds_count 0",
            }));
}

TEST(MetricsText, TheVersionLabelIsEscaped) {
  MetricsSnapshot snapshot;
  // Quote, backslash and line feed all come in one version, and the result must still be a single
  // line with a single pair of label quotes.
  snapshot.version = "1.0 \"test\"\\\n";
  EXPECT_EQ(Lines(MetricsText(snapshot), "vantrel_build_info"),
            (std::vector<std::string>{R"(vantrel_build_info{version="1.0 \"test\"\\\n"} 1)"}));
}

TEST(MetricsText, TheLineSaysItsStateAndEveryReasonForAbandoning) {
  MetricsSnapshot snapshot;
  snapshot.line.state = host::LineState::NotAnswering;
  // The counts are indexed by the cause's enum value. The causes left untouched here must start at
  // 0, as the expected lines below show.
  snapshot.line.abandoned[static_cast<std::size_t>(host::AbandonedCause::NoReply)] = 1;
  snapshot.line.abandoned[static_cast<std::size_t>(host::AbandonedCause::LineNotAnswering)] = 7;
  const std::string text = MetricsText(snapshot);
  // Up is 1 or 0 only: a line that does not answer counts as not up, although its state is not
  // "lost" either.
  EXPECT_EQ(Lines(text, "vantrel_line_up"), (std::vector<std::string>{"vantrel_line_up 0"}));
  // A state is one sample per possible value, with 1 on the current one and 0 on the others.
  EXPECT_EQ(Lines(text, "vantrel_line_state"),
            (std::vector<std::string>{R"(vantrel_line_state{state="up"} 0)",
                                      R"(vantrel_line_state{state="not_answering"} 1)",
                                      R"(vantrel_line_state{state="lost"} 0)"}));
  // Causes that have not occurred are written as 0, not left out, and the order of the lines is
  // part of what is compared.
  EXPECT_EQ(Lines(text, "vantrel_line_abandoned_total"),
            (std::vector<std::string>{
                R"(vantrel_line_abandoned_total{reason="no_reply"} 1)",
                R"(vantrel_line_abandoned_total{reason="bad_reply"} 0)",
                R"(vantrel_line_abandoned_total{reason="wrong_length"} 0)",
                R"(vantrel_line_abandoned_total{reason="failed"} 0)",
                R"(vantrel_line_abandoned_total{reason="line_not_answering"} 7)",
                R"(vantrel_line_abandoned_total{reason="line_lost"} 0)",
                R"(vantrel_line_abandoned_total{reason="line_refused"} 0)",
                R"(vantrel_line_abandoned_total{reason="line_down"} 0)",
            }));
}

TEST(MetricsText, ModbusRequestsAreByFunctionAndExceptionsByFunctionAndCode) {
  MetricsSnapshot snapshot;
  // Emplacing the Modbus part is what makes its families appear. It starts with its counters at
  // zero and no exceptions.
  ModbusMetrics &modbus = snapshot.modbus.emplace();
  modbus.requests[3] = 5;
  modbus.requests[22] = 1;  // not served: there only once it came
  // The key is the pair of function and exception code. The function shows in decimal and the code
  // as two upper-case hex digits, so {3, 0x0B} becomes function="3",code="0x0B".
  modbus.exceptions[{3, 0x0B}] = 2;
  modbus.exceptions[{22, 0x01}] = 1;
  const std::string text = MetricsText(snapshot);
  // The served functions from the start, at 0, so that a rate begins with the first scrape.
  EXPECT_EQ(Lines(text, "vantrel_modbus_requests_total"),
            (std::vector<std::string>{
                R"(vantrel_modbus_requests_total{function="1"} 0)",
                R"(vantrel_modbus_requests_total{function="2"} 0)",
                R"(vantrel_modbus_requests_total{function="3"} 5)",
                R"(vantrel_modbus_requests_total{function="4"} 0)",
                R"(vantrel_modbus_requests_total{function="5"} 0)",
                R"(vantrel_modbus_requests_total{function="6"} 0)",
                R"(vantrel_modbus_requests_total{function="15"} 0)",
                R"(vantrel_modbus_requests_total{function="16"} 0)",
                R"(vantrel_modbus_requests_total{function="22"} 1)",
                R"(vantrel_modbus_requests_total{function="23"} 0)",
            }));
  // Unlike the requests, exceptions have no zero lines: only the pairs that were counted appear.
  EXPECT_EQ(Lines(text, "vantrel_modbus_exceptions_total"),
            (std::vector<std::string>{
                R"(vantrel_modbus_exceptions_total{function="3",code="0x0B"} 2)",
                R"(vantrel_modbus_exceptions_total{function="22",code="0x01"} 1)",
            }));
}

// Every family has its HELP and its TYPE before its samples, and only what runs has its
// families.
TEST(MetricsText, OnlyWhatRunsHasFamilies) {
  struct Case {
    const char *name;
    // A case with spoolFile must have mqtt as well, because the file's size is stored inside the
    // MQTT part.
    bool modbus, mqtt, spoolFile, console;
  };
  const std::vector<Case> cases = {
      {"line only", false, false, false, false},
      {"modbus", true, false, false, false},
      {"mqtt in memory", false, true, false, false},
      {"mqtt spooled to a file", false, true, true, false},
      {"console", false, false, false, true},
      {"all", true, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MetricsSnapshot snapshot;
    if (c.modbus) snapshot.modbus.emplace();
    if (c.mqtt) snapshot.mqtt.emplace();
    // This writes through the optional emplaced on the line before, so the two must stay in this
    // order.
    if (c.spoolFile) snapshot.mqtt->spoolFileBytes = 4096;
    if (c.console) snapshot.console = ConsoleMetrics{3};
    const std::string text = MetricsText(snapshot);
    // The line's own family is expected in every case, and exactly once.
    EXPECT_EQ(Lines(text, "# TYPE vantrel_line_up gauge").size(), 1u);
    EXPECT_EQ(Lines(text, "# TYPE vantrel_modbus_").empty(), !c.modbus);
    EXPECT_EQ(Lines(text, "# TYPE vantrel_mqtt_").empty(), !c.mqtt);
    // The space after the name keeps out longer names that begin the same. With MQTT running but
    // no spool file, the sample must be missing altogether, not 0.
    EXPECT_EQ(Lines(text, "vantrel_mqtt_spool_bytes "),
              c.spoolFile ? std::vector<std::string>{"vantrel_mqtt_spool_bytes 4096"}
                          : std::vector<std::string>{});
    EXPECT_EQ(Lines(text, "vantrel_console_streams "),
              c.console ? std::vector<std::string>{"vantrel_console_streams 3"}
                        : std::vector<std::string>{});
    // Each sample's family was declared just before it: HELP, then TYPE, then its samples.
    std::istringstream in(text);
    // Both strings outlive one turn of the loop: a HELP line sets them, and the TYPE and sample
    // lines after it are checked against them.
    std::string family;
    std::string expectedType;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("# HELP ", 0) == 0) {
        // "# HELP " is 7 characters long, so the family's name runs from index 7 to the next
        // space.
        family = line.substr(7, line.find(' ', 7) - 7);
        // The closing space makes the TYPE line name this very family, not a longer one that
        // starts with it.
        expectedType = "# TYPE " + family + " ";
        continue;
      }
      if (line.rfind("# TYPE ", 0) == 0) {
        EXPECT_EQ(line.rfind(expectedType, 0), 0u) << line;
        continue;
      }
      // A sample's name ends at the brace of its labels or, without labels, at the space before
      // its value.
      const std::string name = line.substr(0, line.find_first_of("{ "));
      // The name need only begin with the family, because a histogram's samples add _bucket, _sum
      // or _count to it.
      EXPECT_EQ(name.rfind(family, 0), 0u) << line << " after the family " << family;
    }
  }
}

}  // namespace
}  // namespace vantrel::gateway
