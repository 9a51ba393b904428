/*
 * Answers what a function or exception code means. The served functions stand in one constexpr
 * table, and FindFunction is the way into it: FunctionName and FramedByLibmodbus ask it and do not
 * search themselves. Exception codes are named by a switch, and ExceptionText joins that name to
 * the two-digit hex form. Codes without an entry get a general word, so callers always have text
 * to show.
 */
#include "gateway/modbus/modbus_facts.h"

#include <array>

namespace vantrel::gateway {

namespace {

// Columns after the table are reads, writes, single. The size is fixed at 9, so a new row needs a
// new size; function 22 has no row because it is not served.
constexpr std::array<FunctionFacts, 9> kFunctions = {{
    {kReadCoils, "read coils", Table::Coils, true, false, false},
    {kReadDiscreteInputs, "read discrete inputs", Table::DiscreteInputs, true, false, false},
    {kReadHoldingRegisters, "read holding registers", Table::HoldingRegisters, true, false, false},
    {kReadInputRegisters, "read input registers", Table::InputRegisters, true, false, false},
    {kWriteSingleCoil, "write single coil", Table::Coils, false, true, true},
    {kWriteSingleRegister, "write single register", Table::HoldingRegisters, false, true, true},
    {kWriteMultipleCoils, "write multiple coils", Table::Coils, false, true, false},
    {kWriteMultipleRegisters, "write multiple registers", Table::HoldingRegisters, false, true,
     false},
    {kReadWriteRegisters, "read/write registers", Table::HoldingRegisters, true, true, false},
}};

}  // namespace

// The pointer leads into the static table and stays valid; a linear search is enough for nine
// rows.
const FunctionFacts *FindFunction(std::uint8_t code) {
  for (const FunctionFacts &facts : kFunctions) {
    if (facts.code == code) return &facts;
  }
  return nullptr;
}

const char *FunctionName(std::uint8_t code) {
  const FunctionFacts *facts = FindFunction(code);
  return facts != nullptr ? facts->name : "function";
}

bool FramedByLibmodbus(std::uint8_t code) {
  return FindFunction(code) != nullptr || code == kMaskWriteRegister;
}

// The switch has no default, so a code outside the enumeration reaches the last return.
const char *ExceptionName(std::uint8_t code) {
  switch (static_cast<Exception>(code)) {
    case Exception::IllegalFunction:
      return "illegal function";
    case Exception::IllegalDataAddress:
      return "illegal data address";
    case Exception::IllegalDataValue:
      return "illegal data value";
    case Exception::ServerDeviceFailure:
      return "server device failure";
    case Exception::GatewayPathUnavailable:
      return "gateway path unavailable";
    case Exception::GatewayTargetFailed:
      return "gateway target device failed to respond";
  }
  return "exception";
}

// For 11 the digits are "b", then "B", then "0B"; the prefix is joined last, which keeps its x in
// lower case.
QString ExceptionHex(std::uint8_t code) {
  return QStringLiteral("0x") + QString::number(code, 16).toUpper().rightJustified(2, u'0');
}

QString ExceptionText(std::uint8_t code) {
  return QStringLiteral("exception %1 %2")
      .arg(ExceptionHex(code), QLatin1String(ExceptionName(code)));
}

}  // namespace vantrel::gateway
