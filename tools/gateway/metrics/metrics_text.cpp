/*
 * Turns one snapshot of the gateway's counts into exposition text. MetricsText creates an
 * Exposition and passes it to Line, Modbus and Mqtt in turn, each appending to the same string,
 * which Take hands over at the end. The format wants a family's samples together under its header,
 * so a call to Family must be followed by that family's samples before the next family begins.
 * Parts the snapshot does not hold leave no families at all.
 */
#include "gateway/metrics/metrics_text.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "gateway/modbus/modbus_facts.h"

namespace vantrel::gateway {

namespace {

using Label = std::pair<std::string_view, std::string>;

// The text of one scrape, family by family.
class Exposition {
 public:
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    // A raw line break in the help would end the HELP line early and leave its rest as a broken
    // line.
    out_ += EscapeHelp(help);
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }

  void Sample(std::string_view name, std::initializer_list<Label> labels, std::string_view value) {
    out_ += name;
    // Without labels the braces are left out: the name is followed directly by a space and the
    // value.
    if (labels.size() > 0) {
      out_ += '{';
      bool first = true;
      for (const Label &label : labels) {
        if (!first) out_ += ',';
        first = false;
        out_ += label.first;
        out_ += "=\"";
        out_ += EscapeLabelValue(label.second);
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    out_ += value;
    out_ += '\n';
  }
  // Counts are written as whole numbers rather than through double, which could not hold each one
  // above 2^53 exactly.
  void Sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value) {
    Sample(name, labels, std::to_string(value));
  }

  // One family of one sample.
  void One(std::string_view name, std::string_view type, std::string_view help,
           std::uint64_t value) {
    Family(name, type, help);
    Sample(name, {}, value);
  }

  // name_bucket with cumulative counts, the last le="+Inf"; then name_sum and name_count, the
  // count being the +Inf bucket's.
  void Histogram(std::string_view name, std::string_view help, const HistogramSnapshot &h) {
    Family(name, "histogram", help);
    const std::string bucket = std::string(name) + "_bucket";
    // The snapshot's counts are per bucket, while the format wants each bucket to include those
    // below it. Bounds 0.1 and 0.5 with counts 3, 2 and 1 give 3 for le="0.1", 5 for le="0.5" and
    // 6 for le="+Inf".
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < h.bounds.size(); ++i) {
      // A count missing for a bound is taken as 0, so a snapshot with no counts yet is still
      // written as a whole histogram.
      cumulative += i < h.counts.size() ? h.counts[i] : 0;
      Sample(bucket, {{"le", MetricValue(h.bounds[i])}}, cumulative);
    }
    // Adds what lies beyond the last bound, which has no bucket but +Inf. This must precede the
    // two samples that use the total, as +Inf and _count have to agree.
    for (std::size_t i = h.bounds.size(); i < h.counts.size(); ++i) cumulative += h.counts[i];
    Sample(bucket, {{"le", "+Inf"}}, cumulative);
    Sample(std::string(name) + "_sum", {}, MetricValue(h.sum));
    Sample(std::string(name) + "_count", {}, cumulative);
  }

