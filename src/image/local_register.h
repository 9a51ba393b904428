// The LocalRegister: the driver's image of the controller's memory, in its single-station form
// (one fixed set of areas) and its multi-station form (a set of areas per station number).
// Callers hold the driver's image lock.
#ifndef VANTREL_IMAGE_LOCAL_REGISTER_H
#define VANTREL_IMAGE_LOCAL_REGISTER_H

#include <QtCore/QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "image/area_bank.h"
#include "vantrel.h"

namespace vantrel {

class LocalRegister {
 public:
  LocalRegister();

  // The fixed areas of the single-station form.
  AreaBank &Fixed() { return *fixed_; }
  const AreaBank &Fixed() const { return *fixed_; }

  // The areas of one station, created zero-filled on its first touch.
  AreaBank &FindStationRegister(std::int32_t station);
  // The areas of one station for reading: a station never touched reads as zeros.
  const AreaBank &StationForRead(std::int32_t station) const;
  std::size_t StationCount() const { return stations_.size(); }

  // The bank a request of the given form and station works on.
  AreaBank &BankFor(bool multiStation, std::int32_t station) {
    return multiStation ? FindStationRegister(station) : Fixed();
  }
  const AreaBank &BankForRead(bool multiStation, std::int32_t station) const {
    return multiStation ? StationForRead(station) : Fixed();
  }

  // Applies a write record (area, addr, count, data and, multi-station, station). An area name
  // outside the ten changes nothing.
  void Write(const VarInfo &record, bool multiStation);

 private:
  // Heap-held: each set of areas is some 24 KiB.
  std::unique_ptr<AreaBank> fixed_;
  std::unordered_map<std::int32_t, std::unique_ptr<AreaBank>> stations_;
};

}  // namespace vantrel

#endif  // VANTREL_IMAGE_LOCAL_REGISTER_H
