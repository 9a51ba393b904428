// Several sources' metrics merged into one scrape, and a site's scrape made of its own counts
// and its lines' workers' texts: each family once, with every source's samples labelled as its
// source; label values escaped; a histogram's _bucket, _sum and _count in their family; a
// family only some sources have; what is not of the format passed over.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/metrics/metrics_merge.h"
#include "gateway/site/site_metrics.h"

namespace vantrel::gateway {
namespace {

// Checks metrics text to the character. The table cases give raw texts with their sources' labels
// to Merged, which parses each text, merges the families and writes them back, so order, spacing
// and escapes all count in the comparison. The last test fills a snapshot of a site by hand, has
// it written as one scrape, and looks through that text by family name with Declared and
// SamplesOf. No test leaves state behind for another; they share only the two constant label sets.
struct Source {
  // Put on every sample of text; left empty, the samples keep just their own labels.
  MetricLabels labels;
  std::string text;
};

struct MergeCase {
  const char *name;
  // Their order matters: families come out in the order first seen, and within a family the
  // samples follow the order of the sources.
  std::vector<Source> sources;
  std::string merged;
};

// Each text is parsed by itself before the merge, so a TYPE line is read within its own source,
// and two sources that disagree on a type meet only in MergeMetricFamilies.
std::string Merged(const std::vector<Source> &sources) {
  std::vector<MetricSource> parsed;
  for (const Source &s : sources) parsed.push_back({s.labels, ParseMetricFamilies(s.text)});
  return MetricFamiliesText(MergeMetricFamilies(parsed));
}

// The expected texts rely on this order, line before unit, with the sample's own labels after
// both: a sample with k="v" comes out as line, unit, k, which is not sorted by name.
const MetricLabels kLine1 = {{"line", "press1"}, {"unit", "1"}};
const MetricLabels kLine2 = {{"line", "press2"}, {"unit", "2"}};

TEST(MetricsMerge, WritesEachFamilyOnceWithEverySourcesSamples) {
  // Two rules are easy to break here. t_bucket, t_sum and t_count must find the declared family t,
  // or each would come out as an untyped family of its own, as loose does. For a type clash the
  // first source wins: x stays a gauge with press1's 1, press2's counter sample 2 is dropped, but
  // press2's y is still taken.
  const std::vector<MergeCase> cases = {
      {"one source, its text as it was",
       {{{}, "# HELP up Up.\n# TYPE up gauge\nup 1\n"}},
       "# HELP up Up.\n# TYPE up gauge\nup 1\n"},
      {"two sources' counter: one family, each sample with its source's labels",
       {{kLine1, "# HELP a_total A.\n# TYPE a_total counter\na_total 3\n"},
        {kLine2, "# HELP a_total A.\n# TYPE a_total counter\na_total 5\n"}},
       "# HELP a_total A.\n# TYPE a_total counter\n"
       "a_total{line=\"press1\",unit=\"1\"} 3\na_total{line=\"press2\",unit=\"2\"} 5\n"},
      {"the source's labels in front of the sample's own",
       {{kLine1, "# TYPE s gauge\ns{state=\"up\"} 1\ns{state=\"lost\"} 0\n"}},
       "# TYPE s gauge\ns{line=\"press1\",unit=\"1\",state=\"up\"} 1\n"
       "s{line=\"press1\",unit=\"1\",state=\"lost\"} 0\n"},
      {"a histogram's buckets, sum and count stay in its family, by source",
       {{kLine1,
         "# HELP t T.\n# TYPE t histogram\nt_bucket{le=\"0.1\"} 1\nt_bucket{le=\"+Inf\"} 2\n"
         "t_sum 0.5\nt_count 2\n"},
        {kLine2,
         "# HELP t T.\n# TYPE t histogram\nt_bucket{le=\"0.1\"} 0\nt_bucket{le=\"+Inf\"} 1\n"
         "t_sum 2.25\nt_count 1\n"}},
       "# HELP t T.\n# TYPE t histogram\n"
       "t_bucket{line=\"press1\",unit=\"1\",le=\"0.1\"} 1\n"
       "t_bucket{line=\"press1\",unit=\"1\",le=\"+Inf\"} 2\n"
       "t_sum{line=\"press1\",unit=\"1\"} 0.5\nt_count{line=\"press1\",unit=\"1\"} 2\n"
       "t_bucket{line=\"press2\",unit=\"2\",le=\"0.1\"} 0\n"
       "t_bucket{line=\"press2\",unit=\"2\",le=\"+Inf\"} 1\n"
       "t_sum{line=\"press2\",unit=\"2\"} 2.25\nt_count{line=\"press2\",unit=\"2\"} 1\n"},
      {"a family only the second source has comes after the first's, in order first seen",
       {{kLine1, "# TYPE a gauge\na 1\n"}, {kLine2, "# TYPE b gauge\nb 7\n# TYPE a gauge\na 2\n"}},
       "# TYPE a gauge\na{line=\"press1\",unit=\"1\"} 1\na{line=\"press2\",unit=\"2\"} 2\n"
       "# TYPE b gauge\nb{line=\"press2\",unit=\"2\"} 7\n"},
      {"a family of no samples is still declared",
       {{kLine1, "# HELP e_total E.\n# TYPE e_total counter\n"}},
       "# HELP e_total E.\n# TYPE e_total counter\n"},
      {"a second source's other type for a family: its samples of it left out",
       {{kLine1, "# TYPE x gauge\nx 1\n"},
        {kLine2, "# TYPE x counter\nx 2\n# TYPE y gauge\ny 3\n"}},
       "# TYPE x gauge\nx{line=\"press1\",unit=\"1\"} 1\n# TYPE y "
       "gauge\ny{line=\"press2\",unit=\"2\"} 3\n"},
      {"a source's label of the name it adds is replaced, not doubled",
       {{kLine1, "# TYPE g gauge\ng{line=\"other\",k=\"v\"} 1\n"}},
       "# TYPE g gauge\ng{line=\"press1\",unit=\"1\",k=\"v\"} 1\n"},
      {"a sample of no declared family: untyped, of its own name",
       {{kLine1, "loose 4\n"}},
       "# TYPE loose untyped\nloose{line=\"press1\",unit=\"1\"} 4\n"},
      {"a second TYPE, and one after the family's samples, are not taken",
       {{{}, "# TYPE g gauge\n# TYPE g counter\ng 1\n# TYPE h gauge\nh 1\n# TYPE h counter\n"}},
       "# TYPE g gauge\ng 1\n# TYPE h gauge\nh 1\n"},
      {"comments, blank lines, spacing and timestamps",
       {{{},
         "# a comment\n\n  # HELP  c_total  C counted.\n# TYPE c_total counter\n"
         "c_total { a = \"1\" , } 9 1700000000000\r\n"}},
       "# HELP c_total C counted.\n# TYPE c_total counter\nc_total{a=\"1\"} 9 1700000000000\n"},
      {"lines not of the format passed over",
       {{{},
         "# TYPE g gauge\ng\ng 1 2 3\ng{a=\"1\"\ng{a=1} 1\ng{a=\"\\x\"} 1\ng{a=\"1\",a=\"2\"} 1\n"
         "g{1a=\"1\"} 1\ng one\n9g 1\ng 1 x\ng{a=\"ok\"} 2\n# TYPE g2 nonsense\n"}},
       "# TYPE g gauge\ng{a=\"ok\"} 2\n"},
  };
  for (const MergeCase &c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one failing case does not hide those after it; the trace says
    // which case it was.
    EXPECT_EQ(Merged(c.sources), c.merged);
  }
}

// Two layers of escapes meet in these literals, the C++ one and the metrics format's. The first
// label value is really a"b\c, a line feed, then d, and is written with a backslash before the
// quote, a doubled backslash and \n. HELP does not always come back as it was: the unknown escape
// \x is read as a backslash and an x, so it is written with two backslashes.
TEST(MetricsMerge, LabelValuesAndHelpReadTheirEscapesAndAreWrittenEscaped) {
  // A worker's escaped values come through as they were; the added ones are escaped once.
  const std::vector<MergeCase> cases = {
      {"a source's value with a quote, a backslash and a line feed",
       {{{{"line", "a\"b\\c\nd"}}, "# TYPE g gauge\ng 1\n"}},
       "# TYPE g gauge\ng{line=\"a\\\"b\\\\c\\nd\"} 1\n"},
      {"a sample's escaped value read back and written the same",
       {{kLine1, "# TYPE g gauge\ng{v=\"x\\\"y\\\\z\\n\"} 1\n"}},
       "# TYPE g gauge\ng{line=\"press1\",unit=\"1\",v=\"x\\\"y\\\\z\\n\"} 1\n"},
      {"a value with } , and = inside its quotes",
       {{{}, "# TYPE g gauge\ng{v=\"}, a=\\\"b\"} 1\n"}},
       "# TYPE g gauge\ng{v=\"}, a=\\\"b\"} 1\n"},
      {"HELP's escapes read and written again; other backslashes stay",
       {{{}, "# HELP g one\\ntwo \\\\ \\x\n# TYPE g gauge\n"}},
       "# HELP g one\\ntwo \\\\ \\\\x\n# TYPE g gauge\n"},
  };
  for (const MergeCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Merged(c.sources), c.merged);
  }
  // The round trip above would also pass if the parser kept the escapes raw and the writer copied
  // them. So the parsed value itself is checked: nine characters between the quotes in the text
  // become six.
  const std::vector<MetricFamily> parsed =
      ParseMetricFamilies("# TYPE g gauge\ng{v=\"x\\\"y\\\\z\\n\"} 1\n");
  // ASSERT here, since the lines below index into these vectors and must not run when they are
  // empty.
  ASSERT_EQ(parsed.size(), 1u);
  ASSERT_EQ(parsed[0].samples.size(), 1u);
  EXPECT_EQ(parsed[0].samples[0].labels, (MetricLabels{{"v", "x\"y\\z\n"}}));
}

// The families a text declares, in order, each as often as it is declared.
std::vector<std::string> Declared(const std::string &text) {
  std::vector<std::string> names;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // 7 is the length of "# TYPE ", and the name runs to the next space: in "# TYPE up gauge" that
    // space is at 9, so two characters are taken, "up".
    if (line.rfind("# TYPE ", 0) == 0) names.push_back(line.substr(7, line.find(' ', 7) - 7));
  }
  return names;
}