  // Leaves the text moved from, so it is called once, after the last family.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

const char *StateLabel(host::LineState state) {
  switch (state) {
    case host::LineState::Up:
      return "up";
    case host::LineState::NotAnswering:
      return "not_answering";
    case host::LineState::Lost:
      return "lost";
  }
  // Reached by a value that is none of the enumerators. The switch has no default, so a compiler
  // can warn when a state is added and not handled.
  return "lost";
}

void Line(Exposition &e, const LineMetrics &line) {
  e.One("vantrel_line_up", "gauge",
        "Whether the controller's line is up (1) or not answering or lost (0).",
        line.state == host::LineState::Up ? 1 : 0);
  e.Family("vantrel_line_state", "gauge", "The line's state: 1 for the state it is in, else 0.");
  // One sample for each state, with 1 for the current one and 0 for the others, so a series does
  // not vanish when the state changes. A new state must be added to this list too, or all samples
  // would read 0 while the line is in it.
  for (const host::LineState state :
       {host::LineState::Up, host::LineState::NotAnswering, host::LineState::Lost}) {
    e.Sample("vantrel_line_state", {{"state", StateLabel(state)}}, line.state == state ? 1 : 0);
  }
  e.One("vantrel_line_frames_sent_total", "counter", "Requests that went out on the line.",
        line.framesSent);
  e.One("vantrel_line_good_replies_total", "counter", "Replies the driver took.", line.goodReplies);
  e.One("vantrel_line_retries_total", "counter", "Requests sent again after a failed exchange.",
        line.retries);
  e.Family("vantrel_line_abandoned_total", "counter", "Requests given up, by reason.");
  // Causes with a count of 0 are written too, so each reason's series exists from the first
  // scrape. The cast relies on the causes being numbered from 0 in the order of the counts.
  for (int i = 0; i < host::kAbandonedCauses; ++i) {
    e.Sample("vantrel_line_abandoned_total",
             {{"reason", host::AbandonedCauseName(static_cast<host::AbandonedCause>(i))}},
             static_cast<std::uint64_t>(line.abandoned[static_cast<std::size_t>(i)]));
  }
  e.One("vantrel_line_noise_bytes_total", "counter", "Bytes of noise skipped before replies.",
        line.noiseBytes);
  e.One("vantrel_line_echo_bytes_total", "counter", "Bytes of requests' echoes skipped.",
        line.echoBytes);
  e.One("vantrel_poll_scans_total", "counter", "Scans of the poll list, complete.", line.scans);
  e.Histogram("vantrel_line_reply_seconds",
              "Time from sending a request to the end of its reply, of exchanges whose whole "
              "reply came.",
              line.replySeconds);
}

// Two upper-case digits, the high four bits first: for 11, 11 >> 4 is 0 and 11 & 15 is 11, which
// gives 0x0B.
std::string Hex(std::uint8_t code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[code >> 4] + kDigits[code & 15];
}

void Modbus(Exposition &e, const ModbusMetrics &m) {
  e.One("vantrel_modbus_clients", "gauge", "Modbus TCP clients connected.", m.clients);
  e.One("vantrel_modbus_clients_accepted_total", "counter", "Modbus TCP clients accepted.",
        m.clientsTotal);
  e.Family("vantrel_modbus_requests_total", "counter",
           "Modbus requests taken, by function code (refused ones too).");
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int f = 0; f < 256; ++f) {
    const auto code = static_cast<std::uint8_t>(f);
    const std::uint64_t n = m.requests[static_cast<std::size_t>(f)];
    // The functions served are there from the start, so that their rates begin at 0.
    if (n == 0 && FindFunction(code) == nullptr) continue;
    e.Sample("vantrel_modbus_requests_total", {{"function", std::to_string(f)}}, n);
  }
  e.Family("vantrel_modbus_exceptions_total", "counter",
           "Modbus exception replies sent, by the request's function code and the exception "
           "code.");
  // Unlike the requests, only the pairs in the map are written, sorted by function and then code.
  // The key (3, 2) becomes function="3",code="0x02"; with an empty map the family has its header
  // and no samples.
  for (const auto &[key, n] : m.exceptions) {
    e.Sample("vantrel_modbus_exceptions_total",
             {{"function", std::to_string(key.first)}, {"code", Hex(key.second)}}, n);
  }
  e.One("vantrel_modbus_image_reads_total", "counter",
        "Reads answered from the image: polled elements read well in their last read.",
        m.imageReads);
  e.One("vantrel_modbus_image_refusals_total", "counter",
        "Reads of polled elements refused (0x0B) because their last read failed.", m.imageRefusals);
  e.One("vantrel_modbus_controller_reads_total", "counter",
        "Reads of elements not polled, sent to the controller.", m.controllerReads);
  e.One("vantrel_modbus_controller_read_failures_total", "counter",
        "Of the reads sent to the controller, the failed ones.", m.controllerReadFailures);
  e.One("vantrel_modbus_controller_writes_total", "counter",
        "Writes (and read/writes) sent to the controller.", m.controllerWrites);
  e.One("vantrel_modbus_controller_write_failures_total", "counter",
        "Of the writes sent to the controller, the failed ones.", m.controllerWriteFailures);
}

void Mqtt(Exposition &e, const MqttMetrics &m) {
  e.One("vantrel_mqtt_connected", "gauge", "Whether the MQTT broker is connected (1) or not (0).",
        m.connected ? 1 : 0);
  e.One("vantrel_mqtt_samples_sent_total", "counter", "Samples the broker acknowledged.", m.sent);
  e.One("vantrel_mqtt_samples_queued", "gauge",
        "Samples waiting in the spool (on their way or not yet sent): the spool's size in "
        "records.",
        m.queued);
  e.One("vantrel_mqtt_samples_dropped_total", "counter",
        "Samples dropped from a full spool (the oldest first), or too large to keep.", m.dropped);
  e.One("vantrel_mqtt_connections_total", "counter", "Connections made to the broker.", m.connects);
  e.One("vantrel_mqtt_sets_total", "counter", "Sets taken from the broker.", m.sets);
  // Without a file size the family is left out, as a 0 would read as an empty file.
  if (m.spoolFileBytes) {
    e.One("vantrel_mqtt_spool_bytes", "gauge", "The spool's file on disk, in bytes.",
          *m.spoolFileBytes);
  }
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Double quotes stay as they are, since help text is not quoted; UnescapeHelp would keep a
// backslash put before one.
std::string EscapeHelp(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string MetricValue(double value) {
  // These spellings are the format's own; std::to_chars would write nan and inf.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  // Gives the shortest text that reads back as the same double, whatever the locale: 0.25 stays
  // 0.25. That takes at most 24 characters, so the buffer is large enough. There is no terminating
  // zero, hence the string is built up to end.ptr.
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

std::string MetricsText(const MetricsSnapshot &snapshot) {
  Exposition e;
  e.Family("vantrel_build_info", "gauge", "The gateway's version, in its label; always 1.");
  e.Sample("vantrel_build_info", {{"version", snapshot.version}}, 1);
  e.Family("process_start_time_seconds", "gauge",
           "When the gateway started, in seconds since the epoch.");
  // The shortest form may have an exponent: 1700000000 is written as 1.7e+09, which is the same
  // number to a reader of the format.
  e.Sample("process_start_time_seconds", {}, MetricValue(snapshot.startTimeSeconds));
  Line(e, snapshot.line);
  // A part that is absent writes no headers either, so a scrape can tell a server that is not
  // running from one whose counts are 0.
  if (snapshot.modbus) Modbus(e, *snapshot.modbus);
  if (snapshot.mqtt) Mqtt(e, *snapshot.mqtt);
  if (snapshot.console) {
    e.One("vantrel_console_streams", "gauge", "The web console's event streams open.",
          snapshot.console->streams);
  }
  return e.Take();
}

}  // namespace vantrel::gateway
