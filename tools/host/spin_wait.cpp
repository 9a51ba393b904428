/*
 * Picks the default polling budget; an unknown processor count, reported as 0, gives no polling.
 */
#include "host/spin_wait.h"

#include <thread>

namespace vantrel::host {

std::chrono::microseconds DefaultSpinBudget() {
  return std::thread::hardware_concurrency() > 1 ? std::chrono::microseconds(100)
                                                 : std::chrono::microseconds(0);
}

}  // namespace vantrel::host
