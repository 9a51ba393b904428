// A site's supervisor's copy of one line's image, by Modbus address: what it answers reads of
// without asking the line's worker. The worker sends its whole image after each scan (Replace)
// and the addresses a write changed before it answers the write (Patch), so a client that
// heard "done" reads what it wrote. Reads that touch a failed address are refused; reads of an
// address the copy does not hold go to the worker, as a one-line gateway reads them from the
// controller.
//
//   UnitImage image;
//   image.Replace(spans);
//   switch (image.Read(Table::HoldingRegisters, 100, 10, values)) ...
#ifndef VANTREL_GATEWAY_SITE_UNIT_IMAGE_H
#define VANTREL_GATEWAY_SITE_UNIT_IMAGE_H

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "gateway/site/image_span.h"

namespace vantrel::gateway {

class UnitImage {
 public:
  enum class Answer : std::uint8_t {
    Values,   // every address held and read well: the values are in out
    Failed,   // an address's last read failed: 0x0B
    Forward,  // an address not held: the worker reads it
  };

  // The worker's whole image: replaces what was held. Spans that are NotRead, reach past the
  // address space or overlap one before them are left out. From any thread.
  void Replace(std::vector<ImageSpan> spans);
  // Each span's addresses as it says (NotRead: no longer held), the rest as they were.
  void Patch(const std::vector<ImageSpan> &spans);
  // Nothing held: the worker is not running, so nothing it read is known to be current.
  void Clear();

  // A read of count addresses from address. Any ints are safe (outside the address space:
  // Forward, and the worker refuses it).
  Answer Read(Table table, int address, int count, std::vector<std::uint16_t> &out) const;

 private:
  using Spans = std::vector<ImageSpan>;  // by first address, none overlapping
  static bool Fits(const ImageSpan &span);
  static void Cut(Spans &spans, int first, int end);

  mutable std::mutex mutex_;
  std::array<Spans, kTableCount> tables_;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_UNIT_IMAGE_H
