// A controller for tests: the simulator's controller model over its own memory (a word is two
// bytes, low byte first), answering one request at a time, with faults scheduled per request.
#ifndef VANTREL_TESTS_TEST_CONTROLLER_H
#define VANTREL_TESTS_TEST_CONTROLLER_H

#include <QtCore/QByteArray>

#include <cstdint>
#include <deque>

#include "sim/model/controller.h"
#include "sim/model/faults.h"
#include "sim/model/memory.h"

namespace vantrel::testing_support {

// The simulator's faults. Drop here loses the request itself: it is not served.
using sim::Fault;

class TestController {
 public:
  // The reply to one request, with the next scheduled fault applied.
  QByteArray Answer(const QByteArray &request);

  // Faults for the coming requests, one per request, in order.
  void Schedule(std::initializer_list<Fault> faults) { faults_.insert(faults_.end(), faults); }

  std::uint16_t Word(int byteAddress) const { return memory_.Word(byteAddress); }
  void SetWord(int byteAddress, std::uint16_t value) { memory_.SetWord(byteAddress, value); }
  std::uint8_t Byte(int byteAddress) const { return memory_.Byte(byteAddress); }
  void SetByte(int byteAddress, std::uint8_t value) { memory_.SetByte(byteAddress, value); }

  int requests() const { return requests_; }

 private:
  sim::Memory memory_;
  sim::Controller controller_{memory_};
  sim::FaultPlan plan_;
  std::deque<Fault> faults_;
  int requests_ = 0;
};

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_TEST_CONTROLLER_H
