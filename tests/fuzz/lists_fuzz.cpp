// The lists under any variables and records, polled against the controller model: a rebuild of
// the cyclic list from variables with any area, address and count, ready-made cyclic blocks,
// writes with data of any length, one-shot reads, then polling steps each answered well.
// Checked: every list entry point returns its list's size; the rebuild yields blocks exactly
// when some variable is valid, and its blocks come first, in area order and by address, each
// inside its area and within its blockSize, carrying ComInfo's tags and station, and together
// covering every valid variable; a one-shot read of a negative address changes nothing, any
// other holds its last chunk in block units afterwards; every frame is consistent and taken by
// the controller, and every good reply judged good; after a good read the image holds the
// controller's values, after an acknowledged write the image and the controller hold what was
// written; each queued request is reported once, inside the polling pair, abandoned exactly
// when one of its entries could never be sent.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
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
// The driver keeps an image per station number it sees (some 24 KiB each, for as long as it is
// loaded): a small set of stations keeps the memory bounded over millions of inputs.
const int kStations[] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, INT32_MIN, INT32_MAX};

// Pairs (kind, varId) by where they come from, so that a callback names its queue: writes,
// one-shot reads, one-shot reads of no definite size and ready-made cyclic blocks (never
// reported) each have their own varIds, and the rebuilt blocks carry -1.
constexpr int kWriteIds = 0;
constexpr int kOnceIds = 8;
constexpr int kUncertainIds = 16;
constexpr int kBlockIds = 100;
constexpr int kIdsEach = 8;
constexpr int kKinds = 16;  // kinds -2 .. 13

// The ten names mostly, now and then another.
QString AnyArea(FuzzInput &in) {
  const int how = in.U8() % 8;
  if (how < 6) return in.Pick(kTen);
  if (how == 6) return in.Pick(kOthers);
  return in.Text(3);
}

// Characters of requests and replies per input.
constexpr int kLineBudget = 1 << 16;

int SmallOrAny(FuzzInput &in, int min, int max) {
  return in.U8() % 4 == 0 ? in.AnyInt32() : in.Int(min, max);
}

const AreaInfo *InfoOf(const QString &name) {
  const auto area = vantrel::FindArea(name);
  return area ? &vantrel::Info(*area) : nullptr;
}

// A queued host request: whether its entries are waiting, whether one of them can never be
// sent, whether it was reported.
struct Request {
  bool queued = false;
  bool refused = false;
  bool reported = false;
};

struct Events {
  bool inDriver = false;  // inside ComCommunication or DataCom
  bool draining = false;  // leftovers of the previous input
  int tag = 0;
  std::array<Request, kKinds * 2 * kIdsEach> requests{};
} events;

Request *RequestOf(int kind, int varId) {
  if (kind < -2 || kind >= kKinds - 2 || varId < kWriteIds || varId >= kOnceIds + kIdsEach)
    return nullptr;
  return &events.requests[static_cast<std::size_t>((kind + 2) * 2 * kIdsEach + varId)];
}

void OnDriverEvent(int tag, int kind, int varId, int status) {
  FUZZ_REQUIRE(status == vantrel::kStatusDone || status == vantrel::kStatusAbandoned);
  FUZZ_REQUIRE(events.inDriver);
  FUZZ_REQUIRE(tag == events.tag);
  if (events.draining || (varId >= kUncertainIds && varId < kUncertainIds + kIdsEach)) return;
  Request *request = RequestOf(kind, varId);
  FUZZ_REQUIRE(request != nullptr && request->queued && !request->reported);
  // Every reply is good: only an entry that could never be sent abandons a request.
  FUZZ_REQUIRE(status == (request->refused ? vantrel::kStatusAbandoned : vantrel::kStatusDone));
  request->reported = true;
}

ComFrame *Next() {
  return vantrel::fuzz::NextFrame(events.inDriver);
}

int Judge(QByteArray reply) {
  return vantrel::fuzz::JudgeReply(std::move(reply), events.inDriver);
}

// A fresh record, an empty cyclic list (AddListReadVar appends without limit), and whatever
// the last input left queued or outstanding abandoned at its first failure.
void Reset(ComInfo &info) {
  info = ComInfo{};
  SetComInfo(&info);
  RegistCallBackFuncIntf(OnDriverEvent, 0);
  QList<VarConfig> none;
  FUZZ_REQUIRE(ReCreatReadVarList(&none) == 0);
  events.tag = 0;
  events.draining = true;
  vantrel::fuzz::DrainQueues(events.inDriver);
  events.draining = false;
  events.requests = {};
}

