/*
 * Each call counts the request and takes one scheduled fault, if any, even when Drop then returns
 * before the controller runs.
 */
#include "support/test_controller.h"

namespace vantrel::testing_support {

QByteArray TestController::Answer(const QByteArray &request) {
  ++requests_;
  const Fault fault = faults_.empty() ? Fault::None : faults_.front();
  if (!faults_.empty()) faults_.pop_front();
  if (fault == Fault::Drop) return {};
  return plan_.Apply(fault, controller_.Handle(request).reply);
}

}  // namespace vantrel::testing_support
