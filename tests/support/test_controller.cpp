#include "support/test_controller.h"

namespace vantrel::testing_support {

QByteArray TestController::Answer(const QByteArray &request) {
  ++requests_;
  const Fault fault = faults_.empty() ? Fault::None : faults_.front();
  if (!faults_.empty()) faults_.pop_front();
  if (fault == Fault::Drop) return {};
  QByteArray reply = controller_.Handle(request).reply;
  if (reply.isEmpty()) return reply;
  const int bcc = reply.size() - 2;
  if (fault == Fault::BadBcc) reply[bcc] = reply[bcc] == '0' ? '1' : '0';
  if (fault == Fault::Truncate) reply.chop(1);
  return reply;
}

}  // namespace vantrel::testing_support
