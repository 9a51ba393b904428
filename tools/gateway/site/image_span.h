// A stretch of one Modbus table as a line's image answers it, for a site's supervisor: the
// values a read of those addresses would get from the line's worker, and whether their last
// cyclic read went well.
#ifndef VANTREL_GATEWAY_SITE_IMAGE_SPAN_H
#define VANTREL_GATEWAY_SITE_IMAGE_SPAN_H

#include <cstdint>
#include <vector>

#include "gateway/modbus/modbus_facts.h"

namespace vantrel::gateway {

enum class SpanState : std::uint8_t {
  Good,     // polled, read well: reads are answered with the values
  Failed,   // polled, its last read failed: reads are refused with 0x0B
  NotRead,  // not (or no longer) read: reads go to the line (in a patch only)
};

struct ImageSpan {
  Table table = Table::HoldingRegisters;
  int first = 0;                      // Modbus address of values[0]
  std::vector<std::uint16_t> values;  // one per address (bits 0 or 1); zeros unless Good
  SpanState state = SpanState::Good;
  friend bool operator==(const ImageSpan &, const ImageSpan &) = default;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_IMAGE_SPAN_H
