// The gateway's map between the four Modbus tables and the controller's elements: which element
// a Modbus address stands for, the default map, and a map read from a JSON file.
//
// The default map:
//   holding registers  0-9999 D0-D9999, 10000-10255 TV0-TV255, 11000-11255 CV0-CV255
//   input registers    the holding registers' addresses, read-only
//   coils              0-4095 P, 10000-14095 M, 20000-24095 K, 30000-34095 L, 40000-44095 F
//                      (bit word x 16 + bit: coil 202 is P12A)
//   discrete inputs    0-255 T0-T255, 1000-1255 C0-C255
//
// A map file replaces it: a JSON object whose keys are all optional,
//
//   {"coils": [{"start": 0, "area": "M", "first": "M12A", "count": 16}],
//    "discrete_inputs": [...], "holding_registers": [{"start": 0, "area": "D", "first": 100,
//    "count": 50}], "input_registers": [...], "poll": ["D100:10", "M0:16"]}
//
// A range entry maps Modbus addresses start .. start + count - 1 to count elements of area from
// first (bit areas in word x 16 + bit; first may be an element's text, and area may then be left
// out; first defaults to 0). Coils and discrete inputs take bit and contact areas, the registers
// word areas. Without "input_registers" the input registers are the holding registers, read-only.
// "poll" lists elements the gateway reads cyclically, in vantrel-poll's VARIABLE form without a
// type ("D100:10").
//
//   ModbusMap map;
//   if (!LoadMap(path, map, error)) ...;
//   const Resolution r = Resolve(map, Table::HoldingRegisters, 100, 10);
//   if (r.exception) reply with *r.exception; else read r.runs
#ifndef VANTREL_GATEWAY_MODBUS_MAP_H
#define VANTREL_GATEWAY_MODBUS_MAP_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "gateway/elements/element_run.h"
#include "gateway/modbus/modbus_facts.h"
#include "protocol/area.h"

namespace vantrel::gateway {

// Modbus addresses are 16 bits: 0 to 65535.
inline constexpr int kAddressSpace = 65536;

// What one request may carry, as the Modbus application protocol bounds its quantities (so that
// a reply fits the 253 bytes of a PDU).
inline constexpr int kMaxReadBits = 2000;                // 1 read coils, 2 read discrete inputs
inline constexpr int kMaxReadRegisters = 125;            // 3, 4, and the read of 23
inline constexpr int kMaxWriteBits = 1968;               // 15 write multiple coils
inline constexpr int kMaxWriteRegisters = 123;           // 16 write multiple registers
inline constexpr int kMaxReadWriteWriteRegisters = 121;  // the write of 23 read/write registers

// Modbus addresses start .. start + count - 1 are elements first .. first + count - 1 of area
// (bits, contacts or words, as area.h counts them).
struct Range {
  int start = 0;
  Area area = Area::D;
  int first = 0;
  int count = 0;
  friend bool operator==(const Range &, const Range &) = default;
};

struct ModbusMap {
  // Each table's ranges by start; no two overlap.
  std::array<std::vector<Range>, kTableCount> tables;
  // The input registers are a copy of the holding registers (the default, and a file without
  // "input_registers"); said so in the map's table.
  bool inputsMirrorHolding = false;
  std::vector<PollItem> poll;

  const std::vector<Range> &Ranges(Table table) const { return tables[static_cast<int>(table)]; }
};

// Either the element runs of a request, in Modbus address order, or the exception to refuse it
// with. Ranges adjacent in Modbus addresses serve one request together, and adjacent runs of one
// area are merged.
struct Resolution {
  std::vector<Run> runs;
  std::optional<Exception> exception;
};

// The default map (above). No poll list: every request is read when it comes.
const ModbusMap &DefaultMap();

// The table's name as a map file writes it ("holding_registers").
const char *TableKey(Table table);

// Coils and holding registers take writes; the inputs never do.
constexpr bool IsWritable(Table table) {
  return table == Table::Coils || table == Table::HoldingRegisters;
}

// The most one request of the access carries on the table: kMaxReadBits and so on; 0 for a
// write to a table that takes none.
int MaxCount(Table table, Access access);

// What a request for count addresses from address is refused with before any map is asked, as
// Resolve checks it first: the count (0x03), then the address space (0x02); a write to an input
// table is 0x01. Any int is safe.
std::optional<Exception> CheckExtent(Table table, int address, int count,
                                     Access access = Access::Read);

// The element runs of a request for count addresses from address. The count is checked first
// (0x03), as a server checks the quantity before the addresses, then the addresses (0x02); a
// write to an input table is 0x01. Any int is safe.
Resolution Resolve(const ModbusMap &map, Table table, int address, int count,
                   Access access = Access::Read);

// The map as a text table, a line per range: table, Modbus addresses, elements.
QString MapTable(const ModbusMap &map);
// The default map's table, for --help.
QString DefaultMapTable();

// One poll entry, "D100:10" (an element in the editor's form and an optional count, no type);
// nothing with the reason in why.
std::optional<PollItem> ParsePollItem(const QString &text, QString &why);
// A poll list: every entry parsed, and no element polled by two entries; false with the reason
// in error (and, when failed is given, the index of the entry refused). out is left as it was on
// failure.
bool ParsePollList(const QStringList &texts, std::vector<PollItem> &out, QString &error,
                   int *failed = nullptr);

// Parses a map file's contents; false with what is wrong and where in error ("entry 2 of coils,
// line 5: ..."). map is left as it was on failure.
bool ParseMap(const QByteArray &contents, ModbusMap &map, QString &error);

// Reads and parses a map file; false with the reason in error.
bool LoadMap(const QString &path, ModbusMap &map, QString &error);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_MODBUS_MAP_H
