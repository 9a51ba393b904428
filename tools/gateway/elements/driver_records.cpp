#include "gateway/elements/driver_records.h"

#include <algorithm>

#include "host/write_request.h"

namespace vantrel::gateway {

host::Variable VariableOf(const Run &run) {
  host::Variable variable;
  variable.area = QLatin1String(Info(run.area).name);
  switch (Info(run.area).kind) {
    case AreaKind::Bit:
      variable.kind = host::ElementKind::Bit;
      break;
    case AreaKind::Contact:
      variable.kind = host::ElementKind::Contact;
      break;
    case AreaKind::Word:
      variable.kind = host::ElementKind::Word;
      break;
  }
  variable.addr = run.first;
  variable.count = run.count;
  return variable;
}

std::vector<VarInfo> ReadRecords(const std::vector<Run> &runs, int blockSize, int station) {
  const int block = std::max(1, blockSize);
  std::vector<VarInfo> records;
  for (const Run &run : runs) {
    const AreaKind kind = Info(run.area).kind;
    qint64 at = run.first;
    const qint64 end = at + std::max(run.count, 0);
    while (at < end) {
      // The driver reads (addr mod 16 + count) div 16 + 1 words for bits, (addr mod 8 + count)
      // div 8 + 1 bytes for contacts: the most elements that stay within one block.
      qint64 most = block;
      if (kind == AreaKind::Bit) most = 16 * qint64{block} - 1 - at % 16;
      if (kind == AreaKind::Contact) most = 8 * qint64{block} - 1 - at % 8;
      const qint64 count = std::min(end - at, std::max<qint64>(most, 1));
      VarInfo record;
      record.op = vantrel::kOpRead;
      record.area = QLatin1String(Info(run.area).name);
      record.addr = static_cast<int>(at);
      record.count = static_cast<int>(count);
      record.station = station;
      records.push_back(record);
      at += count;
    }
  }
  return records;
}

std::vector<VarInfo> WriteRecords(const std::vector<Run> &runs,
                                  const std::vector<std::uint16_t> &values, const ComInfo &info) {
  std::vector<VarInfo> records;
  std::size_t next = 0;
  for (const Run &run : runs) {
    host::WriteRequest write;
    write.target = VariableOf(run);
    for (int i = 0; i < run.count && next < values.size(); ++i) write.values.append(values[next++]);
    write.target.count = static_cast<int>(write.values.size());
    for (const VarInfo &record : host::WriteRecords(write, 0, 0, info)) records.push_back(record);
  }
  return records;
}

void ImageValues(const host::DriverApi &api, const std::vector<Run> &runs, int station,
                 QByteArray &image, std::vector<quint16> &out) {
  for (const Run &run : runs) host::AppendValues(api, VariableOf(run), station, image, out);
}

}  // namespace vantrel::gateway
