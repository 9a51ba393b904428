// The configuration editor's three functions with any area, text and integer arguments: an
// address is -1 or not negative unless its text is signed, an accepted address lies in its area
// with its extra, and copies come as many texts as values, never more than asked for, each in its
// area.
#include <algorithm>
#include <cstdint>

#include "fuzz_input.h"
#include "vantrel.h"

namespace {

using vantrel::fuzz::FuzzInput;

const QString kAreas[] = {"P", "M", "K", "L", "F", "T", "C", "D", "TV", "CV", "X", "", "d", "TVX"};

// The last address of an area, in the editor's integer form; -1 for a name outside the ten.
int LastAddress(const QString &area) {
  if (area == "P" || area == "M" || area == "K" || area == "L" || area == "F") return 4095;
  if (area == "T" || area == "C" || area == "TV" || area == "CV") return 255;
  if (area == "D") return 9999;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzInput in(data, size);
  const QString area = in.Bool() ? in.Pick(kAreas) : in.Text(4);
  const QString text = in.Text(24);
  const int last = LastAddress(area);

  // -1 for no number; below that only from a signed text ("-5" is -5).
  const int address = AddrStringToInt(area, text);
  FUZZ_REQUIRE(address >= -1 || text.contains('-'));

  int value = -7;
  const int extra = in.AnyInt32();
  const int language = in.Int(-1, 2);
  const int addressType = in.Int(-1, 2);
  const QString message =
      CheckAddrCorrect(area, text, in.Bool() ? &value : nullptr, extra, language, addressType);
  if (message.isEmpty() && (language == 0 || language == 1)) {
    // Accepted: the address and the extra addresses it occupies lie in a known area.
    FUZZ_REQUIRE(last >= 0);
    FUZZ_REQUIRE(address >= 0 && address <= last);
    FUZZ_REQUIRE(std::int64_t{address} + std::max(extra, 0) <= last);
    FUZZ_REQUIRE(value == -7 || value == address);
  }

  QList<QString> texts{"stale"};
  QVector<int> values{-5};
  const int start = in.AnyInt32();
  // Any count now and then: a large one costs 100,000 texts, and the fuzzer's speed with it.
  const int copies = in.U8() == 0xAB ? in.AnyInt32() : in.Int(-2, 300);
  const int step = in.AnyInt32();
  AddrMutilCopy(area, start, copies, step, texts, values, in.Int(-1, 2));
  FUZZ_REQUIRE(texts.size() == values.size());
  FUZZ_REQUIRE(values.size() <= std::max(0, std::min(copies, 100000)));
  for (int v : values) FUZZ_REQUIRE(last >= 0 && v >= 0 && v <= last);
  return 0;
}
