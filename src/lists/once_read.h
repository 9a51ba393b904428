// One-shot reads: a host read in the host's units becomes queue entries in block units.
#ifndef VANTREL_LISTS_ONCE_READ_H
#define VANTREL_LISTS_ONCE_READ_H

#include <cstdint>

#include "vantrel.h"

namespace vantrel {

// A one-shot read converted to block units and cut into chunks of at most B units.
struct OnceReadPlan {
  std::int64_t addr = 0;   // converted start: word number, or contact number for T and C
  std::int64_t count = 0;  // converted length: words, or contact bytes for T and C
  std::int64_t chunk = 1;  // B
  std::int64_t step = 1;   // from one chunk's addr to the next: B, or 8 x B contacts

  std::int64_t Chunks() const { return count > 0 ? (count + chunk - 1) / chunk : 0; }
  // Puts chunk i (0 <= i < Chunks()) into record's addr and count.
  void Apply(std::int64_t i, VarInfo &record) const;
};

// Converts a host read (P to F: word addr / 16 and (addr % 16 + count) / 16 + 1 words; T and C:
// contact addr rounded down to a multiple of 8 and (addr % 8 + count) / 8 + 1 bytes; other
// areas unchanged) and clips it to its area, so that no chunk reaches past the area's end. B is
// blockSize, taken as 1 when below 1. For addr >= 0.
OnceReadPlan PlanOnceRead(const VarInfo &record, int blockSize);

}  // namespace vantrel

#endif  // VANTREL_LISTS_ONCE_READ_H
