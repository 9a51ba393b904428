// The register image under any host calls: GetRegisterData and SetRegisterData with any area,
// address, count and station, value arrays shorter and longer than the count, multiStation on
// and off, every writeMode, calls without ComInfo, and now and then a few polling steps that
// send queued writes to the controller model. A shadow of the image says what each element
// holds. Checked: GetRegisterData returns 1, leaves the values alone for a name outside the
// ten (and without ComInfo), and otherwise yields exactly count values (a byte per bit, two
// per word), 0 outside the area and the shadow's inside; SetRegisterData returns 1 writing the
// image only, and with writeMode 2 the write queue's size after its records, or 0 with nothing
// to offer (0 as well without ComInfo); its records go out in order, one per bit or per
// blockSize words, zero where the values ran out, only inside the area; the image shows a
// queued write once it is sent, not before; the burst is reported done once, when its last
// record is acknowledged.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "driver_steps.h"
#include "fuzz_input.h"
#include "protocol/area.h"
#include "sim/model/controller.h"
#include "sim/model/memory.h"
#include "vantrel.h"

namespace {

using vantrel::AreaInfo;
using vantrel::AreaKind;
using vantrel::fuzz::FuzzInput;

const QString kTen[] = {"T", "C", "P", "M", "K", "L", "F", "D", "TV", "CV"};
const QString kOthers[] = {"X", "", "d", "TVX", "t", " D"};
// With multiStation set the driver keeps an image per station number it sees, about 24 KiB
// each for as long as it is loaded, by design: stations from this small set keep the memory
// bounded across millions of inputs.
const int kStations[] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, INT32_MIN, INT32_MAX};
constexpr int kBanks = 1 + static_cast<int>(std::size(kStations));  // the fixed image first
const int kWriteModes[] = {0, 1, 2, 2, 2, -1, 3, INT32_MIN, INT32_MAX};
const int kMultiStation[] = {0, 0, 1, -1, 2, INT32_MIN};

QString AnyArea(FuzzInput &in) {
  const int how = in.U8() % 8;
  if (how < 6) return in.Pick(kTen);
  if (how == 6) return in.Pick(kOthers);
  return in.Text(3);
}

// Counts of any sign, but at most 2^14 (past the end of the largest area): a count near 2^31
// costs a gigabyte of values for every call, and the fuzzer's speed with it.
int AnyCount(FuzzInput &in) {
  if (in.U8() % 8 != 0) return in.Int(-2, 300);
  const int count = in.AnyInt32();
  return count > (1 << 14) ? count % (1 << 14) : count;
}

// What every element of every image holds: the driver's image starts zeroed, and it changes
// only through the calls this target makes, for the whole process.
class Shadow {
 public:
  Shadow() {
    for (auto &bank : banks_)
      for (const AreaInfo &info : vantrel::kAreas)
        bank[static_cast<std::size_t>(info.area)].assign(static_cast<std::size_t>(info.addresses),
                                                         0);
  }

  // The image a call with this station works on.
  static int BankOf(bool multiStation, int station) {
    if (!multiStation) return 0;
    const auto *found = std::find(std::begin(kStations), std::end(kStations), station);
    FUZZ_REQUIRE(found != std::end(kStations));
    return 1 + static_cast<int>(found - std::begin(kStations));
  }

  int &At(int bank, vantrel::Area area, std::int64_t element) {
    return banks_[static_cast<std::size_t>(bank)][static_cast<std::size_t>(area)]
                 [static_cast<std::size_t>(element)];
  }

 private:
  std::array<std::array<std::vector<int>, vantrel::kAreaCount>, kBanks> banks_;
};

// A write record as the split of SetRegisterData makes it.
struct Expected {
  QString area;
  int addr;
  int count;
  int station;
  QByteArray data;
  int tagA;
  int tagB;
};

struct State {
  ComInfo info{};
  vantrel::sim::Memory memory;
  vantrel::sim::Controller controller{memory, false};
  Shadow shadow;
  std::deque<Expected> sent;  // records queued, in order, not yet acknowledged
  bool inDriver = false;
  int reports = 0;
};

State &TheState() {
  static State *state = new State;  // lives as long as the driver object
  return *state;
}

void OnDriverEvent(int tag, int kind, int varId, int status) {
  State &s = TheState();
  FUZZ_REQUIRE(s.inDriver);
  FUZZ_REQUIRE(tag == s.info.callbackTag);
  // Only SetRegisterData queues here: its records carry kind 0 and varId 0, and every reply is
  // good.
  FUZZ_REQUIRE(kind == 0 && varId == 0 && status == vantrel::kStatusDone);
  ++s.reports;
}