// The elements a read block covers in the host's units, clipped to its area: [first, end).
void HostSpan(const VarInfo &block, const AreaInfo &info, std::int64_t &first, std::int64_t &end) {
  first = block.addr;
  end = first + block.count;
  if (info.kind == AreaKind::Contact) {
    first = 8 * (std::int64_t{block.addr} >> 3);
    end = first + 8 * std::int64_t{block.count};
  } else if (info.kind == AreaKind::Bit) {
    first *= 16;
    end *= 16;
  }
  first = std::max<std::int64_t>(first, 0);
  end = std::min<std::int64_t>(end, info.addresses);
}

// After a good reply to a read block: its elements inside the area read as the controller's.
void CheckReadInImage(const VarInfo &block, const vantrel::sim::Memory &memory) {
  const auto area = vantrel::FindArea(block.area);
  FUZZ_REQUIRE(area.has_value());
  const AreaInfo &info = vantrel::Info(*area);
  std::int64_t first = 0;
  std::int64_t end = 0;
  HostSpan(block, info, first, end);
  if (first >= end) return;
  const int n = static_cast<int>(end - first);
  QByteArray values;
  GetRegisterData(block.area, static_cast<int>(first), block.station, values, n);
  const bool words = info.kind == AreaKind::Word;
  FUZZ_REQUIRE(values.size() == (words ? 2 * n : n));
  const auto *bytes = reinterpret_cast<const unsigned char *>(values.constData());
  for (int i = 0; i < n; ++i) {
    const int got = words ? bytes[2 * i] | (bytes[2 * i + 1] << 8) : bytes[i];
    FUZZ_REQUIRE(got == memory.Value(*area, static_cast<std::uint32_t>(first + i)));
  }
}

// After an acknowledged write record: the image and the controller hold its values (a word
// record's words; a bit record's one bit, on when its first data byte is 1).
void CheckWriteInImage(const VarInfo &record, const vantrel::sim::Memory &memory) {
  const auto area = vantrel::FindArea(record.area);
  FUZZ_REQUIRE(area.has_value() && record.addr >= 0);
  const bool words = vantrel::Info(*area).kind == AreaKind::Word;
  FUZZ_REQUIRE(words ? record.data.size() >= 2 * std::int64_t{record.count}
                     : !record.data.isEmpty());
  const int n = words ? record.count : 1;
  QByteArray values;
  GetRegisterData(record.area, record.addr, record.station, values, n);
  FUZZ_REQUIRE(values.size() == (words ? 2 * n : n));
  const auto *data = reinterpret_cast<const unsigned char *>(record.data.constData());
  const auto *got = reinterpret_cast<const unsigned char *>(values.constData());
  for (int i = 0; i < n; ++i) {
    const int want = words ? data[2 * i] | (data[2 * i + 1] << 8) : (data[0] == 1 ? 1 : 0);
    FUZZ_REQUIRE((words ? got[2 * i] | (got[2 * i + 1] << 8) : got[i]) == want);
    FUZZ_REQUIRE(memory.Value(*area, static_cast<std::uint32_t>(record.addr + i)) == want);
  }
}

// Whether a write record can be sent: a known area, an address and count not negative; words
// with the data they need, inside the area, at most 65535 bytes; a bit with data, inside.
bool Sendable(const VarInfo &write) {
  const AreaInfo *info = InfoOf(write.area);
  if (info == nullptr || write.addr < 0 || write.count < 0) return false;
  if (info->kind == AreaKind::Word) {
    const std::int64_t bytes = 2 * std::int64_t{write.count};
    return bytes <= 0xFFFF && write.data.size() >= bytes &&
           std::int64_t{write.addr} + write.count <= info->addresses;
  }
  return !write.data.isEmpty() && write.addr < info->addresses;
}

// A one-shot read in block units: P to F word addr / 16 and (addr % 16 + count) / 16 + 1 words,
// T and C from the contact rounded down to a multiple of 8 and (addr % 8 + count) / 8 + 1
// bytes, clipped to the area, in chunks of B units (8 x B contacts apart for T and C). Names
// outside the ten keep their numbers.
struct OncePlan {
  std::int64_t addr;
  std::int64_t count;
  std::int64_t chunk;
  std::int64_t step;
  std::int64_t chunks() const { return count > 0 ? (count + chunk - 1) / chunk : 0; }
};

