#include "lists/once_read.h"

#include <algorithm>
#include <optional>

#include "protocol/area.h"

namespace vantrel {

void OnceReadPlan::Apply(std::int64_t i, VarInfo &record) const {
  // Areas outside the ten keep their addresses unchecked; wrap rather than overflow.
  record.addr = static_cast<qint32>(addr + i * step);
  record.count = static_cast<qint32>(std::min(chunk, count - i * chunk));
}

OnceReadPlan PlanOnceRead(const VarInfo &record, int blockSize) {
  OnceReadPlan plan;
  plan.chunk = std::max(blockSize, 1);
  plan.step = plan.chunk;
  plan.addr = record.addr;
  plan.count = record.count;
  const std::optional<Area> area = FindArea(record.area);
  if (!area) return plan;

  const AreaInfo &info = Info(*area);
  std::int64_t first = plan.addr;  // first element, in the area's storage units
  switch (info.kind) {
    case AreaKind::Bit:
      plan.count = (plan.addr % 16 + plan.count) / 16 + 1;
      plan.addr /= 16;
      first = plan.addr;
      break;
    case AreaKind::Contact:
      // One more byte than the whole quotient, even when the read ends on a byte boundary.
      plan.count = (plan.addr % 8 + plan.count) / 8 + 1;
      plan.addr -= plan.addr % 8;
      plan.step = 8 * plan.chunk;
      first = plan.addr / 8;
      break;
    case AreaKind::Word:
      break;
  }
  plan.count = std::max<std::int64_t>(0, std::min(plan.count, info.elements - first));
  return plan;
}

}  // namespace vantrel