// The sample lines of text whose name is name.
std::vector<std::string> SamplesOf(const std::string &text, const std::string &name) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The name must be followed by a brace or a space, so a longer name that begins with it does
    // not match: vantrel_modbus_clients does not bring in vantrel_modbus_clients_accepted_total.
    // HELP and TYPE lines begin with # and drop out too.
    if (line.rfind(name + '{', 0) == 0 || line.rfind(name + ' ', 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(SiteMetrics, TheSitesOwnFamiliesAndEachAnsweringWorkersLabelled) {
  SiteMetricsSnapshot site;
  site.version = "1.2.3";
  // The half second shows that the fraction is kept and that so large a number is written out in
  // full, without an exponent.
  site.startTimeSeconds = 1700000000.5;
  site.modbus.clients = 2;
  site.modbus.clientsTotal = 5;
  site.modbus.requests[3] = 7;
  // Keyed by function and exception code; in the text the function is decimal and the code two hex
  // digits, 0x0A.
  site.modbus.exceptions[{3, 0x0A}] = 1;
  site.unknownUnits = 1;
  // Declares vantrel_build_info, which the site has as well, so the merge has a family in common
  // to fold together.
  const std::string worker =
      "# HELP vantrel_build_info V.\n# TYPE vantrel_build_info gauge\n"
      "vantrel_build_info{version=\"1.2.3\"} 1\n"
      "# HELP vantrel_line_up Up.\n# TYPE vantrel_line_up gauge\nvantrel_line_up 1\n";
  // By position: name, unit, requests, image reads, forwarded, refusals, restarts, and the
  // worker's text if it answered. The numbers differ between fields so that a swapped pair shows
  // in byLine below.
  site.lines = {
      {"press1", 1, 4, 3, 1, 0, 0, worker},
      {"press2", 2, 3, 0, 0, 3, 2, std::nullopt},  // did not answer
      {"oven", 10, 0, 0, 0, 0, 0, worker + "# TYPE vantrel_extra gauge\nvantrel_extra 9\n"}};
  const std::string text = SiteMetricsText(site);
  // Any failure below prints the whole scrape with it.
  SCOPED_TRACE(text);

  // Every family once.
  std::vector<std::string> declared = Declared(text);
  // Simply joining the texts would declare vantrel_build_info three times: once for the site, once
  // for press1 and once for oven.
  std::map<std::string, int> times;
  for (const std::string &name : declared) ++times[name];
  for (const auto &[name, n] : times) EXPECT_EQ(n, 1) << name;

  // The site's own sample comes first and has no line label, which tells it from the workers';
  // theirs follow in the order of site.lines.
  EXPECT_EQ(SamplesOf(text, "vantrel_build_info"),
            (std::vector<std::string>{
                "vantrel_build_info{version=\"1.2.3\"} 1",
                "vantrel_build_info{line=\"press1\",unit=\"1\",version=\"1.2.3\"} 1",
                "vantrel_build_info{line=\"oven\",unit=\"10\",version=\"1.2.3\"} 1"}));
  EXPECT_EQ(SamplesOf(text, "process_start_time_seconds"),
            (std::vector<std::string>{"process_start_time_seconds 1700000000.5"}));
  EXPECT_EQ(SamplesOf(text, "vantrel_modbus_clients"),
            (std::vector<std::string>{"vantrel_modbus_clients 2"}));
  EXPECT_EQ(SamplesOf(text, "vantrel_modbus_exceptions_total"),
            (std::vector<std::string>{
                "vantrel_modbus_exceptions_total{function=\"3\",code=\"0x0A\"} 1"}));
  // The family may hold samples for other functions, so only the one for function 3 is looked for,
  // not the whole list.
  const std::vector<std::string> requests = SamplesOf(text, "vantrel_modbus_requests_total");
  EXPECT_NE(std::find(requests.begin(), requests.end(),
                      "vantrel_modbus_requests_total{function=\"3\"} 7"),
            requests.end());
  EXPECT_EQ(SamplesOf(text, "vantrel_site_unknown_unit_requests_total"),
            (std::vector<std::string>{"vantrel_site_unknown_unit_requests_total 1"}));
  // Values in the order of site.lines: press1, press2, oven. These are the site's own counts, so
  // press2 has a sample in each although its worker gave no text; only its vantrel_site_worker_up
  // is 0 for that.
  const std::map<std::string, std::vector<std::string>> byLine = {
      {"vantrel_site_line_requests_total", {"4", "3", "0"}},
      {"vantrel_site_line_image_reads_total", {"3", "0", "0"}},
      {"vantrel_site_line_forwarded_total", {"1", "0", "0"}},
      {"vantrel_site_line_refusals_total", {"0", "3", "0"}},
      {"vantrel_site_worker_up", {"1", "0", "1"}},
      {"vantrel_site_worker_restarts_total", {"0", "2", "0"}},
  };
  for (const auto &[name, values] : byLine) {
    EXPECT_EQ(SamplesOf(text, name),
              (std::vector<std::string>{name + "{line=\"press1\",unit=\"1\"} " + values[0],
                                        name + "{line=\"press2\",unit=\"2\"} " + values[1],
                                        name + "{line=\"oven\",unit=\"10\"} " + values[2]}));
  }
  // The worker that did not answer has none of its own; a family one worker has, that one's.
  EXPECT_EQ(SamplesOf(text, "vantrel_line_up"),
            (std::vector<std::string>{"vantrel_line_up{line=\"press1\",unit=\"1\"} 1",
                                      "vantrel_line_up{line=\"oven\",unit=\"10\"} 1"}));
  EXPECT_EQ(SamplesOf(text, "vantrel_extra"),
            (std::vector<std::string>{"vantrel_extra{line=\"oven\",unit=\"10\"} 9"}));
}

}  // namespace
}  // namespace vantrel::gateway
