/*
 * Reads exposition text into metric families, joins the families of several sources by name and
 * writes them back as text. ParseMetricFamilies cuts the text into lines and gives those that
 * start with # to ParseComment and the others to ParseSample; both end in one FamilyIndex, which
 * keeps the order of first appearance. A TYPE line has to come before a histogram's samples for
 * them to be gathered under it. Escapes are undone on reading and put back on writing, so merging
 * works on plain label values.
 */
#include "gateway/metrics/metrics_merge.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>

#include "gateway/metrics/metrics_text.h"

namespace vantrel::gateway {

namespace {

constexpr std::array<std::string_view, 5> kTypes = {"counter", "gauge", "histogram", "summary",
                                                    "untyped"};

// A colon may stand in a metric's name but not in a label's. The ranges are compared directly, so
// the locale has no say in what a letter is.
bool NameStart(char c, bool metric) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (metric && c == ':');
}
bool NamePart(char c, bool metric) {
  return NameStart(c, metric) || (c >= '0' && c <= '9');
}
bool Blank(char c) {
  return c == ' ' || c == '\t';
}

// Reads through one line, left to right; every read says whether it found what it looked for.
class Cursor {
 public:
  // Keeps a view, not a copy: the line must outlive the cursor and what Word and Rest return.
  explicit Cursor(std::string_view line) : line_(line) {}

  bool AtEnd() const { return at_ >= line_.size(); }
  void SkipBlanks() {
    while (!AtEnd() && Blank(line_[at_])) ++at_;
  }
  // Moves on only when the character matches, so a caller can try one and then another, as
  // ParseSample does with the closing brace and the comma.
  bool Take(char c) {
    if (AtEnd() || line_[at_] != c) return false;
    ++at_;
    return true;
  }
  // A metric's name (metric) or a label's.
  std::optional<std::string> Name(bool metric) {
    const std::size_t from = at_;
    if (AtEnd() || !NameStart(line_[at_], metric)) return std::nullopt;
    while (!AtEnd() && NamePart(line_[at_], metric)) ++at_;
    return std::string(line_.substr(from, at_ - from));
  }
  // Up to the next blank or the end.
  std::string_view Word() {
    const std::size_t from = at_;
    while (!AtEnd() && !Blank(line_[at_])) ++at_;
    // Empty at the end of the line; IsValue and IsTimestamp both refuse an empty word.
    return line_.substr(from, at_ - from);
  }
  std::string_view Rest() {
    const std::string_view rest = line_.substr(std::min(at_, line_.size()));
    at_ = line_.size();
    return rest;
  }
  // A label's quoted value, its escapes undone: \\, \" and \n only.
  std::optional<std::string> Quoted() {
    if (!Take('"')) return std::nullopt;
    std::string value;
    while (!AtEnd()) {
      const char c = line_[at_++];
      if (c == '"') return value;
      if (c != '\\') {
        value += c;
        continue;
      }
      if (AtEnd()) return std::nullopt;
      const char escaped = line_[at_++];
      if (escaped == '\\' || escaped == '"') {
        value += escaped;
      } else if (escaped == 'n') {
        value += '\n';
      } else {
        // Any other escape refuses the value, and with it the whole sample, rather than guessing
        // at its meaning.
        return std::nullopt;
      }
    }
    return std::nullopt;  // no closing quote
  }

