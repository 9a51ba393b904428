/*
 * Clips a host write to its area, then walks the remaining addresses one bit or one block of words
 * at a time, filling a copy of the template at each step. Each record finds its bytes by its
 * distance from the unclipped address, so cutting off the front does not shift the values.
 */
#include "lists/host_write.h"

#include <algorithm>

#include "editor/address_text.h"

namespace vantrel {

std::vector<VarInfo> SplitHostWrite(const VarInfo &recordTemplate, Area area, std::int64_t address,
                                    const QByteArray &values, std::int64_t count, int blockSize) {
  const AreaInfo &info = Info(area);
  // Only first is clipped: 4 values written at -2 keep addresses 0 and 1, which take the third and
  // fourth values.
  const std::int64_t first = std::max<std::int64_t>(address, 0);
  const std::int64_t end = std::min<std::int64_t>(address + count, info.addresses);
  std::vector<VarInfo> records;
  if (first >= end) return records;

  const bool words = info.kind == AreaKind::Word;
  const std::int64_t perRecord = words ? std::max(blockSize, 1) : 1;
  const std::int64_t width = words ? 2 : 1;  // value bytes per element
  records.reserve(static_cast<std::size_t>((end - first + perRecord - 1) / perRecord));
  for (std::int64_t start = first; start < end; start += perRecord) {
    const std::int64_t n = std::min(perRecord, end - start);
    VarInfo record = recordTemplate;
    record.addr = static_cast<qint32>(start);
    record.count = static_cast<qint32>(n);
    record.addrText = AddressText(area, static_cast<std::uint32_t>(start));
    // Value bytes of elements start .. start + n - 1; zero where the host's array ends.
    const std::int64_t from = (start - address) * width;
    // Zero or negative before clamping when the array ends ahead of this record, which is then
    // filled with zeros alone.
    const std::int64_t available = std::clamp<std::int64_t>(values.size() - from, 0, n * width);
    record.data = available > 0 ? values.mid(static_cast<int>(from), static_cast<int>(available))
                                : QByteArray();
    record.data.append(QByteArray(static_cast<int>(n * width - available), '\0'));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace vantrel
