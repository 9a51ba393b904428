// The simulator's memory from outside: presets (--memory, a JSON object of values by element)
// and the get and set commands typed while it runs. Promises: presets refused say the line;
// presets accepted name only elements, with a word's value an integer from -32768 to 65535 and
// a bit's 0 or 1, and set exactly what they name: every named element reads its value (unless
// two names share storage, as the overlapping bit areas do), and no other bit of the memory
// changes; saved and loaded again, they give the same memory. A command refused says why, and a
// set refused writes nothing; an answer names consecutive elements from the one asked for, with
// the values the memory holds, a set's as many as it was given, each as written (-1 as 65535).
//
// The first byte picks how the rest is taken: 'p' presets, 'c' command lines, "get ARGS" or
// "set ARGS" (another first word is taken as a set); any other byte picks one by its value.
#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_input.h"
#include "protocol/area.h"
#include "sim/model/memory.h"

namespace {

using vantrel::Area;
using vantrel::AreaKind;
using vantrel::Info;
using vantrel::fuzz::FuzzInput;
using vantrel::sim::Element;
using vantrel::sim::ElementName;
using vantrel::sim::Memory;
using vantrel::sim::ParseElement;

// Command lines taken from one input: each set compares the whole memory.
constexpr int kMaxLines = 16;
// Answer elements looked at one by one; the rest only counted.
constexpr int kMaxLooked = 16;

bool Same(const Memory &a, const Memory &b) {
  return std::memcmp(&a, &b, sizeof(Memory)) == 0;
}

// Every byte a value of its own, so that a stray write shows, a 0 as well as a 1.
const Memory &Baseline() {
  static const Memory memory = [] {
    Memory m;
    for (std::uint32_t a = 0; a < 0x10000; ++a) {
      m.SetByte(a, static_cast<std::uint8_t>((a * 37 + 11) ^ (a >> 7)));
    }
    return m;
  }();
  return memory;
}

bool IsWords(Area area) {
  return Info(area).kind == AreaKind::Word;
}

// The bits that hold elements, and those held by more than one (the bit areas overlap in the
// controller's memory, and one address may have more than one text).
class Storage {
 public:
  void Clear() {
    for (const std::uint32_t byte : touched_) held_[byte] = shared_[byte] = 0;
    touched_.clear();
  }
  void Add(const Element &element) {
    ForEach(element, [&](std::uint32_t byte, std::uint8_t mask) {
      if (held_[byte] == 0) touched_.push_back(byte);
      shared_[byte] |= held_[byte] & mask;
      held_[byte] |= mask;
    });
  }
  bool Shared(const Element &element) const {
    bool any = false;
    ForEach(element, [&](std::uint32_t byte, std::uint8_t mask) {
      any = any || (shared_[byte] & mask) != 0;
    });
    return any;
  }
  // Whether after differs from before only in held bits: their old values put back for the
  // comparison, then taken out again.
  bool OnlyHeldChanged(const Memory &before, Memory &after) {
    saved_.clear();
    for (const std::uint32_t byte : touched_) {
      const auto held = held_[byte];
      saved_.push_back(after.Byte(byte));
      after.SetByte(
          byte, static_cast<std::uint8_t>((before.Byte(byte) & held) | (after.Byte(byte) & ~held)));
    }
    const bool same = Same(after, before);
    for (std::size_t i = 0; i < touched_.size(); ++i) after.SetByte(touched_[i], saved_[i]);
    return same;
  }
  // Takes the held bytes of now into was.
  void Update(Memory &was, const Memory &now) const {
    for (const std::uint32_t byte : touched_) was.SetByte(byte, now.Byte(byte));
  }

 private:
  template <typename Visit>
  static void ForEach(const Element &element, Visit &&visit) {
    const auto &info = Info(element.area);
    const auto address = static_cast<std::uint32_t>(element.address);
    if (IsWords(element.area)) {
      visit((info.base + 2 * address) & 0xFFFF, std::uint8_t{0xFF});
      visit((info.base + 2 * address + 1) & 0xFFFF, std::uint8_t{0xFF});
    } else {
      visit((info.base + address / 8) & 0xFFFF, static_cast<std::uint8_t>(1u << (address % 8)));
    }
  }

  std::array<std::uint8_t, 0x10000> held_{};
  std::array<std::uint8_t, 0x10000> shared_{};
  std::vector<std::uint32_t> touched_;
  std::vector<std::uint8_t> saved_;
};

Storage &TheStorage() {
  static Storage storage;
  storage.Clear();
  return storage;
}

void Presets(const QByteArray &json) {
  static Memory memory;
  memory = Baseline();
  if (const std::optional<QString> error = vantrel::sim::LoadPresets(json, memory)) {
    FUZZ_REQUIRE(error->startsWith(QLatin1String("line ")));
    return;
  }
  const QJsonObject object = QJsonDocument::fromJson(json).object();
  struct Named {
    Element element;
    int value;
  };
  std::vector<Named> named;
  Storage &storage = TheStorage();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::optional<Element> element = ParseElement(it.key());
    FUZZ_REQUIRE(element.has_value());
    FUZZ_REQUIRE(it.value().isDouble());
    const double number = it.value().toDouble();
    if (IsWords(element->area)) {
      FUZZ_REQUIRE(number >= -32768 && number <= 65535 && number == static_cast<int>(number));
      named.push_back({*element, static_cast<int>(number) & 0xFFFF});
    } else {
      FUZZ_REQUIRE(number == 0 || number == 1);
      named.push_back({*element, static_cast<int>(number)});
    }
    storage.Add(*element);
  }
  for (const Named &n : named) {
    if (storage.Shared(n.element)) continue;
    FUZZ_REQUIRE(memory.Value(n.element.area, static_cast<std::uint32_t>(n.element.address)) ==
                 n.value);
  }
  FUZZ_REQUIRE(storage.OnlyHeldChanged(Baseline(), memory));

