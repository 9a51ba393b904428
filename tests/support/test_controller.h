// A small controller for tests: answers request frames from its own 64 KiB of byte-addressed
// memory, as the real one does (a word is two bytes, low byte first). It is written apart from
// the driver's own frame code, so that both sides are checked against each other. Malformed
// requests get no answer.
#ifndef VANTREL_TESTS_TEST_CONTROLLER_H
#define VANTREL_TESTS_TEST_CONTROLLER_H

#include <QtCore/QByteArray>

#include <array>
#include <cstdint>
#include <deque>

namespace vantrel::testing_support {

enum class Fault {
  None,
  Drop,      // no reply at all
  BadBcc,    // a reply with a wrong block check
  Truncate,  // the reply less its last byte
};

class TestController {
 public:
  // The reply to one request, with the next scheduled fault applied.
  QByteArray Answer(const QByteArray &request);

  // Faults for the coming requests, one per request, in order.
  void Schedule(std::initializer_list<Fault> faults) { faults_.insert(faults_.end(), faults); }

  std::uint16_t Word(int byteAddress) const;
  void SetWord(int byteAddress, std::uint16_t value);
  std::uint8_t Byte(int byteAddress) const { return memory_[byteAddress & 0xFFFF]; }
  void SetByte(int byteAddress, std::uint8_t value) { memory_[byteAddress & 0xFFFF] = value; }

  int requests() const { return requests_; }

 private:
  QByteArray Serve(const QByteArray &request);

  std::array<std::uint8_t, 0x10000> memory_{};
  std::deque<Fault> faults_;
  int requests_ = 0;
};

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_TEST_CONTROLLER_H
