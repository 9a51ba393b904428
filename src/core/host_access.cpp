// The host's access to the image.
#include "core/com_info_access.h"
#include "core/driver.h"
#include "lists/host_write.h"

using vantrel::Load;

int Vantrel::GetRegisterData(const QString &area, int address, int station, QByteArray &values,
                             int count) const {
  if (comInfo() == nullptr || !vantrel::FindArea(area)) return 1;
  // Emptied, but its room kept when it is the host's own, so that a host reading the same
  // variable every scan allocates nothing.
  if (values.isDetached()) {
    values.reserve(values.capacity());
    values.resize(0);
  } else {
    values.clear();
  }
  ReadLocalRegister(area, station, address, count, values);
  return 1;
}

int Vantrel::SetRegisterData(const QString &area, int address, int station,
                             const QByteArray &values, int count) {
  ComInfo *info = comInfo();
  if (info == nullptr) return 0;
  VarInfo record;
  record.op = vantrel::kOpWrite;
  record.tagA = Load(info->varTagA);
  record.tagB = Load(info->varTagB);
  record.area = area;
  record.station = Load(info->multiStation) != 0 ? station : Load(info->defaultStation);

  if (Load(info->writeMode) != vantrel::kWriteModeSend) {
    record.addr = address;
    record.count = count;
    record.data = values;
    WriteLocalRegister(record);
    return 1;
  }

  const std::optional<vantrel::Area> found = vantrel::FindArea(area);
  if (!found) return 0;
  const std::vector<VarInfo> records =
      vantrel::SplitHostWrite(record, *found, address, values, count, Load(info->blockSize));
  // While the line is down the image shows the values at once; otherwise when they are sent.
  return records.empty() ? 0 : QueueWrites(records);
}
