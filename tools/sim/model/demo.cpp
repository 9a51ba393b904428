/*
 * Moves a few memory cells on by one step per call, each new value worked out from the stored one
 * or the step number.
 */
#include "sim/model/demo.h"

namespace vantrel::sim {

namespace {

void Light(Memory &memory, std::uint32_t lit) {
  // Writing all 16 bits also clears the previous light.
  for (std::uint32_t bit = 0; bit < 16; ++bit) memory.SetValue(Area::M, bit, bit == lit ? 1 : 0);
}

}  // namespace

void DemoStart(Memory &memory) {
  Light(memory, 0);
}

void DemoStep(Memory &memory, std::uint64_t step) {
  memory.SetValue(Area::D, 0, (memory.Value(Area::D, 0) + 1) & 0xFFFF);
  Light(memory, static_cast<std::uint32_t>(step % 16));
  const int tv = memory.Value(Area::TV, 0);
  memory.SetValue(Area::TV, 0, tv >= 999 ? 0 : tv + 1);
  if (step % 10 == 0) memory.SetValue(Area::T, 0, memory.Value(Area::T, 0) == 0 ? 1 : 0);
}

}  // namespace vantrel::sim