OncePlan PlanOf(const VarInfo &read, int blockSize) {
  const std::int64_t b = std::max(blockSize, 1);
  OncePlan plan{read.addr, read.count, b, b};
  const AreaInfo *info = InfoOf(read.area);
  if (info == nullptr) return plan;
  std::int64_t first = plan.addr;
  if (info->kind == AreaKind::Bit) {
    plan.count = (plan.addr % 16 + plan.count) / 16 + 1;
    plan.addr /= 16;
    first = plan.addr;
  } else if (info->kind == AreaKind::Contact) {
    plan.count = (plan.addr % 8 + plan.count) / 8 + 1;
    plan.addr -= plan.addr % 8;
    plan.step = 8 * b;
    first = plan.addr / 8;
  }
  plan.count = std::max<std::int64_t>(0, std::min(plan.count, info->elements - first));
  return plan;
}

// An entry of the one-shot queue, as far as telling duplicates apart goes.
struct OnceEntry {
  int kind;
  int varId;
  int station;
  QString area;
  qint32 addr;
  qint32 count;
  bool operator==(const OnceEntry &) const = default;
};

// The units of an area a rebuilt block or a variable covers: contact bytes for T and C, words
// otherwise.
struct Coverage {
  std::array<std::vector<bool>, vantrel::kAreaCount> units;
  void Clear() {
    for (const AreaInfo &info : vantrel::kAreas)
      units[static_cast<std::size_t>(info.area)].assign(static_cast<std::size_t>(info.elements),
                                                        false);
  }
};

// A rebuilt block: kind 0, varId -1, op 0, ComInfo's tags and station, in
// the order T, C, P, M, K, L, F, D, TV, CV and by address; inside its area; T and C from a
// multiple of 8, at most B bytes and the one more byte an unaligned piece of 8 x B contacts
// takes; D at most 8 x B words (a lone piece); every other area at most B words.
void CheckRebuiltBlock(const VarInfo &block, const ComInfo &info, const VarInfo *previous) {
  FUZZ_REQUIRE(block.kind == 0 && block.varId == -1 && block.op == vantrel::kOpRead);
  FUZZ_REQUIRE(block.tagA == info.varTagA && block.tagB == info.varTagB);
  FUZZ_REQUIRE(block.station == info.defaultStation);
  const auto area = vantrel::FindArea(block.area);
  FUZZ_REQUIRE(area.has_value());
  const AreaInfo &areaInfo = vantrel::Info(*area);
  const std::int64_t b = std::max(info.blockSize, 1);
  FUZZ_REQUIRE(block.addr >= 0 && block.count >= 1);
  switch (areaInfo.kind) {
    case AreaKind::Contact:
      FUZZ_REQUIRE(block.addr % 8 == 0 && block.count <= b + 1);
      FUZZ_REQUIRE(block.addr / 8 + std::int64_t{block.count} <= areaInfo.elements);
      break;
    case AreaKind::Bit:
      FUZZ_REQUIRE(block.count <= b);
      FUZZ_REQUIRE(std::int64_t{block.addr} + block.count <= areaInfo.elements);
      break;
    case AreaKind::Word:
      FUZZ_REQUIRE(block.count <= (*area == vantrel::Area::D ? 8 * b : b));
      FUZZ_REQUIRE(std::int64_t{block.addr} + block.count <= areaInfo.elements);
      break;
  }
  if (previous != nullptr) {
    const auto before = vantrel::FindArea(previous->area);
    FUZZ_REQUIRE(before.has_value() && *before <= *area);
    FUZZ_REQUIRE(*before < *area || previous->addr <= block.addr);
  }
}

void Cover(Coverage &coverage, const VarInfo &block) {
  const auto area = vantrel::FindArea(block.area);
  const bool contacts = vantrel::Info(*area).kind == AreaKind::Contact;
  std::vector<bool> &units = coverage.units[static_cast<std::size_t>(*area)];
  const std::int64_t first = contacts ? block.addr / 8 : block.addr;
  for (std::int64_t u = first; u < first + block.count; ++u)
    units[static_cast<std::size_t>(u)] = true;
}

// A variable the rebuild keeps: a known area, an address inside it, a count of at least 1.
bool Valid(const VarConfig &var) {
  const AreaInfo *info = InfoOf(var.area);
  return info != nullptr && var.addr >= 0 && var.count >= 1 && var.addr < info->addresses;
}

