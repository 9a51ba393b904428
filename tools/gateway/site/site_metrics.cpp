/*
 * Turns one snapshot of a site into the text of a single scrape. SiteMetricsText builds the
 * supervisor's own families from the snapshot's counts, parses the text of each line whose worker
 * answered into further families, and hands all these sources to one merge before the text is
 * written. A worker's samples get their line and unit labels from their source, while the
 * supervisor's samples by line carry theirs from the start. No state is kept between calls.
 */
#include "gateway/site/site_metrics.h"

#include "gateway/metrics/metrics_merge.h"
#include "gateway/metrics/metrics_text.h"
#include "gateway/modbus/modbus_facts.h"

namespace vantrel::gateway {

namespace {

// Makes a family of one unlabelled sample. The name is copied into the family and moved only into
// the sample after it; moving it sooner would leave one of the two nameless.
MetricFamily One(std::string name, std::string type, std::string help, std::uint64_t value) {
  MetricFamily family{name, std::move(help), std::move(type), {}};
  family.samples.push_back(MetricSample{std::move(name), {}, std::to_string(value), {}});
  return family;
}

// Two digits, high half first: 11 gives "0x0B", and a small code keeps its leading zero.
std::string Hex(std::uint8_t code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[code >> 4] + kDigits[code & 15];
}

// The supervisor's own families, the same names as a single gateway's where they count the same.
std::vector<MetricFamily> SiteFamilies(const SiteMetricsSnapshot &s) {
  std::vector<MetricFamily> families;
  families.push_back(MetricFamily{"vantrel_build_info",
                                  "The gateway's version, in its label; always 1.",
                                  "gauge",
                                  {{"vantrel_build_info", {{"version", s.version}}, "1", {}}}});
  // The start time is a double, so it is built by hand: One takes whole counts only.
  families.push_back(
      MetricFamily{"process_start_time_seconds",
                   "When the gateway started, in seconds since the epoch.",
                   "gauge",
                   {{"process_start_time_seconds", {}, MetricValue(s.startTimeSeconds), {}}}});
  families.push_back(
      One("vantrel_modbus_clients", "gauge", "Modbus TCP clients connected.", s.modbus.clients));
  families.push_back(One("vantrel_modbus_clients_accepted_total", "counter",
                         "Modbus TCP clients accepted.", s.modbus.clientsTotal));
  MetricFamily requests{"vantrel_modbus_requests_total",
                        "Modbus requests taken, by function code (refused ones too).",
                        "counter",
                        {}};
  for (int f = 0; f < 256; ++f) {
    // A function code that is not served gets a sample only once its count is above 0.
    const std::uint64_t n = s.modbus.requests[static_cast<std::size_t>(f)];
    // The functions served are there from the start, so that their rates begin at 0.
    if (n == 0 && FindFunction(static_cast<std::uint8_t>(f)) == nullptr) continue;
    requests.samples.push_back(
        {requests.name, {{"function", std::to_string(f)}}, std::to_string(n), {}});
  }
  families.push_back(std::move(requests));
  MetricFamily exceptions{
      "vantrel_modbus_exceptions_total",
      "Modbus exception replies sent, by the request's function code and the exception code.",
      "counter",
      {}};
  // Only pairs present in the snapshot get a sample, so there are no zeros to start from here.
  // Function 3 refused with code 2 reads function="3", code="0x02".
  for (const auto &[key, n] : s.modbus.exceptions) {
    exceptions.samples.push_back(
        {exceptions.name,
         {{"function", std::to_string(key.first)}, {"code", Hex(key.second)}},
         std::to_string(n),
         {}});
  }
  families.push_back(std::move(exceptions));
  families.push_back(One("vantrel_site_unknown_unit_requests_total", "counter",
                         "Modbus requests to unit ids no line has (refused with 0x0A).",
                         s.unknownUnits));

  // By line: the samples' labels are added where the sources are merged.
  struct PerLine {
    const char *name;
    const char *type;
    const char *help;
    // A plain function pointer, so the lambdas in the table must capture nothing.
    std::uint64_t (*value)(const SiteLineMetrics &);
  };
  static constexpr PerLine kPerLine[] = {
      {"vantrel_site_line_requests_total", "counter", "Modbus requests to the line's unit id.",
       [](const SiteLineMetrics &l) { return l.requests; }},
      {"vantrel_site_line_image_reads_total", "counter",
       "Reads answered from the supervisor's copy of the line's image.",
       [](const SiteLineMetrics &l) { return l.fromImage; }},
      {"vantrel_site_line_forwarded_total", "counter", "Requests handed to the line's worker.",
       [](const SiteLineMetrics &l) { return l.forwarded; }},
      {"vantrel_site_line_refusals_total", "counter",
       "Requests refused with 0x0B: the line down, its worker not running, or an address whose "
       "last read failed.",
       [](const SiteLineMetrics &l) { return l.refused; }},
      {"vantrel_site_worker_up", "gauge",
       "Whether the line's worker answered this scrape (1), or does not run or did not answer in "
       "time (0, and its own metrics are left out).",
       [](const SiteLineMetrics &l) { return std::uint64_t{l.worker ? 1u : 0u}; }},
      {"vantrel_site_worker_restarts_total", "counter",
       "Times the line's worker was started again after it ended.",
       [](const SiteLineMetrics &l) { return l.restarts; }},
  };
  // One family for each row and in it one sample for each line, which keeps a metric's samples
  // together. The labels are set here because the supervisor's source has none to add.
  for (const PerLine &p : kPerLine) {
    MetricFamily family{p.name, p.help, p.type, {}};
    for (const SiteLineMetrics &line : s.lines) {
      family.samples.push_back({p.name,
                                {{"line", line.name}, {"unit", std::to_string(line.unit)}},
                                std::to_string(p.value(line)),
                                {}});
    }
    families.push_back(std::move(family));
  }
  return families;
}

}  // namespace

std::string SiteMetricsText(const SiteMetricsSnapshot &snapshot) {
  std::vector<MetricSource> sources;
  sources.reserve(snapshot.lines.size() + 1);
  // No labels on this source: its counts are the whole site's or name their line already.
  sources.push_back(MetricSource{{}, SiteFamilies(snapshot)});
  for (const SiteLineMetrics &line : snapshot.lines) {
    // Tests whether there was an answer, not whether it has text: an empty answer still makes a
    // source, in step with the worker-up gauge's 1.
    if (!line.worker) continue;
    sources.push_back(MetricSource{{{"line", line.name}, {"unit", std::to_string(line.unit)}},
                                   ParseMetricFamilies(*line.worker)});
  }
  return MetricFamiliesText(MergeMetricFamilies(sources));
}

}  // namespace vantrel::gateway