int Width(const AreaInfo &info) {
  return info.kind == AreaKind::Word ? 2 : 1;
}

int ValueAt(const QByteArray &values, int width, std::int64_t i) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(values.constData());
  if (width == 1) return bytes[i] == 1 ? 1 : 0;
  return bytes[2 * i] | (bytes[2 * i + 1] << 8);
}

// Reads count values the way a host does and compares them with the shadow.
void CheckGet(const QString &area, int address, int station, int count) {
  State &s = TheState();
  QByteArray values("stale");
  FUZZ_REQUIRE(GetRegisterData(area, address, station, values, count) == 1);
  const auto found = vantrel::FindArea(area);
  if (!found) {
    FUZZ_REQUIRE(values == "stale");
    return;
  }
  const AreaInfo &info = vantrel::Info(*found);
  const int width = Width(info);
  const std::int64_t n = std::max(count, 0);
  FUZZ_REQUIRE(values.size() == n * width);
  const int bank = Shadow::BankOf(s.info.multiStation != 0, station);
  const auto *bytes = reinterpret_cast<const unsigned char *>(values.constData());
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t element = std::int64_t{address} + i;
    const bool inside = element >= 0 && element < info.addresses;
    const int want = inside ? s.shadow.At(bank, *found, element) : 0;
    const int got = width == 1 ? bytes[i] : bytes[2 * i] | (bytes[2 * i + 1] << 8);
    FUZZ_REQUIRE(got == want);
  }
}

// Elements whose value the host cannot count on (an image-only write whose array ran out) are
// taken from the image as they are now.
void Learn(vantrel::Area area, int bank, int station, std::int64_t first, std::int64_t end) {
  State &s = TheState();
  if (first >= end) return;
  const AreaInfo &info = vantrel::Info(area);
  QByteArray values;
  GetRegisterData(QString::fromLatin1(info.name), static_cast<int>(first), station, values,
                  static_cast<int>(end - first));
  FUZZ_REQUIRE(values.size() == (end - first) * Width(info));
  for (std::int64_t i = 0; i < end - first; ++i)
    s.shadow.At(bank, area, first + i) = ValueAt(values, Width(info), i);
}

void Set(const QString &area, int address, int station, const QByteArray &values, int count) {
  State &s = TheState();
  ComInfo &info = s.info;
  const auto found = vantrel::FindArea(area);
  const bool multiStation = info.multiStation != 0;
  if (info.writeMode != vantrel::kWriteModeSend) {
    FUZZ_REQUIRE(SetRegisterData(area, address, station, values, count) == 1);
    if (!found) return;
    const AreaInfo &areaInfo = vantrel::Info(*found);
    const int width = Width(areaInfo);
    const int bank = Shadow::BankOf(multiStation, station);
    const std::int64_t first = std::max<std::int64_t>(address, 0);
    const std::int64_t end =
        std::min<std::int64_t>(std::int64_t{address} + count, areaInfo.addresses);
    const std::int64_t given = values.size() / width;  // elements the array holds
    const std::int64_t known = std::min(end, std::int64_t{address} + given);
    for (std::int64_t e = first; e < known; ++e)
      s.shadow.At(bank, *found, e) = ValueAt(values, width, e - address);
    Learn(*found, bank, station, std::max(first, known), end);
    return;
  }

  // Sent: a record per bit, or per blockSize words, of the part inside the area.
  std::vector<Expected> records;
  if (found) {
    const AreaInfo &areaInfo = vantrel::Info(*found);
    const int width = Width(areaInfo);
    const std::int64_t first = std::max<std::int64_t>(address, 0);
    const std::int64_t end =
        std::min<std::int64_t>(std::int64_t{address} + count, areaInfo.addresses);
    const std::int64_t per = width == 2 ? std::max(info.blockSize, 1) : 1;
    // Each record costs a polling step: a long burst says nothing more than a short one.
    if (first < end && (end - first + per - 1) / per + s.sent.size() > 64) return;
    for (std::int64_t start = first; start < end; start += per) {
      const std::int64_t n = std::min(per, end - start);
      QByteArray data(static_cast<int>(n * width), '\0');
      for (std::int64_t k = 0; k < n * width; ++k) {
        const std::int64_t from = (start - address) * width + k;
        if (from < values.size()) data[static_cast<int>(k)] = values[static_cast<int>(from)];
      }
      records.push_back({area, static_cast<int>(start), static_cast<int>(n),
                         multiStation ? station : info.defaultStation, data, info.varTagA,
                         info.varTagB});
    }
  }
  const int size = SetRegisterData(area, address, station, values, count);
  if (records.empty()) {
    FUZZ_REQUIRE(size == 0);
    return;
  }
  s.sent.insert(s.sent.end(), records.begin(), records.end());
  FUZZ_REQUIRE(size == static_cast<int>(s.sent.size()));
}