  // Saving walks every element of every area: a share of the inputs only.
  if (qHash(json) % 8 != 0) return;
  static Memory loaded;
  static Memory again;
  loaded = Memory();
  FUZZ_REQUIRE(!vantrel::sim::LoadPresets(json, loaded).has_value());
  const QByteArray saved = vantrel::sim::SavePresets(loaded);
  FUZZ_REQUIRE(saved.endsWith('\n'));
  again = Memory();
  FUZZ_REQUIRE(!vantrel::sim::LoadPresets(saved, again).has_value());
  FUZZ_REQUIRE(Same(loaded, again));
}

// A value as the commands document it: decimal with an optional minus sign, or hex after 0x.
std::optional<long long> DocumentedValue(const QString &text) {
  bool ok = false;
  long long value = 0;
  if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    const QString digits = text.mid(2);
    for (const QChar c : digits) {
      const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                       (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                       (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
      if (!hex) return std::nullopt;
    }
    value = digits.toLongLong(&ok, 16);
  } else {
    const QString digits = text.startsWith(QLatin1Char('-')) ? text.mid(1) : text;
    for (const QChar c : digits) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    value = text.toLongLong(&ok, 10);
  }
  if (!ok) return std::nullopt;
  return value;
}

// An answer "D100=5 D101=6": count consecutive elements from the one asked for, each as the
// memory holds it; given, when not empty, the values written, as the set's text gives them.
void CheckAnswer(const QString &said, const Memory &memory, const QString &asked, int count,
                 const QStringList &given) {
  const QStringList tokens = said.split(QLatin1Char(' '));
  FUZZ_REQUIRE(count >= 1 && tokens.size() == count);
  const std::optional<Element> first = ParseElement(asked);
  FUZZ_REQUIRE(first.has_value());
  FUZZ_REQUIRE(std::int64_t{first->address} + count <= Info(first->area).addresses);
  const bool words = IsWords(first->area);
  for (int i = 0; i < count; ++i) {
    if (i >= kMaxLooked && i != count - 1) continue;
    const int address = first->address + i;
    const QString &token = tokens.at(i);
    FUZZ_REQUIRE(token.section(QLatin1Char('='), 0, 0) == ElementName(first->area, address));
    const int value = memory.Value(first->area, static_cast<std::uint32_t>(address));
    FUZZ_REQUIRE(token.section(QLatin1Char('='), 1) == QString::number(value));
    if (given.isEmpty()) continue;
    const std::optional<long long> written = DocumentedValue(given.at(i).trimmed());
    FUZZ_REQUIRE(written.has_value());
    FUZZ_REQUIRE(words ? *written >= -32768 && *written <= 65535 && (*written & 0xFFFF) == value
                       : *written == value);
  }
}

void Commands(const QByteArray &text) {
  static Memory memory;
  static Memory before;  // the memory before each set: a copy, then kept up with each set taken
  memory = Baseline();
  before = memory;
  const QList<QByteArray> lines = text.split('\n');
  for (int l = 0; l < lines.size() && l < kMaxLines; ++l) {
    const QString line = QString::fromUtf8(lines.at(l)).simplified();
    const QString word = line.section(QLatin1Char(' '), 0, 0);
    const QString arguments = line.mid(word.size());
    QString said;
    if (word == QLatin1String("get")) {
      if (const auto error = vantrel::sim::GetCommand(arguments, memory, said)) {
        FUZZ_REQUIRE(!error->isEmpty());
        continue;
      }
      // "get D100 3": three elements; one without a count.
      const QStringList asked = arguments.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
      bool ok = asked.size() == 1;
      const int count = asked.size() == 2 ? asked.at(1).toInt(&ok) : 1;
      FUZZ_REQUIRE(ok);
      // A count past the area's end is clipped to it.
      const std::optional<Element> first = ParseElement(asked.at(0));
      FUZZ_REQUIRE(first.has_value());
      CheckAnswer(said, memory, asked.at(0),
                  std::min(count, Info(first->area).addresses - first->address), {});
      continue;
    }
    const std::optional<QString> error = vantrel::sim::SetCommand(arguments, memory, said);
    if (error) {
      FUZZ_REQUIRE(!error->isEmpty());
      FUZZ_REQUIRE(Same(memory, before));
      continue;
    }
    // "set D100 5,6" or "set D100=5,6": the name ends at the first '=', or else the first space.
    const QString set = arguments.trimmed();
    const int equals = set.indexOf(QLatin1Char('='));
    const int end = equals >= 0 ? equals : set.indexOf(QLatin1Char(' '));
    const QStringList values = set.mid(end + 1).split(QLatin1Char(','));
    const QString name = set.left(end).trimmed();
    CheckAnswer(said, memory, name, static_cast<int>(values.size()), values);
    // Nothing but the elements written changed.
    const std::optional<Element> first = ParseElement(name);
    Storage &storage = TheStorage();
    for (int i = 0; i < values.size(); ++i) storage.Add({first->area, first->address + i});
    FUZZ_REQUIRE(storage.OnlyHeldChanged(before, memory));
    storage.Update(before, memory);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzInput in(data, size);
  const char modes[] = {'p', 'c'};
  char mode = static_cast<char>(in.U8());
  if (std::memchr(modes, mode, sizeof modes) == nullptr) {
    mode = modes[static_cast<unsigned char>(mode) % sizeof modes];
  }
  if (mode == 'p') {
    Presets(in.Rest());
  } else {
    Commands(in.Rest());
  }
  return 0;
}
