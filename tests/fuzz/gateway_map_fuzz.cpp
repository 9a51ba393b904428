// vantrel-gateway's map files (--map) from any bytes, and requests resolved against the map
// they give. Promises: a file refused says why and leaves the map as it was; a file accepted
// gives tables whose ranges lie in the 65536 Modbus addresses and inside their areas, in order
// of start and never overlapping, bits and contacts on the coils and discrete inputs and words
// on the registers, and a poll list inside its areas. A request resolved is either refused with
// one of the three exceptions or given runs inside their areas that add up to its count, never
// more than its function carries; a write to an input table is refused.
#include <QtCore/QByteArray>

#include <cstdint>
#include <functional>

#include "fuzz_input.h"
#include "gateway/modbus/modbus_map.h"
#include "protocol/area.h"

namespace {

using namespace vantrel::gateway;

void CheckResolve(const ModbusMap &map, Table table, int address, int count, Access access) {
  const Resolution r = Resolve(map, table, address, count, access);
  if (r.exception) {
    FUZZ_REQUIRE(r.runs.empty());
    FUZZ_REQUIRE(*r.exception == Exception::IllegalFunction ||
                 *r.exception == Exception::IllegalDataAddress ||
                 *r.exception == Exception::IllegalDataValue);
    if (access != Access::Read && !IsWritable(table)) {
      FUZZ_REQUIRE(*r.exception == Exception::IllegalFunction);
    }
    return;
  }
  FUZZ_REQUIRE(access == Access::Read || IsWritable(table));
  FUZZ_REQUIRE(count >= 1 && count <= MaxCount(table, access));
  FUZZ_REQUIRE(address >= 0 && qint64{address} + count <= kAddressSpace);
  qint64 total = 0;
  for (const Run &run : r.runs) {
    FUZZ_REQUIRE(run.count >= 1 && run.first >= 0);
    FUZZ_REQUIRE(qint64{run.first} + run.count <= vantrel::Info(run.area).addresses);
    total += run.count;
  }
  FUZZ_REQUIRE(total == count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const QByteArray contents(reinterpret_cast<const char *>(data), static_cast<int>(size));
  ModbusMap map = DefaultMap();
  QString error;
  if (!ParseMap(contents, map, error)) {
    FUZZ_REQUIRE(!error.isEmpty());
    const ModbusMap &defaults = DefaultMap();
    FUZZ_REQUIRE(map.tables == defaults.tables && map.poll.empty());
    return 0;
  }
  for (int t = 0; t < kTableCount; ++t) {
    const Table table = static_cast<Table>(t);
    qint64 end = 0;  // past the last range so far
    for (const Range &range : map.Ranges(table)) {
      FUZZ_REQUIRE(range.count >= 1 && range.start >= end);
      end = qint64{range.start} + range.count;
      FUZZ_REQUIRE(end <= kAddressSpace);
      FUZZ_REQUIRE(range.first >= 0 &&
                   qint64{range.first} + range.count <= vantrel::Info(range.area).addresses);
      const bool words = vantrel::Info(range.area).kind == vantrel::AreaKind::Word;
      FUZZ_REQUIRE(words != IsBitTable(table));
    }
  }
  for (const PollItem &item : map.poll) {
    FUZZ_REQUIRE(item.count >= 1 && item.first >= 0);
    FUZZ_REQUIRE(qint64{item.first} + item.count <= vantrel::Info(item.area).addresses);
  }
  FUZZ_REQUIRE(!MapTable(map).isEmpty());

  // Requests at the edges and at places picked by the input.
  const std::size_t hash =
      std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char *>(data), size));
  const int picked = static_cast<int>(hash % 70000) - 2000;
  const int pickedCount = static_cast<int>((hash >> 20) % 2100) - 50;
  for (int t = 0; t < kTableCount; ++t) {
    const Table table = static_cast<Table>(t);
    for (const Access access : {Access::Read, Access::Write, Access::ReadWriteWrite}) {
      for (const auto &[address, count] :
           {std::pair{0, 1}, std::pair{65535, 1}, std::pair{65535, 2}, std::pair{0, 125},
            std::pair{100, 2000}, std::pair{-1, 1}, std::pair{0, 0},
            std::pair{picked, pickedCount}}) {
        CheckResolve(map, table, address, count, access);
      }
      for (const Range &range : map.Ranges(table)) {
        CheckResolve(map, table, range.start, range.count, access);
        CheckResolve(map, table, range.start + range.count - 1, 2, access);
      }
    }
  }
  return 0;
}