// Polling steps, the controller acknowledging every record; false when nothing is queued.
// The line never fails here, so each record reaches the image as it is sent.
bool Poll(int steps) {
  State &s = TheState();
  int idle = 0;
  for (; steps > 0; --steps) {
    ComFrame *frame = vantrel::fuzz::NextFrame(s.inDriver);
    if (frame == nullptr) {
      FUZZ_REQUIRE(s.info.scanComplete == 1);
      if (++idle == 2) {
        FUZZ_REQUIRE(s.sent.empty());
        return false;
      }
      continue;
    }
    idle = 0;
    FUZZ_REQUIRE(!s.sent.empty());
    const Expected &want = s.sent.front();
    const VarInfo &var = frame->var;
    FUZZ_REQUIRE(var.op == vantrel::kOpWrite && var.kind == 0 && var.varId == 0);
    FUZZ_REQUIRE(var.area == want.area && var.addr == want.addr && var.count == want.count);
    FUZZ_REQUIRE(var.station == want.station && var.data == want.data);
    FUZZ_REQUIRE(var.tagA == want.tagA && var.tagB == want.tagB);

    const auto found = vantrel::FindArea(var.area);
    const AreaInfo &info = vantrel::Info(*found);
    const int bank = Shadow::BankOf(s.info.multiStation != 0, var.station);
    for (std::int64_t i = 0; i < (info.kind == AreaKind::Word ? var.count : 1); ++i)
      s.shadow.At(bank, *found, var.addr + i) = ValueAt(var.data, Width(info), i);

    const vantrel::sim::Handled handled = s.controller.Handle(frame->request);
    FUZZ_REQUIRE(!handled.malformed);
    s.reports = 0;
    const int result = vantrel::fuzz::JudgeReply(handled.reply, s.inDriver);
    FUZZ_REQUIRE(result == vantrel::kResultGood);
    s.sent.pop_front();
    // The burst's one report comes with its last record.
    FUZZ_REQUIRE(s.reports == (s.sent.empty() ? 1 : 0));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  State &s = TheState();
  FuzzInput in(data, size);
  ComInfo &info = s.info;
  info.blockSize = in.U8() % 8 == 0 ? in.AnyInt32() : in.Int(-1, 40);
  info.defaultStation = in.Pick(kStations);
  info.varTagA = in.AnyInt32();
  info.varTagB = in.AnyInt32();
  info.callbackTag = in.AnyInt32();
  info.multiStation = in.Pick(kMultiStation);
  SetComInfo(&info);
  RegistCallBackFuncIntf(OnDriverEvent, 0);
  // What the last input queued goes out first, so that each input starts with an empty queue.
  while (Poll(64)) {
  }

  for (int calls = in.Int(1, 12); calls > 0 && !in.empty(); --calls) {
    const int what = in.U8() % 8;
    info.writeMode = in.Pick(kWriteModes);
    info.multiStation = in.Pick(kMultiStation);
    const QString area = AnyArea(in);
    const int address = in.U8() % 4 == 0 ? in.AnyInt32() : in.Int(-20, 10020);
    const int station = in.Pick(kStations);
    const int count = AnyCount(in);
    switch (what) {
      case 0:
      case 1:
      case 2: {
        QByteArray values = in.Bytes(64);
        if (in.U8() % 8 == 0) values = QByteArray(in.Int(0, 20100), static_cast<char>(in.U8()));
        Set(area, address, station, values, count);
        break;
      }
      case 3:
      case 4:
      case 5:
        CheckGet(area, address, station, count);
        break;
      case 6:
        Poll(in.Int(1, 8));
        break;
      default: {
        // Without ComInfo nothing happens.
        SetComInfo(nullptr);
        QByteArray values("stale");
        FUZZ_REQUIRE(GetRegisterData(area, address, station, values, count) == 1);
        FUZZ_REQUIRE(values == "stale");
        FUZZ_REQUIRE(SetRegisterData(area, address, station, in.Bytes(8), count) == 0);
        FUZZ_REQUIRE(ComCommunication() == nullptr);
        FUZZ_REQUIRE(DataCom(&values) == vantrel::kResultNoRequest);
        SetComInfo(&info);
        break;
      }
    }
  }
  // Empty again: records left queued are allocations the fuzzer's leak check would scan the
  // whole heap for.
  while (Poll(64)) {
  }
  return 0;
}