 private:
  std::string_view line_;
  std::size_t at_ = 0;
};

// A HELP text's escapes undone (\\ and \n; any other backslash is itself).
std::string UnescapeHelp(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both characters of an escape are consumed together, left to right. Two backslashes and an n
    // thus give one backslash and an n, not a backslash and a line break.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == 'n')) {
      out += text[i + 1] == 'n' ? '\n' : '\\';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsValue(std::string_view word) {
  if (word == "+Inf" || word == "-Inf" || word == "Inf" || word == "NaN") return true;
  if (word.empty()) return false;
  double value = 0;
  // std::from_chars takes no leading plus, so it is cut off first: +12 is read as 12.
  const std::string_view digits = word.front() == '+' ? word.substr(1) : word;
  const std::from_chars_result end =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The number must fill the word: 12abc stops at the a and is refused, and so is a number out of
  // double's range, such as 1e999.
  return end.ec == std::errc() && end.ptr == digits.data() + digits.size();
}

bool IsTimestamp(std::string_view word) {
  long long value = 0;
  const std::from_chars_result end = std::from_chars(word.data(), word.data() + word.size(), value);
  return !word.empty() && end.ec == std::errc() && end.ptr == word.data() + word.size();
}

// Nothing is returned unless the whole line fits. For example, x_total{a="1",} 5 1700 gives the
// name x_total, the label a of value 1, the value 5 and the timestamp 1700.
std::optional<MetricSample> ParseSample(std::string_view line) {
  Cursor at(line);
  MetricSample sample;
  std::optional<std::string> name = at.Name(true);
  if (!name) return std::nullopt;
  sample.name = std::move(*name);
  at.SkipBlanks();
  if (at.Take('{')) {
    for (;;) {
      at.SkipBlanks();
      // Tested before a label is read, so that empty braces and a comma after the last label are
      // both accepted.
      if (at.Take('}')) break;
      std::optional<std::string> label = at.Name(false);
      if (!label) return std::nullopt;
      at.SkipBlanks();
      if (!at.Take('=')) return std::nullopt;
      at.SkipBlanks();
      std::optional<std::string> value = at.Quoted();
      if (!value) return std::nullopt;
      for (const auto &[seen, unused] : sample.labels) {
        if (seen == *label) return std::nullopt;  // a label twice
      }
      sample.labels.emplace_back(std::move(*label), std::move(*value));
      at.SkipBlanks();
      if (at.Take('}')) break;
      if (!at.Take(',')) return std::nullopt;
    }
    at.SkipBlanks();
  }
  const std::string_view value = at.Word();
  if (!IsValue(value)) return std::nullopt;
  // Kept as text: the number was parsed just to check it, so the merged output repeats its digits
  // without rounding.
  sample.value = std::string(value);
  at.SkipBlanks();
  if (!at.AtEnd()) {
    const std::string_view timestamp = at.Word();
    if (!IsTimestamp(timestamp)) return std::nullopt;
    sample.timestamp = std::string(timestamp);
    at.SkipBlanks();
    if (!at.AtEnd()) return std::nullopt;
  }
  return sample;
}

// The families of one text, by name, as they are read.
class FamilyIndex {
 public:
  // Finds the family or adds an empty one. The reference holds until the next family is added, as
  // the vector may then move its elements; the map keeps positions for the same reason.
  MetricFamily &Named(const std::string &name) {
    const auto found = index_.find(name);
    if (found != index_.end()) return families_[found->second];
    index_.emplace(name, families_.size());
    families_.push_back(MetricFamily{name, {}, {}, {}});
    return families_.back();
  }

  // The family a sample of that name belongs to: its own, or the histogram's or summary's whose
  // _bucket, _sum or _count it is.
  MetricFamily &Of(const std::string &sample) {
    // The full name goes first: a counter declared as jobs_count stays its own family even beside
    // a histogram named jobs.
    if (index_.count(sample) != 0) return Named(sample);
    for (const std::string_view suffix : {"_bucket", "_sum", "_count"}) {
      // Needs at least one character before the suffix, so a sample named just _sum is not looked
      // up under an empty name. With rt declared a histogram, rt_sum loses four characters and is
      // found under rt.
      if (sample.size() <= suffix.size() ||
          sample.compare(sample.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      const auto found = index_.find(sample.substr(0, sample.size() - suffix.size()));
      if (found == index_.end()) continue;
      const std::string &type = families_[found->second].type;
      if (type == "histogram" || (type == "summary" && suffix != "_bucket")) {
        return families_[found->second];
      }
    }
    MetricFamily &family = Named(sample);
    // Fixes the type at the first sample; a TYPE line that comes later no longer changes it.
    if (family.type.empty()) family.type = "untyped";
    return family;
  }

  std::vector<MetricFamily> Take() {
    // A family that had a HELP line but neither a type nor samples still has an empty type here,
    // and MetricFamiliesText writes the type unconditionally.
    for (MetricFamily &family : families_) {
      if (family.type.empty()) family.type = "untyped";
    }
    // Moves the families out and leaves the map's positions pointing at nothing, so this has to be
    // the last call.
    return std::move(families_);
  }

 private:
  std::map<std::string, std::size_t> index_;
  std::vector<MetricFamily> families_;
};

void ParseComment(std::string_view line, FamilyIndex &families) {
  Cursor at(line);
  at.Take('#');
  at.SkipBlanks();
  const std::string_view keyword = at.Word();
  if (keyword != "HELP" && keyword != "TYPE") return;  // a comment
  at.SkipBlanks();
  const std::optional<std::string> name = at.Name(true);
  if (!name) return;
  if (!at.AtEnd() && !at.Take(' ') && !at.Take('\t')) return;  // the name ran on
  at.SkipBlanks();
  if (keyword == "HELP") {
    MetricFamily &family = families.Named(*name);
    // The first HELP text that is not empty stands; later ones for the same family are ignored.
    if (family.help.empty()) family.help = UnescapeHelp(at.Rest());
    return;
  }
  const std::string_view type = at.Word();
  at.SkipBlanks();
  // A type not in kTypes, or anything after the type, drops the line before a family is made for
  // it.
  if (!at.AtEnd() || std::find(kTypes.begin(), kTypes.end(), type) == kTypes.end()) return;
  MetricFamily &family = families.Named(*name);
  // Declared once, before its first sample.
  if (family.type.empty() && family.samples.empty()) family.type = std::string(type);
}

}  // namespace

std::vector<MetricFamily> ParseMetricFamilies(std::string_view text) {
  FamilyIndex families;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its line break: find then gives npos, the line is all that is left,
    // and the empty rest ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t first = 0;
    while (first < line.size() && Blank(line[first])) ++first;
    line.remove_prefix(first);
    if (line.empty()) continue;
    if (line.front() == '#') {
      ParseComment(line, families);
    } else if (std::optional<MetricSample> sample = ParseSample(line)) {
      // A line ParseSample refuses is dropped by itself; the lines around it still count.
      families.Of(sample->name).samples.push_back(std::move(*sample));
    }
  }
  return families.Take();
}

std::vector<MetricFamily> MergeMetricFamilies(const std::vector<MetricSource> &sources) {
  std::vector<MetricFamily> merged;
  std::map<std::string, std::size_t> index;
  for (const MetricSource &source : sources) {
    for (const MetricFamily &family : source.families) {
      auto found = index.find(family.name);
      if (found == index.end()) {
        found = index.emplace(family.name, merged.size()).first;
        merged.push_back(MetricFamily{family.name, family.help, family.type, {}});
      }
      MetricFamily &into = merged[found->second];
      // Compared with the type the first source gave. The whole family of this source is skipped,
      // its help too, while its other families are still merged.
      if (into.type != family.type) continue;
      if (into.help.empty()) into.help = family.help;
      for (const MetricSample &sample : family.samples) {
        // The sample starts with the source's labels, and its own follow unless the source has one
        // of that name. With the source label line="press1", a sample with line="x" and a="1"
        // comes out with line="press1" and a="1". Keeping both would give a label twice, which
        // ParseSample itself refuses.
        MetricSample labelled{sample.name, source.labels, sample.value, sample.timestamp};
        for (const auto &label : sample.labels) {
          const bool replaced =
              std::any_of(source.labels.begin(), source.labels.end(),
                          [&](const auto &added) { return added.first == label.first; });
          if (!replaced) labelled.labels.push_back(label);
        }
        into.samples.push_back(std::move(labelled));
      }
    }
  }
  return merged;
}

std::string MetricFamiliesText(const std::vector<MetricFamily> &families) {
  std::string out;
  for (const MetricFamily &family : families) {
    if (!family.help.empty()) {
      out += "# HELP " + family.name + ' ' + EscapeHelp(family.help) + '\n';
    }
    out += "# TYPE " + family.name + ' ' + family.type + '\n';
    for (const MetricSample &sample : family.samples) {
      out += sample.name;
      if (!sample.labels.empty()) {
        out += '{';
        for (std::size_t i = 0; i < sample.labels.size(); ++i) {
          if (i > 0) out += ',';
          out += sample.labels[i].first + "=\"" + EscapeLabelValue(sample.labels[i].second) + '"';
        }
        out += '}';
      }
      out += ' ' + sample.value;
      if (!sample.timestamp.empty()) out += ' ' + sample.timestamp;
      out += '\n';
    }
  }
  return out;
}

}  // namespace vantrel::gateway
