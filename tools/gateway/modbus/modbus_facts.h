// What the gateway knows of the Modbus application protocol, said once: the function codes it
// serves and, for each, its name, its table, whether it reads or writes and how the map is asked
// about it; and the exception codes it answers with. The server, the map, the requests and the
// statistics all take their facts from here.
#ifndef VANTREL_GATEWAY_MODBUS_FACTS_H
#define VANTREL_GATEWAY_MODBUS_FACTS_H

#include <QtCore/QString>

#include <cstdint>

namespace vantrel::gateway {

enum class Table : std::uint8_t { Coils, DiscreteInputs, HoldingRegisters, InputRegisters };
inline constexpr int kTableCount = 4;

constexpr bool IsBitTable(Table table) {
  return table == Table::Coils || table == Table::DiscreteInputs;
}

// The function codes the gateway serves; any other is refused with exception 0x01.
inline constexpr std::uint8_t kReadCoils = 1;
inline constexpr std::uint8_t kReadDiscreteInputs = 2;
inline constexpr std::uint8_t kReadHoldingRegisters = 3;
inline constexpr std::uint8_t kReadInputRegisters = 4;
inline constexpr std::uint8_t kWriteSingleCoil = 5;
inline constexpr std::uint8_t kWriteSingleRegister = 6;
inline constexpr std::uint8_t kWriteMultipleCoils = 15;
inline constexpr std::uint8_t kWriteMultipleRegisters = 16;
inline constexpr std::uint8_t kMaskWriteRegister = 22;  // not served, but framed by libmodbus
inline constexpr std::uint8_t kReadWriteRegisters = 23;

// Exception codes.
enum class Exception : std::uint8_t {
  IllegalFunction = 0x01,      // a function not served, or a write to a table that takes none
  IllegalDataAddress = 0x02,   // an address of the request is not in the map
  IllegalDataValue = 0x03,     // a count of 0, or more than the function carries
  ServerDeviceFailure = 0x04,  // the controller refused the request's replies, or the driver it
  GatewayPathUnavailable = 0x0A,  // a site's unit id that no line has
  GatewayTargetFailed = 0x0B,  // the controller did not respond, or its last read failed
};

constexpr std::uint8_t Code(Exception exception) {
  return static_cast<std::uint8_t>(exception);
}

// How a request touches its table; the write of function 23 carries fewer registers than 16.
enum class Access : std::uint8_t { Read, Write, ReadWriteWrite };

struct FunctionFacts {
  std::uint8_t code = 0;
  const char *name = "function";  // "read holding registers"
  Table table = Table::HoldingRegisters;
  bool reads = false;   // the answer carries values
  bool writes = false;  // the request writes (23 does both: the write first)
  bool single = false;  // 5 and 6: one element, the answer echoes the request
};

// The facts of a function the gateway serves; null for any other.
const FunctionFacts *FindFunction(std::uint8_t code);
// "read holding registers"; "function" for a code the gateway does not serve.
const char *FunctionName(std::uint8_t code);
// Whether libmodbus reads the function's frame to its end by itself; of any other it reads only
// up to the function code, and the rest of the frame (by its MBAP length) is left to skip.
bool FramedByLibmodbus(std::uint8_t code);

// "gateway target device failed to respond"; "exception" for a code without a name here.
const char *ExceptionName(std::uint8_t code);
// "0x0B".
QString ExceptionHex(std::uint8_t code);
// "exception 0x0B gateway target device failed to respond".
QString ExceptionText(std::uint8_t code);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_MODBUS_FACTS_H