// Every unit of a valid variable, clipped to its area, lies in a rebuilt block (P to F: the
// words of the conversion, one more than the quotient).
void CheckCovered(const Coverage &coverage, const VarConfig &var) {
  const auto area = vantrel::FindArea(var.area);
  const AreaInfo &info = vantrel::Info(*area);
  const std::int64_t addr = var.addr;
  const std::int64_t end = std::min<std::int64_t>(addr + var.count, info.addresses);
  std::int64_t first = addr;
  std::int64_t last = end;  // exclusive
  if (info.kind == AreaKind::Contact) {
    first = addr / 8;
    last = (end - 1) / 8 + 1;
  } else if (info.kind == AreaKind::Bit) {
    first = addr / 16;
    last = first + std::min((addr % 16 + (end - addr)) / 16 + 1, info.elements - first);
  }
  const std::vector<bool> &units = coverage.units[static_cast<std::size_t>(*area)];
  for (std::int64_t u = first; u < last; ++u) FUZZ_REQUIRE(units[static_cast<std::size_t>(u)]);
}

int Kind(FuzzInput &in) {
  return in.Int(-2, kKinds - 3);
}

// Data of any length: mostly a few bytes from the input, now and then a long run of one byte
// (long enough for a whole D area).
QByteArray AnyData(FuzzInput &in) {
  if (in.U8() % 8 != 0) return in.Bytes(64);
  const int length = in.Int(0, 20100);
  return QByteArray(length, static_cast<char>(in.U8()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static ComInfo info;
  static vantrel::sim::Memory memory;
  static vantrel::sim::Controller controller(memory, false);
  static Coverage coverage;
  Reset(info);
  FuzzInput in(data, size);

  info.blockSize = in.U8() % 8 == 0 ? in.AnyInt32() : in.Int(-1, 16);
  info.maxRetries = in.Int(0, 2);
  info.multiStation = in.Bool() ? 0 : in.AnyInt32();
  info.writeMode = in.Int(-1, 3);
  info.defaultStation = in.Pick(kStations);
  info.varTagA = in.AnyInt32();
  info.varTagB = in.AnyInt32();
  info.callbackTag = in.AnyInt32();
  events.tag = info.callbackTag;

  for (int runs = in.Int(0, 3); runs > 0; --runs) {
    const std::uint32_t at = in.U32() & 0xFFFF;
    const QByteArray bytes = in.Bytes(16);
    for (int i = 0; i < bytes.size(); ++i)
      memory.SetByte(at + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(bytes[i]));
  }

  // The rebuild: any addresses and counts, mostly near the areas.
  QList<VarConfig> vars;
  bool anyValid = false;
  for (int n = in.Int(0, 8), i = 0; i < n; ++i) {
    VarConfig var;
    var.area = AnyArea(in);
    var.addr = SmallOrAny(in, -2, 10020);
    var.count = SmallOrAny(in, -1, 300);
    var.addrText = in.Text(6);
    anyValid = anyValid || Valid(var);
    vars.append(var);
  }
  const int blocks = ReCreatReadVarList(&vars);
  FUZZ_REQUIRE(blocks >= 0 && (blocks > 0) == anyValid);

  // Ready-made blocks after them, sendable or not.
  int cyclic = blocks;
  for (int n = in.Int(0, 2); n > 0; --n) {
    VarInfo block;
    block.kind = Kind(in);
    block.varId = kBlockIds + in.Int(0, kIdsEach - 1);
    block.area = AnyArea(in);
    block.addr = SmallOrAny(in, -2, 300);
    block.count = in.U8() % 16 == 0 ? in.AnyInt32() : in.Int(-1, 64);
    block.station = in.Pick(kStations);
    FUZZ_REQUIRE(AddListReadVar(&block) == ++cyclic);
  }

  int writes = 0;
  for (int n = in.Int(0, 4); n > 0; --n) {
    VarInfo write;
    write.op = vantrel::kOpWrite;
    write.kind = Kind(in);
    write.varId = kWriteIds + in.Int(0, kIdsEach - 1);
    write.area = AnyArea(in);
    write.addr = SmallOrAny(in, -2, 10020);
    write.count = in.U8() % 8 == 0 ? in.AnyInt32() : in.Int(-1, 40);
    write.station = in.Pick(kStations);
    write.data = AnyData(in);
    Request *request = RequestOf(write.kind, write.varId);
    request->queued = true;
    request->refused = request->refused || !Sendable(write);
    FUZZ_REQUIRE(AddListWriteVar(&write) == ++writes);
  }

  std::vector<OnceEntry> once;
  bool onceKnown = true;  // whether `once` is the queue
  for (int n = in.Int(0, 3); n > 0; --n) {
    VarInfo read;
    read.kind = Kind(in);
    read.area = AnyArea(in);
    read.addr = SmallOrAny(in, -2, 300);
    read.count = SmallOrAny(in, -1, 300);
    read.station = in.Pick(kStations);
    // A negative count, or none for a name outside the ten, has no definite chunks: such a
    // read gets varIds of its own, whose reports only keep the callback's general promises.
    const bool certain = read.count > 0 || (read.count == 0 && InfoOf(read.area) != nullptr);
    read.varId = (certain ? kOnceIds : kUncertainIds) + in.Int(0, kIdsEach - 1);
    const VarInfo before = read;
    const OncePlan plan = PlanOf(read, info.blockSize);
    // A chunk per blockSize units: long plans cost polling steps, not coverage.
    if (plan.chunks() > 48) continue;
    const int queueSize = AddListOnceReadVar(&read);
    if (before.addr < 0) {
      FUZZ_REQUIRE(queueSize == 0);
      FUZZ_REQUIRE(read.addr == before.addr && read.count == before.count &&
                   read.station == before.station && read.area == before.area);
      continue;
    }
    const int station = info.multiStation != 0 ? before.station : info.defaultStation;
    FUZZ_REQUIRE(read.station == station);
    if (!certain) {
      onceKnown = false;
      continue;
    }
    for (std::int64_t i = 0; i < plan.chunks(); ++i) {
      // The record's numbers, wrapped to 32 bits for a name outside the ten.
      const OnceEntry entry{read.kind,
                            read.varId,
                            station,
                            read.area,
                            static_cast<qint32>(plan.addr + i * plan.step),
                            static_cast<qint32>(std::min(plan.chunk, plan.count - i * plan.chunk))};
      if (std::find(once.begin(), once.end(), entry) == once.end()) once.push_back(entry);
    }
    if (onceKnown) FUZZ_REQUIRE(queueSize == static_cast<int>(once.size()));
    if (plan.chunks() > 0) {
      Request *request = RequestOf(read.kind, read.varId);
      request->queued = true;
      request->refused = request->refused || InfoOf(read.area) == nullptr;
      if (InfoOf(read.area) != nullptr) {
        // The record holds the last chunk.
        const std::int64_t last = plan.chunks() - 1;
        FUZZ_REQUIRE(read.addr == plan.addr + last * plan.step);
        FUZZ_REQUIRE(read.count == plan.count - last * plan.chunk);
      }
    }
  }

  // Polling, every request answered well. The first `blocks` cyclic frames with varId -1 are
  // one turn of the rebuilt list.
  coverage.Clear();
  int turn = 0;
  VarInfo previous;
  int idle = 0;
  // The characters on the line are bounded too: a D block of a large blockSize is 40,000.
  int line = kLineBudget;
  for (int steps = in.Int(0, 48); steps > 0 && line > 0; --steps) {
    ComFrame *frame = Next();
    if (frame == nullptr) {
      if (++idle == 2) break;
      continue;
    }
    idle = 0;
    line -= frame->requestLen + std::max(frame->replyLen, 0);
    const VarInfo var = frame->var;
    const vantrel::sim::Handled handled = controller.Handle(frame->request);
    FUZZ_REQUIRE(!handled.malformed && !handled.reply.isEmpty());
    FUZZ_REQUIRE(Judge(handled.reply) == vantrel::kResultGood);
    if (var.op == vantrel::kOpWrite) {
      CheckWriteInImage(var, memory);
      continue;
    }
    CheckReadInImage(var, memory);
    if (var.varId == -1 && turn < blocks) {
      CheckRebuiltBlock(var, info, turn > 0 ? &previous : nullptr);
      Cover(coverage, var);
      previous = var;
      ++turn;
    }
  }
  if (blocks > 0 && turn == blocks) {
    for (const VarConfig &var : vars)
      if (Valid(var)) CheckCovered(coverage, var);
  }
  // And again now: what an input leaves behind in the driver's lists is an allocation the
  // fuzzer's leak check would scan the whole heap for.
  Reset(info);
  return 0;
}
