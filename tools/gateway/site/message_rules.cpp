/*
 * Holds a message to its field rules through one Check overload per message type, which BrokenRule
 * picks by visiting the variant. Each returns an empty string when its rules are kept, or the
 * first fault in words, so the order of the tests decides which fault is named. Later tests also
 * lean on earlier ones, as where a table number is checked before it indexes an array.
 */
#include "gateway/site/message_rules.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "gateway/modbus/modbus_map.h"
#include "gateway/site/utf8_text.h"

namespace vantrel::gateway::site {

namespace {

constexpr std::uint32_t kAddressSpace = 65536;

std::string Num(std::uint64_t n) {
  return std::to_string(n);
}

std::string BitValues(const std::vector<std::uint16_t> &values) {
  for (std::uint16_t value : values) {
    if (value > 1) return "a bit value of " + Num(value);
  }
  return {};
}

std::string Check(const Hello &hello) {
  return TextFault(hello.line, "line name");
}

std::string Check(const LineState &state) {
  const auto raw = static_cast<std::uint8_t>(state.state);
  // Lost is the highest state accepted: one added after it is refused until this bound moves.
  if (raw > static_cast<std::uint8_t>(LineHealth::Lost)) return "a line state of " + Num(raw);
  if (state.state == LineHealth::Up && state.since != 0)
    return "a LineState up since " + std::to_string(state.since) + " (0 while up)";
  return TextFault(state.reason, "reason");
}

std::string Check(const Image &image) {
  // Each block's first and last address, by table, to find overlaps once sorted.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans[kTableCount];
  for (const ImageBlock &block : image.blocks) {
    const auto table = static_cast<std::uint8_t>(block.table);
    if (table >= kTableCount) return "an image table of " + Num(table);
    if (block.values.empty()) return "an image block of count 0";
    // A block at 65535 with one value gives an end of 65536 and passes; with two it gives 65537
    // and is refused.
    const std::uint64_t end = std::uint64_t{block.first} + block.values.size();
    if (end > kAddressSpace) return "an image block past address 65535";
    if (IsBitTable(block.table)) {
      std::string fault = BitValues(block.values);
      if (!fault.empty()) return fault;
    }
    spans[table].emplace_back(block.first, static_cast<std::uint32_t>(end - 1));
  }
  for (int table = 0; table < kTableCount; ++table) {
    auto &list = spans[table];
    std::sort(list.begin(), list.end());
    // Once sorted by first address, neighbours are enough: when each span ends before the next
    // begins, no farther pair can meet. Spans 0-9 and 9-12 clash at 9, while 0-9 and 10-12 do not.
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (list[i].first <= list[i - 1].second)
        return "overlapping image blocks of table " + Num(static_cast<unsigned>(table)) +
               " at address " + Num(list[i].first);
    }
  }
  return {};
}

std::string Check(const Request &request) {
  const std::string of = "a Request of function " + Num(request.function);
  // Refusing unknown codes here matters to the switch below: a function added to those
  // FindFunction knows would land in its default and get the limits of a register write.
  const FunctionFacts *facts = FindFunction(request.function);
  if (facts == nullptr) return of + ", which the gateway does not serve";
  const bool both = request.function == kReadWriteRegisters;
  if (!both && (request.writeAddress != 0 || request.writeCount != 0))
    return of + " with a second range";
  // The most a count may be, and how many values the request carries.
  int most = 0;
  // Stays 0 for the plain reads, so one that carries values is refused by the size test below.
  std::size_t values = 0;
  switch (request.function) {
    case kReadCoils:
    case kReadDiscreteInputs:
      most = kMaxReadBits;
      break;
    case kReadHoldingRegisters:
    case kReadInputRegisters:
      most = kMaxReadRegisters;
      break;
    case kReadWriteRegisters:
      most = kMaxReadRegisters;
      values = request.writeCount;
      break;
    case kWriteSingleCoil:
    case kWriteSingleRegister:
      most = 1;
      values = 1;
      break;
    case kWriteMultipleCoils:
      most = kMaxWriteBits;
      values = request.count;
      break;
    default:  // kWriteMultipleRegisters
      most = kMaxWriteRegisters;
      values = request.count;
      break;
  }
  if (request.count < 1 || request.count > most) return of + " of count " + Num(request.count);
  if (std::uint32_t{request.address} + request.count > kAddressSpace)
    return of + " past address 65535";
  if (both) {
    if (request.writeCount < 1 || request.writeCount > kMaxReadWriteWriteRegisters)
      return of + " of write count " + Num(request.writeCount);
    if (std::uint32_t{request.writeAddress} + request.writeCount > kAddressSpace)
      return of + " writing past address 65535";
  }
  if (request.values.size() != values)
    return of + " with " + Num(request.values.size()) + " values, not " + Num(values);
  if (IsBitTable(facts->table)) return BitValues(request.values);
  return {};
}

// A Reply does not carry its request's function or count, so whether the values fit the request is
// not judged here; exception 0 with no values passes.
std::string Check(const Reply &reply) {
  if (reply.exception != 0 && !reply.values.empty()) return "an exception Reply with values";
  return {};
}

// Only the name is tested: the payload is not looked at, here or for Set and SetResult.
std::string Check(const Sample &sample) {
  return TextFault(sample.name, "tag name");
}
std::string Check(const Set &set) {
  return TextFault(set.name, "tag name");
}
std::string Check(const SetResult &result) {
  return TextFault(result.name, "tag name");
}
std::string Check(const MetricsAsk &) {
  return {};
}
std::string Check(const Metrics &) {
  return {};
}

}  // namespace

std::string BrokenRule(const Message &message) {
  return std::visit([](const auto &m) { return Check(m); }, message);
}

}  // namespace vantrel::gateway::site
