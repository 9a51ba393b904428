// vantrel-poll's own syntax, checked by the driver as the program checks it: VARIABLEs
// ("D100:10", "M12A:16", "D100:4@int32") and writes ("NAME=V[,V...]", from --write and set)
// with the records they are queued as. Promises: a VARIABLE refused is named in its message;
// one accepted is a run inside its area of at least one element, of its type (the @TYPE, else
// the run's; never on a bit or contact area) with a whole number of values, whose first and
// last elements are named as its area's, keeps its label, and read back from its canonical text
// is the same run. A write refused says why; one accepted has a value for each value its text
// names, each written as documented (decimal or 0x hex, a word from -32768 to 65535, a bit 0 or
// 1), on a run inside its area; its records cover the values in order, blocks of at most
// blockSize words, a record a bit, each with its values' bytes, low byte first.
//
// The first byte picks how the rest is taken: 'v' a VARIABLE, 'w' a write; any other byte picks
// one by its value.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/element.h"
#include "fuzz_input.h"
#include "host/variable.h"
#include "host/write_request.h"
#include "protocol/area.h"
#include "vantrel.h"

namespace {

using vantrel::fuzz::FuzzInput;
using vantrel::host::DataType;
using vantrel::host::Variable;

// The driver linked in, its editor checking the addresses.
const vantrel::host::DriverApi &Driver() {
  static const vantrel::host::DriverApi api = [] {
    vantrel::host::DriverApi a;
    a.CheckAddrCorrect = &::CheckAddrCorrect;
    a.AddrStringToInt = &::AddrStringToInt;
    return a;
  }();
  return api;
}

const vantrel::AreaInfo *AreaOf(const QString &name) {
  const std::optional<vantrel::Area> area = vantrel::FindArea(name);
  return area ? &vantrel::Info(*area) : nullptr;
}

// A run of count elements from addr inside the named area.
bool InArea(const QString &area, qint64 addr, qint64 count) {
  const vantrel::AreaInfo *info = AreaOf(area);
  return info != nullptr && addr >= 0 && count >= 1 && addr + count <= info->addresses;
}

bool NamesElement(const QString &text, const QString &area, int addr) {
  const std::optional<vantrel::common::Element> element = vantrel::common::ParseElement(text);
  return element && QLatin1String(vantrel::Info(element->area).name) == area &&
         element->address == addr;
}

bool KindFits(const Variable &v) {
  switch (AreaOf(v.area)->kind) {
    case vantrel::AreaKind::Word:
      return v.kind == vantrel::host::ElementKind::Word;
    case vantrel::AreaKind::Bit:
      return v.kind == vantrel::host::ElementKind::Bit;
    case vantrel::AreaKind::Contact:
      return v.kind == vantrel::host::ElementKind::Contact;
  }
  return false;
}

constexpr DataType kTypes[] = {DataType::Int16, DataType::Uint16, DataType::Hex,    DataType::Bits,
                               DataType::Int32, DataType::Uint32, DataType::Float32};

void OneVariable(FuzzInput &in) {
  vantrel::host::TypeDefaults defaults;
  defaults.type = in.Pick(kTypes);
  defaults.order =
      in.Bool() ? vantrel::host::WordOrder::HighFirst : vantrel::host::WordOrder::LowFirst;
  const QString given = QString::fromUtf8(in.Rest());
  Variable v;
  v.label = QStringLiteral("kept");
  QString error;
  if (!vantrel::host::ParseVariable(Driver(), given, defaults, v, error)) {
    FUZZ_REQUIRE(error.startsWith(given + QLatin1String(": ")));
    return;
  }
  FUZZ_REQUIRE(InArea(v.area, v.addr, v.count) && KindFits(v));
  FUZZ_REQUIRE(v.label == QLatin1String("kept"));
  const int at = given.indexOf(QLatin1Char('@'));
  if (v.IsWord()) {
    const std::optional<DataType> named =
        at >= 0 ? vantrel::host::ParseDataType(given.mid(at + 1)) : defaults.type;
    FUZZ_REQUIRE(named.has_value() && v.type == *named && v.order == defaults.order);
    FUZZ_REQUIRE(v.count % v.WordsPerValue() == 0);
  } else {
    FUZZ_REQUIRE(at < 0);
  }
  FUZZ_REQUIRE(NamesElement(v.ElementText(0), v.area, v.addr));
  FUZZ_REQUIRE(NamesElement(v.ElementText(v.count - 1), v.area, v.addr + v.count - 1));

  QString canonical = v.ElementText() + QLatin1Char(':') + QString::number(v.Values());
  if (v.IsWord())
    canonical += QLatin1Char('@') + QLatin1String(vantrel::host::DataTypeName(v.type));
  Variable again;
  FUZZ_REQUIRE(vantrel::host::ParseVariable(Driver(), canonical, defaults, again, error));
  FUZZ_REQUIRE(again.area == v.area && again.addr == v.addr && again.count == v.count &&
               again.type == v.type && again.kind == v.kind);
}

// A value as the writes document it: decimal with an optional minus sign, or hex after 0x.
std::optional<int> DocumentedValue(const QString &text) {
  const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
  const QString digits = hex ? text.mid(2) : text.startsWith(QLatin1Char('-')) ? text.mid(1) : text;
  if (digits.isEmpty() || digits.size() > 9) return std::nullopt;
  for (const QChar c : digits) {
    const bool decimal = c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    if (!decimal && !(hex && letter)) return std::nullopt;
  }
  bool ok = false;
  const int value = hex ? digits.toInt(&ok, 16) : text.toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

void OneWrite(FuzzInput &in) {
  ComInfo info{};
  info.blockSize = in.Bool() ? in.AnyInt32() : in.Int(1, 40);
  info.defaultStation = in.Int(0, 255);
  info.varTagA = in.AnyInt32();
  info.varTagB = in.AnyInt32();
  const int kind = in.Int(0, 11);
  const int varId = in.AnyInt32();
  const QString text = QString::fromUtf8(in.Rest());

  vantrel::host::WriteRequest write;
  QString error;
  if (!vantrel::host::ParseWrite(Driver(), text, write, error)) {
    FUZZ_REQUIRE(!error.isEmpty());
    return;
  }
  const Variable &target = write.target;
  const int equals = text.indexOf(QLatin1Char('='));
  const QString name = text.left(equals);
  const QStringList items = text.mid(equals + 1).split(QLatin1Char(','));
  FUZZ_REQUIRE(write.text == text);
  FUZZ_REQUIRE(!name.contains(QLatin1Char(':')) && !name.contains(QLatin1Char('@')));
  FUZZ_REQUIRE(write.values.size() == items.size() && target.count == items.size());
  FUZZ_REQUIRE(InArea(target.area, target.addr, target.count) && KindFits(target));
  for (int i = 0; i < items.size(); ++i) {
    const std::optional<int> value = DocumentedValue(items.at(i).trimmed());
    FUZZ_REQUIRE(value.has_value());
    if (target.IsWord()) {
      FUZZ_REQUIRE(*value >= -32768 && *value <= 65535 && (*value & 0xFFFF) == write.values[i]);
    } else {
      FUZZ_REQUIRE((*value == 0 || *value == 1) && *value == write.values[i]);
    }
  }

  const QList<VarInfo> records = vantrel::host::WriteRecords(write, kind, varId, info);
  const int block = target.IsWord() ? std::max(1, info.blockSize) : 1;
  int offset = 0;
  for (const VarInfo &record : records) {
    FUZZ_REQUIRE(record.kind == kind && record.varId == varId && record.op == vantrel::kOpWrite);
    FUZZ_REQUIRE(record.tagA == info.varTagA && record.tagB == info.varTagB);
    FUZZ_REQUIRE(record.station == info.defaultStation && record.area == target.area);
    FUZZ_REQUIRE(record.count >= 1 && record.count <= block);
    FUZZ_REQUIRE(record.addr == target.addr + offset);
    FUZZ_REQUIRE(record.addrText == target.ElementText(offset));
    FUZZ_REQUIRE(record.data.size() == (target.IsWord() ? 2 : 1) * record.count);
    for (int i = 0; i < record.count; ++i) {
      const quint16 value = write.values[offset + i];
      if (target.IsWord()) {
        FUZZ_REQUIRE(static_cast<quint8>(record.data[2 * i]) == (value & 0xFF));
        FUZZ_REQUIRE(static_cast<quint8>(record.data[2 * i + 1]) == value >> 8);
      } else {
        FUZZ_REQUIRE(record.data[i] == static_cast<char>(value));
      }
    }
    offset += record.count;
  }
  FUZZ_REQUIRE(offset == write.values.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzInput in(data, size);
  const char modes[] = {'v', 'w'};
  char mode = static_cast<char>(in.U8());
  if (std::memchr(modes, mode, sizeof modes) == nullptr) {
    mode = modes[static_cast<unsigned char>(mode) % sizeof modes];
  }
  if (mode == 'v') {
    OneVariable(in);
  } else {
    OneWrite(in);
  }
  return 0;
}
