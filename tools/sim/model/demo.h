// The demo values: what vantrel-sim --demo keeps moving, and vantrel-poll's built-in controller
// with it, a step every kDemoTick.
//
//   D0          counts up by 1 a step from its preset, wrapping at 65536
//   M bits 0-15 a running light: exactly one bit on, bit step % 16
//   TV0         counts up by 1 a step from 0 to 999, then wraps to 0
//   contact T0  toggles every 10 steps
#ifndef VANTREL_SIM_DEMO_H
#define VANTREL_SIM_DEMO_H

#include <chrono>
#include <cstdint>

#include "sim/model/memory.h"

namespace vantrel::sim {

inline constexpr std::chrono::milliseconds kDemoTick{100};

// The light at its start, on bit 0 of M word 0 (step 0); nothing else changes.
void DemoStart(Memory &memory);

// Step number step (from 1), from the values of the step before.
void DemoStep(Memory &memory, std::uint64_t step);

}  // namespace vantrel::sim

#endif  // VANTREL_SIM_DEMO_H
