/*
 * Keeps, for each Modbus table, a list of spans sorted by first address and free of overlap, and
 * answers reads by walking it. Replace swaps in a complete new set, while Patch cuts the given
 * addresses out of the lists and inserts the new spans in the hole. Read's binary search and its
 * single forward pass depend on that order, so both writers must keep it. One mutex guards the
 * lists, and a reader sees a whole Replace or Patch or none of it.
 */
#include "gateway/site/unit_image.h"

#include <algorithm>
#include <utility>

#include "gateway/modbus/modbus_map.h"

namespace vantrel::gateway {

namespace {

// One past the last address, so ranges here are half-open: first 100 with 10 values ends at 110. A
// failed span is measured the same way and needs one entry per address.
int EndOf(const ImageSpan &span) {
  return span.first + static_cast<int>(span.values.size());
}

bool ByFirst(const ImageSpan &a, const ImageSpan &b) {
  return a.first < b.first;
}

}  // namespace

bool UnitImage::Fits(const ImageSpan &span) {
  return static_cast<int>(span.table) < kTableCount && span.first >= 0 && !span.values.empty() &&
         span.values.size() <= static_cast<std::size_t>(kAddressSpace - span.first);
}

void UnitImage::Replace(std::vector<ImageSpan> spans) {
  std::array<Spans, kTableCount> tables;
  for (ImageSpan &span : spans) {
    if (span.state == SpanState::NotRead || !Fits(span)) continue;
    tables[static_cast<int>(span.table)].push_back(std::move(span));
  }
  for (Spans &table : tables) {
    // Stable, so of two spans with the same first address the one given earlier stays in front and
    // is the one kept below.
    std::stable_sort(table.begin(), table.end(), ByFirst);
    Spans kept;
    kept.reserve(table.size());
    for (ImageSpan &span : table) {
      if (!kept.empty() && span.first < EndOf(kept.back())) continue;
      kept.push_back(std::move(span));
    }
    table = std::move(kept);
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  // The new lists were built before the lock was taken. The old ones land in the local array,
  // which is destroyed after the lock is released, so readers do not wait for either.
  tables_.swap(tables);
}

// Removes the addresses from first up to, not including, end; the caller holds the mutex. Cutting
// 103 to 105 out of a span of 100 to 109 leaves 100 to 102 and 105 to 109, both with the old
// state.
void UnitImage::Cut(Spans &spans, int first, int end) {
  Spans kept;
  // As no spans overlap, at most one can stick out on both sides of the cut and become two.
  kept.reserve(spans.size() + 1);
  for (ImageSpan &span : spans) {
    const int spanEnd = EndOf(span);
    if (spanEnd <= first || span.first >= end) {
      kept.push_back(std::move(span));
      continue;
    }
    if (span.first < first) {  // the part before the cut
      // A copy, not a move: the same span may still be needed for the part after the cut.
      ImageSpan before = span;
      before.values.resize(static_cast<std::size_t>(first - span.first));
      kept.push_back(std::move(before));
    }
    if (spanEnd > end) {  // the part after it
      ImageSpan after = span;
      after.values.erase(after.values.begin(), after.values.begin() + (end - span.first));
      after.first = end;
      kept.push_back(std::move(after));
    }
  }
  spans = std::move(kept);
}

void UnitImage::Patch(const std::vector<ImageSpan> &spans) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const ImageSpan &span : spans) {
    if (!Fits(span)) continue;
    Spans &table = tables_[static_cast<int>(span.table)];
    // Cutting first makes room, so the insert below cannot create an overlap. Spans are applied in
    // turn, and a later one wins where two cover the same address.
    Cut(table, span.first, EndOf(span));
    if (span.state == SpanState::NotRead) continue;
    table.insert(std::upper_bound(table.begin(), table.end(), span, ByFirst), span);
  }
}

void UnitImage::Clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Spans &table : tables_) table.clear();
}

UnitImage::Answer UnitImage::Read(Table table, int address, int count,
                                  std::vector<std::uint16_t> &out) const {
  out.clear();
  // Comparing count with the room left avoids adding address and count before they are known to be
  // small enough.
  if (static_cast<int>(table) >= kTableCount || address < 0 || count <= 0 ||
      count > kAddressSpace - address) {
    return Answer::Forward;
  }
  const int end = address + count;
  const std::lock_guard<std::mutex> lock(mutex_);
  const Spans &spans = tables_[static_cast<int>(table)];
  // The first span that ends after address: the one before the first starting after it, or
  // that one.
  auto at = std::upper_bound(spans.begin(), spans.end(), address,
                             [](int a, const ImageSpan &span) { return a < span.first; });
  if (at != spans.begin() && EndOf(*std::prev(at)) > address) --at;
  bool whole = true;  // every address held, and so far read well
  int next = address;
  for (; at != spans.end() && at->first < end; ++at) {
    if (at->first > next) whole = false;  // a gap: not held
    // Also checked after a gap, so a failed address in the range outranks one that is not held.
    // Values already copied from earlier spans are dropped.
    if (at->state == SpanState::Failed) {
      out.clear();
      return Answer::Failed;
    }
    if (whole) {
      // For a read of 100 to 109 over spans 95 to 104 and 105 to 120, the first gives its entries
      // 5 to 9 and the second its entries 0 to 4.
      const int from = std::max(next, at->first) - at->first;
      const int to = std::min(end, EndOf(*at)) - at->first;
      out.insert(out.end(), at->values.begin() + from, at->values.begin() + to);
    }
    next = std::max(next, EndOf(*at));
  }
  if (!whole || next < end) {
    out.clear();
    return Answer::Forward;
  }
  return Answer::Values;
}

}  // namespace vantrel::gateway
