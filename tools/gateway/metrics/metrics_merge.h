// Several sources' metrics served as one scrape: each source's exposition text read into its
// families (name, help, type, samples), the source's labels added to each of its samples, and
// every family written once with all sources' samples. Prometheus refuses a family split over
// several blocks or declared twice, so texts cannot simply be put one after another. Pure
// functions, so that what a merged scrape reads is tested without processes.
//
//   std::vector<MetricSource> sources = {{{}, own}, {{{"line", "press1"}}, Parse(text1)}};
//   std::string text = MetricFamiliesText(MergeMetricFamilies(sources));
#ifndef VANTREL_GATEWAY_METRICS_METRICS_MERGE_H
#define VANTREL_GATEWAY_METRICS_METRICS_MERGE_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::gateway {

// Label names and values, the values as they are (unescaped).
using MetricLabels = std::vector<std::pair<std::string, std::string>>;

struct MetricSample {
  std::string name;  // the family's, or a histogram's or summary's _bucket, _sum, _count
  MetricLabels labels;
  std::string value;      // as written: "12", "0.25", "+Inf"
  std::string timestamp;  // as written, or empty
  bool operator==(const MetricSample &) const = default;
};

struct MetricFamily {
  std::string name;
  std::string help;  // unescaped; empty: no HELP line
  std::string type;  // counter, gauge, histogram, summary or untyped
  std::vector<MetricSample> samples;
  bool operator==(const MetricFamily &) const = default;
};

// The families of a text in the exposition format (0.0.4), in the order they first appear. The
// text is another process's: a line that is not of the format is passed over, never trusted.
// A sample no family was declared for makes an untyped family of its name.
std::vector<MetricFamily> ParseMetricFamilies(std::string_view text);

struct MetricSource {
  MetricLabels labels;  // added to each of its samples, in front (they replace its own of a name)
  std::vector<MetricFamily> families;
};

// Each family once, in the order first seen, with every source's samples in the sources' order
// (so a histogram's _bucket, _sum and _count of one source stay together). The first source to
// declare a family gives its help and type; a source that declares it of another type has its
// samples of it left out, as Prometheus would refuse them.
std::vector<MetricFamily> MergeMetricFamilies(const std::vector<MetricSource> &sources);

// The families as exposition text: HELP (when there is one), TYPE, then the samples.
std::string MetricFamiliesText(const std::vector<MetricFamily> &families);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_METRICS_METRICS_MERGE_H
