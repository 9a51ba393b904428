/*
 * Hands out the banks of the image and applies write records to them; looking a station up for
 * writing may create it, for reading never does.
 */
#include "image/local_register.h"

#include "protocol/area.h"

namespace vantrel {

LocalRegister::LocalRegister() : fixed_(std::make_unique<AreaBank>()) {}

AreaBank &LocalRegister::FindStationRegister(std::int32_t station) {
  // A new station gets a null entry here, filled on the next line.
  std::unique_ptr<AreaBank> &bank = stations_[station];
  if (!bank) bank = std::make_unique<AreaBank>();
  return *bank;
}

const AreaBank &LocalRegister::StationForRead(std::int32_t station) const {
  static const AreaBank kUntouched;
  const auto found = stations_.find(station);
  return found == stations_.end() ? kUntouched : *found->second;
}

void LocalRegister::Write(const VarInfo &record, bool multiStation) {
  const std::optional<Area> area = FindArea(record.area);
  // Checked before BankFor, so that a rejected record creates no station.
  if (!area || record.count < 1) return;
  BankFor(multiStation, record.station).Write(*area, record.addr, record.data, record.count);
}

}  // namespace vantrel
