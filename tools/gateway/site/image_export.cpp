/*
 * Turns element coverage and image values into spans by Modbus address. Both exports walk the
 * tables and their mapped ranges, ask the coverage for its spans and pass each to Append, which
 * sets the state, reads the values and cuts the pieces. ExportImage drops elements that are not
 * read; ExportRuns keeps them as NotRead and looks only at what its runs share with each range.
 */
#include "gateway/site/image_export.h"

#include <algorithm>

namespace vantrel::gateway {

namespace {

// The span of run's elements mapped by range from Modbus address start, cut to the protocol's
// most; values read for the good ones.
void Append(Table table, const Range &range, const CoverageSpan &span, bool withNotRead,
            const ImageReader &read, std::vector<ImageSpan> &out) {
  // A coverage that is neither Good nor Failed stays NotRead.
  SpanState state = SpanState::NotRead;
  if (span.coverage == Coverage::Good) state = SpanState::Good;
  if (span.coverage == Coverage::Failed) state = SpanState::Failed;
  if (state == SpanState::NotRead && !withNotRead) return;
  std::vector<quint16> values;
  if (state == SpanState::Good) {
    read(span.run, values);
    // Missing values become 0, and the copies below stay inside the vector.
    values.resize(static_cast<std::size_t>(span.run.count));  // a reader that came up short
  } else {
    values.assign(static_cast<std::size_t>(span.run.count), 0);
  }
  // With a range that maps element 20 to address 100, a span from element 25 starts at 105.
  const int start = range.start + (span.run.first - range.first);
  // A run of 70000 gives two pieces, 65535 and 4465 long, the second starting 65535 addresses on.
  for (int done = 0; done < span.run.count; done += kMostSpanValues) {
    const int n = std::min(kMostSpanValues, span.run.count - done);
    ImageSpan piece;
    piece.table = table;
    piece.first = start + done;
    piece.state = state;
    piece.values.assign(values.begin() + done, values.begin() + done + n);
    out.push_back(std::move(piece));
  }
}

}  // namespace

std::vector<ImageSpan> ExportImage(const ModbusMap &map, const PollCoverage &coverage,
                                   const ImageReader &read) {
  std::vector<ImageSpan> out;
  for (int t = 0; t < kTableCount; ++t) {
    const Table table = static_cast<Table>(t);
    for (const Range &range : map.Ranges(table)) {
      for (const CoverageSpan &span : coverage.Spans({range.area, range.first, range.count})) {
        Append(table, range, span, false, read, out);
      }
    }
  }
  return out;
}

std::vector<ImageSpan> ExportRuns(const ModbusMap &map, const PollCoverage &coverage,
                                  const std::vector<Run> &runs, const ImageReader &read) {
  std::vector<ImageSpan> out;
  for (int t = 0; t < kTableCount; ++t) {
    const Table table = static_cast<Table>(t);
    for (const Range &range : map.Ranges(table)) {
      for (const Run &run : runs) {
        if (run.area != range.area) continue;
        // The overlap of run and range, in 64 bits so that first + count cannot overflow. Elements
        // 10 to 19 against a range of 15 to 34 give from 15, to 20: five elements.
        const qint64 from = std::max<qint64>(run.first, range.first);
        const qint64 to = std::min<qint64>(static_cast<qint64>(run.first) + run.count,
                                           static_cast<qint64>(range.first) + range.count);
        if (from >= to) continue;
        const Run part{run.area, static_cast<int>(from), static_cast<int>(to - from)};
        for (const CoverageSpan &span : coverage.Spans(part)) {
          Append(table, range, span, true, read, out);
        }
      }
    }
  }
  return out;
}

}  // namespace vantrel::gateway
