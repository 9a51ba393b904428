/*
 * Turns a JSON map into ranges that tie Modbus addresses to controller elements, and works out
 * from them which elements a request touches. ParseMap reads the text twice, with Qt for the
 * values and with ScanJson for the lines its messages quote, then hands each table to ParseRanges
 * and the poll list to ParsePoll. The ranges come out sorted by start and without overlaps, and
 * Resolve depends on both. Errors come back as text, and the caller's map is replaced only when
 * the whole text has passed. DefaultMap gives a fixed layout that needs no file.
 */
#include "gateway/modbus/modbus_map.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

#include "common/element.h"
#include "common/json_layout.h"
#include "common/options.h"
#include "common/text_file.h"
#include "editor/address_check.h"

namespace vantrel::gateway {

namespace {

// Far more than any map needs: 65536 addresses in four tables.

constexpr std::array<Table, kTableCount> kTables = {Table::Coils, Table::DiscreteInputs,
                                                    Table::HoldingRegisters, Table::InputRegisters};

// The order the map's table lists them in: the registers first, as most clients use them.
constexpr std::array<Table, kTableCount> kShownOrder = {
    Table::HoldingRegisters, Table::InputRegisters, Table::Coils, Table::DiscreteInputs};

// InputRegisters leaves the switch to share the last return, so the function has a result on every
// path.
const char *TableTitle(Table table) {
  switch (table) {
    case Table::Coils:
      return "coils";
    case Table::DiscreteInputs:
      return "discrete inputs";
    case Table::HoldingRegisters:
      return "holding registers";
    case Table::InputRegisters:
      break;
  }
  return "input registers";
}

// Maps each area whole, from its element 0. Nothing here sorts or checks the lists, so they must
// be written in ascending order of start, and an area must end before the next one starts: D has
// room for 10000 addresses, TV for 1000. Addresses left between two areas belong to no range, and
// Resolve refuses them.
ModbusMap MakeDefaultMap() {
  ModbusMap map;
  const auto whole = [](int start, Area area) {
    return Range{start, area, 0, Info(area).addresses};
  };
  map.tables[static_cast<int>(Table::HoldingRegisters)] = {
      whole(0, Area::D), whole(10000, Area::TV), whole(11000, Area::CV)};
  // This is a copy, so the holding registers must be filled in first. MapTable uses the flag below
  // to print one line in place of the repeated ranges.
  map.tables[static_cast<int>(Table::InputRegisters)] =
      map.tables[static_cast<int>(Table::HoldingRegisters)];
  map.inputsMirrorHolding = true;
  map.tables[static_cast<int>(Table::Coils)] = {whole(0, Area::P), whole(10000, Area::M),
                                                whole(20000, Area::K), whole(30000, Area::L),
                                                whole(40000, Area::F)};
  map.tables[static_cast<int>(Table::DiscreteInputs)] = {whole(0, Area::T), whole(1000, Area::C)};
  return map;
}

// Where things are in the file: a scan of its text (common::ScanJson).
using common::LineAt;
using Member = common::JsonMember;
using Node = common::JsonNode;

// ---------------------------------------------------------------------------------------------
// Elements

// The areas there are, by kind, for a name that is none of them.
QString AreaList() {
  return QStringLiteral("(the areas: words D, TV, CV; bits P, M, K, L, F; contacts T, C)");
}

// An element's text, "M12A", as the editor checks it: the area (the longest name that starts
// the text, or else its leading letters) and the address; the editor's message when it is none.
std::optional<common::Element> ParseElementText(const QString &text, QString &why) {
  QString area;
  QString address;
  if (const std::optional<common::AreaAtStart> start = common::FindAreaAtStart(text)) {
    area = text.left(start->length);
    address = text.mid(start->length);
  } else {
    // No area name starts the text. Its leading ASCII letters are taken as the area, so "XY12"
    // splits into "XY" and "12" and the message can speak of the area. isLetter also accepts
    // letters beyond ASCII, hence the bound on the code unit.
    int letters = 0;
    while (letters < text.size() && text.at(letters).isLetter() &&
           text.at(letters).unicode() < 0x80) {
      ++letters;
    }
    area = text.left(letters);
    address = text.mid(letters);
  }
  const std::optional<Area> found = FindArea(area);
  // Bits and contacts are checked with type 0; words, and names that are no area, with type 1.
  const int addressType = found && Info(*found).kind != AreaKind::Word ? 0 : 1;
  int value = -1;
  const QString message = CheckAddrCorrect(area, address, &value, 0, 1, addressType);
  // An empty message alone does not count as success: the area must be known, and value must have
  // moved from the -1 it starts with.
  if (!message.isEmpty() || !found || value < 0) {
    why = QStringLiteral("%1: %2").arg(
        text, message.isEmpty() ? QStringLiteral("not an element") : message);
    if (!found) why += QLatin1Char(' ') + AreaList();
    return std::nullopt;
  }
  return common::Element{*found, value};
}

// A whole number from low to high; nothing for anything else (a text, 1.5, 1e99).
std::optional<int> WholeNumber(const QJsonValue &value, int low, int high) {
  // JSON numbers arrive as doubles. The range is tested before the cast, since converting a double
  // that int cannot hold is undefined. 5.0 passes as 5; 1.5 differs from its floor, 1, and is
  // refused.
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (!std::isfinite(number) || number != std::floor(number) || number < low || number > high) {
    return std::nullopt;
  }
  return static_cast<int>(number);
}

// Runs of elements, by their first element, none overlapping: what has been accepted so far.
// The lookups keep a file of many entries from taking the square of its length.
template <typename Owner>
class Runs {
 public:
  // The accepted run that shares an element with [first, first + count), if any.
  const std::pair<const int, std::pair<int, Owner>> *Overlap(int first, int count) const {
    // Accepted runs never overlap each other, so only the two neighbours of first can matter: the
    // next run if it starts before the new one ends, and the previous run if it ends after first.
    // With 10 to 19 accepted, a run at 15 finds 10 + 10 > 15 and overlaps; one at 20 does not. The
    // sums are 64-bit because count may be as large as INT_MAX.
    auto after = runs_.upper_bound(first);
    if (after != runs_.end() && qint64{after->first} < qint64{first} + count) return &*after;
    if (after != runs_.begin()) {
      const auto before = std::prev(after);
      if (qint64{before->first} + before->second.first > first) return &*before;
    }
    return nullptr;
  }
  // emplace keeps an existing run that has the same first, so Overlap must be asked before a run
  // is added.
  void Add(int first, int count, Owner owner) { runs_.emplace(first, std::pair{count, owner}); }

 private:
  std::map<int, std::pair<int, Owner>> runs_;  // first -> (count, owner)
};

// Both ends are included: first 100 and count 10 give "100 to 109".
QString Span(int first, int count) {
  return count == 1 ? QString::number(first)
                    : QStringLiteral("%1 to %2").arg(first).arg(qint64{first} + count - 1);
}

// ---------------------------------------------------------------------------------------------
// The file

enum TopKey { kCoils, kDiscreteInputs, kHoldingRegisters, kInputRegisters, kPoll, kTopKeys };
// The order is that of TopKey, whose first four values also index kTables. A key that moves in one
// must move in all three, and the list below repeats the names for messages.
constexpr std::array<const char *, kTopKeys> kTopKeyNames = {
    "coils", "discrete_inputs", "holding_registers", "input_registers", "poll"};
constexpr char kTopKeyList[] = "coils, discrete_inputs, holding_registers, input_registers, poll";

enum RangeKey { kStart, kArea, kFirst, kCount, kRangeKeys };
// Indexed by RangeKey, so the two must keep the same order.
constexpr std::array<const char *, kRangeKeys> kRangeKeyNames = {"start", "area", "first", "count"};
constexpr char kRangeKeyList[] = "start, area, first, count";

template <std::size_t N>
int KeyOf(const QString &key, const std::array<const char *, N> &names) {
  // The comparison is case-sensitive: "Start" gives -1.
  for (std::size_t k = 0; k < N; ++k) {
    if (key == QLatin1String(names[k])) return static_cast<int>(k);
  }
  return -1;
}

// Checks an object's keys against the names; the line of each key given, -1 for one not given.
// False with the message, after prefix, in error.
template <std::size_t N>
bool CheckKeys(const Node &node, const std::array<const char *, N> &names, const char *list,
               const std::function<QString(int line)> &prefix, std::array<int, N> &lines,
               QString &error) {
  // The scanned node is checked and not the QJsonObject, because that holds one value for a key
  // and cannot show a repeat. The lines filled in here also tell the callers which keys are
  // present.
  lines.fill(-1);
  for (const Member &member : node.members) {
    if (!member.key) {
      error = prefix(member.line) +
              QStringLiteral("a key holds a control character or a byte-order mark");
      return false;
    }
    const int k = KeyOf(*member.key, names);
    if (k < 0) {
      error =
          prefix(member.line) +
          QStringLiteral("unknown key \"%1\" (the keys: %2)").arg(*member.key, QLatin1String(list));
      return false;
    }
    if (lines[k] >= 0) {
      error = prefix(member.line) + QStringLiteral("the key \"%1\" comes twice").arg(*member.key);
      return false;
    }
    lines[k] = member.line;
  }
  return true;
}

const char *KindWords(AreaKind kind) {
  return kind == AreaKind::Word ? "words" : kind == AreaKind::Bit ? "bits" : "contacts";
}

// One table's entries; false with the message in error.
bool ParseRanges(Table table, const QJsonArray &array, const Node &node, std::vector<Range> &out,
                 QString &error) {
  const char *tableKey = TableKey(table);
  Runs<int> taken;  // Modbus addresses -> the entry that maps them
  out.clear();
  for (qsizetype i = 0; i < array.size(); ++i) {
    const std::size_t index = static_cast<std::size_t>(i);
    // The node comes from a separate scan of the same text, so entries are matched by index. If
    // the scan has none at this index, the table's own line is quoted and the entry is refused
    // below.
    const Node *entry = index < node.items.size() ? &node.items[index] : nullptr;
    const int entryLine = entry ? entry->line : node.line;
    const auto prefix = [&](int line) {
      return QStringLiteral("entry %1 of %2, line %3: ")
          .arg(i + 1)
          .arg(QLatin1String(tableKey))
          .arg(line);
    };
    // Returns false, so that a check can report and leave in one statement.
    const auto fail = [&](int line, const QString &why) {
      error = prefix(line) + why;
      return false;
    };
    if (!array.at(i).isObject() || !entry) {
      return fail(entryLine, QStringLiteral("not an object: a range is {\"start\": 0, \"area\": "
                                            "\"D\", \"first\": 0, \"count\": 1}"));
    }
    // The keys are checked before any value is read; from here on a line of -1 means that the key
    // is absent.
    std::array<int, kRangeKeys> lines{};
    if (!CheckKeys(*entry, kRangeKeyNames, kRangeKeyList, prefix, lines, error)) return false;
    const auto lineOf = [&](int k) { return lines[k] >= 0 ? lines[k] : entryLine; };
    const QJsonObject object = array.at(i).toObject();
    // Only these two are required outright. The area may come from the text of "first", and
    // "first" may be absent when "area" is given.
    for (const int k : {kStart, kCount}) {
      if (lines[k] < 0) {
        return fail(
            entryLine,
            QStringLiteral("the key \"%1\" is missing").arg(QLatin1String(kRangeKeyNames[k])));
      }
    }

    Range range;
    const std::optional<int> start =
        WholeNumber(object.value(QStringLiteral("start")), 0, kAddressSpace - 1);
    if (!start) {
      return fail(lineOf(kStart),
                  QStringLiteral("start: a Modbus address from 0 to 65535 is needed"));
    }
    range.start = *start;

    // The area, from "area" or from the text of "first".
    std::optional<Area> area;
    if (lines[kArea] >= 0) {
      const QJsonValue value = object.value(QStringLiteral("area"));
      if (!value.isString()) return fail(lineOf(kArea), QStringLiteral("area: not a string"));
      area = FindArea(value.toString());
      if (!area) {
        return fail(lineOf(kArea),
                    QStringLiteral("area: %1 is no area %2").arg(value.toString(), AreaList()));
      }
    }
    const QJsonValue first = object.value(QStringLiteral("first"));
    // A text gives the area and the number together, so "D100" needs no "area" key. When both are
    // given they must agree: "D100" with the area M is refused.
    if (first.isString()) {
      QString why;
      const std::optional<common::Element> element = ParseElementText(first.toString(), why);
      if (!element) return fail(lineOf(kFirst), QStringLiteral("first: ") + why);
      if (area && *area != element->area) {
        return fail(lineOf(kFirst),
                    QStringLiteral("first: %1 is an element of %2, not of %3")
                        .arg(first.toString(), QLatin1String(Info(element->area).name),
                             QLatin1String(Info(*area).name)));
      }
      area = element->area;
      range.first = element->address;
    } else if (!area) {
      return fail(entryLine, QStringLiteral("the key \"area\" is missing (or an element's text "
                                            "as \"first\", as \"D100\")"));
    } else if (!first.isUndefined()) {
      // Here the area is known and "first" is present but not a text. An absent "first" skips this
      // branch and leaves range.first at its default, while a null is refused like any other value
      // that is not a whole number.
      const AreaInfo &info = Info(*area);
      const std::optional<int> number = WholeNumber(first, 0, info.addresses - 1);
      if (!number) {
        return fail(lineOf(kFirst),
                    QStringLiteral("first: an element of %1 is needed: a number from 0 to %2 (%3 "
                                   "to %4), or its text")
                        .arg(QLatin1String(info.name))
                        .arg(info.addresses - 1)
                        .arg(common::ElementName(*area, 0),
                             common::ElementName(*area, info.addresses - 1)));
      }
      range.first = *number;
    }
    range.area = *area;

    const AreaInfo &info = Info(range.area);
    // True when the kinds do not match: D in coils gives true != false, M in coils false != false.
    // Contacts count with the bits here.
    if ((info.kind == AreaKind::Word) != !IsBitTable(table)) {
      const QString holds = IsBitTable(table)
                                ? QStringLiteral("bits and contacts (P, M, K, L, F, T, C)")
                                : QStringLiteral("words (D, TV, CV)");
      // The message points at the key the area was taken from.
      return fail(lineOf(lines[kArea] >= 0 ? kArea : kFirst),
                  QStringLiteral("%1 holds %2, and %3 hold %4")
                      .arg(QLatin1String(info.name), QLatin1String(KindWords(info.kind)),
                           QLatin1String(tableKey), holds));
    }

    // Any positive count passes here, so that one too large gets the message of the limit it
    // breaks, the area's end or the address space's.
    const std::optional<int> count = WholeNumber(object.value(QStringLiteral("count")), 1, INT_MAX);
    if (!count)
      return fail(lineOf(kCount), QStringLiteral("count: the count must be a positive number"));
    range.count = *count;
    // Added in 64 bits: with a count near INT_MAX the int sum would overflow.
    if (qint64{range.first} + range.count > info.addresses) {
      return fail(lineOf(kCount), QStringLiteral("count: ") +
                                      common::PastTheEnd(range.area, range.first, range.count));
    }
    // The end of the Modbus side is checked apart from the area's end, as either can be reached
    // first. A start of 65530 with a count of 10 leaves fit at 65536 - 65530 = 6.
    if (qint64{range.start} + range.count > kAddressSpace) {
      const int fit = kAddressSpace - range.start;
      return fail(lineOf(kCount),
                  QStringLiteral("count: the range runs past Modbus address 65535: from %1, %2 %3, "
                                 "not %4")
                      .arg(range.start)
                      .arg(fit)
                      .arg(QLatin1String(fit == 1 ? "address fits" : "addresses fit"))
                      .arg(range.count));
    }
    // Only Modbus addresses must be distinct; two ranges may map the same elements at different
    // addresses.
    if (const auto *other = taken.Overlap(range.start, range.count)) {
      return fail(
          entryLine,
          QStringLiteral("Modbus %1 entry %2 (%3)")
              .arg(range.count == 1
                       ? QStringLiteral("address %1 overlaps").arg(range.start)
                       : QStringLiteral("addresses %1 overlap").arg(Span(range.start, range.count)))
              .arg(other->second.second)
              .arg(Span(other->first, other->second.first)));
    }
    // The owner is the entry's number counted from 1 in file order, which is how the messages name
    // entries.
    taken.Add(range.start, range.count, static_cast<int>(i + 1));
    out.push_back(range);
  }
  // Resolve searches by start and steps from one range to the next, so it needs this order.
  // Sorting waits until the loop is done and leaves the numbering of the entries alone.
  std::sort(out.begin(), out.end(),
            [](const Range &a, const Range &b) { return a.start < b.start; });
  return true;
}

// The poll list's entries; false with the message in error.
bool ParsePoll(const QJsonArray &array, const Node &node, std::vector<PollItem> &out,
               QString &error) {
  // The types of all entries are checked before any text is parsed, so a number in entry 3 is
  // reported ahead of a bad text in entry 1.
  QStringList texts;
  for (qsizetype i = 0; i < array.size(); ++i) {
    if (!array.at(i).isString()) {
      const std::size_t index = static_cast<std::size_t>(i);
      const int line = index < node.items.size() ? node.items[index].line : node.line;
      error = QStringLiteral("entry %1 of poll, line %2: ").arg(i + 1).arg(line) +
              QStringLiteral("not a string: an element and a count, as \"D100:10\"");
      return false;
    }
    texts.append(array.at(i).toString());
  }
  // ParsePollList sets this before it parses each entry, so after a false it is the index of the
  // entry at fault. An empty list returns true and leaves it at -1.
  int failed = -1;
  if (ParsePollList(texts, out, error, &failed)) return true;
  const std::size_t index = static_cast<std::size_t>(failed);
  const int line = index < node.items.size() ? node.items[index].line : node.line;
  error = QStringLiteral("entry %1 of poll, line %2: ").arg(failed + 1).arg(line) + error;
  return false;
}

QString Example() {
  return QStringLiteral(
      "{\"holding_registers\": [{\"start\": 0, \"area\": \"D\", \"first\": 0, \"count\": 100}]}");
}

}  // namespace

std::optional<PollItem> ParsePollItem(const QString &text, QString &why) {
  PollItem item;
  item.text = text;
  if (item.text.isEmpty()) {
    why = QStringLiteral("an empty text: an element and a count, as \"D100:10\"");
    return std::nullopt;
  }
  // Tested before the text is split, so that the message is about the type and not about a
  // malformed address or count.
  if (item.text.contains(QLatin1Char('@'))) {
    why = item.text + QStringLiteral(": no type here: the gateway passes words as they are");
    return std::nullopt;
  }
  // Without a colon the whole text is the element and the count keeps its default. Otherwise all
  // that follows the first colon must be the count.
  const qsizetype colon = item.text.indexOf(QLatin1Char(':'));
  const QString name = colon < 0 ? item.text : item.text.left(colon);
  if (colon >= 0) {
    const std::optional<int> count =
        common::ParseInt(QStringView(item.text).mid(colon + 1), 1, INT_MAX);
    if (!count) {
      why = item.text + QStringLiteral(": the count must be a positive number");
      return std::nullopt;
    }
    item.count = *count;
  }
  // The message from ParseElementText starts with the name it was given. Cutting that off and
  // putting the full entry in front turns "Q5: ..." into "Q5:10: ..." for the entry "Q5:10".
  QString elementWhy;
  const std::optional<common::Element> element = ParseElementText(name, elementWhy);
  if (!element) {
    // The editor's message names the element alone; the entry's text says what was given.
    why = colon < 0 ? elementWhy : item.text + elementWhy.mid(name.size());
    return std::nullopt;
  }
  item.area = element->area;
  item.first = element->address;
  // The count may be as large as INT_MAX, so the sum is made in 64 bits.
  if (qint64{item.first} + item.count > Info(item.area).addresses) {
    why = item.text + QStringLiteral(": ") + common::PastTheEnd(item.area, item.first, item.count);
    return std::nullopt;
  }
  return item;
}

bool ParsePollList(const QStringList &texts, std::vector<PollItem> &out, QString &error,
                   int *failed) {
  // Each area has its own runs, so D100 and M100 do not collide.
  std::array<Runs<QString>, kAreaCount> taken;  // per area: elements -> the entry's text
  std::vector<PollItem> items;
  for (int i = 0; i < texts.size(); ++i) {
    // Set ahead of the parsing so that every false return leaves the right index; it has meaning
    // only after a false.
    if (failed != nullptr) *failed = i;
    const std::optional<PollItem> item = ParsePollItem(texts.at(i), error);
    if (!item) return false;
    Runs<QString> &runs = taken[static_cast<int>(item->area)];
    if (const auto *other = runs.Overlap(item->first, item->count)) {
      // The first element both entries hold is the larger of the two starts. "D100:10" followed by
      // "D90:20" gives max(90, 100) = 100.
      const int shared = std::max(item->first, other->first);
      error = QStringLiteral("%1 and %2 both poll %3")
                  .arg(other->second.second, item->text, common::ElementName(item->area, shared));
      return false;
    }
    runs.Add(item->first, item->count, item->text);
    items.push_back(*item);
  }
  // The entries are gathered in a local list, so out keeps its old contents when one of them
  // fails.
  out = std::move(items);
  return true;
}

const ModbusMap &DefaultMap() {
  // Built at the first call and kept until the program ends, so the reference can be held; C++
  // guarantees that concurrent first calls build it once.
  static const ModbusMap map = MakeDefaultMap();
  return map;
}

const char *TableKey(Table table) {
  // The same words as the first four of kTopKeyNames, so that a message names a table by its key
  // in the file.
  switch (table) {
    case Table::Coils:
      return "coils";
    case Table::DiscreteInputs:
      return "discrete_inputs";
    case Table::HoldingRegisters:
      return "holding_registers";
    case Table::InputRegisters:
      break;
  }
  return "input_registers";
}

// A result of 0 means that the table does not take this access at all, which CheckExtent turns
// into IllegalFunction. Tables that are not writable leave at the first line, whatever the kind of
// write.
int MaxCount(Table table, Access access) {
  if (access != Access::Read && !IsWritable(table)) return 0;
  const bool bits = IsBitTable(table);
  switch (access) {
    case Access::Read:
      return bits ? kMaxReadBits : kMaxReadRegisters;
    case Access::Write:
      return bits ? kMaxWriteBits : kMaxWriteRegisters;
    case Access::ReadWriteWrite:
      break;
  }
  // Function 23 writes registers only.
  return bits ? 0 : kMaxReadWriteWriteRegisters;
}

// The order decides which exception is answered when several apply: the function first, then the
// count, then the address. The address check also relies on the count check before it. With a
// count of 10 the last address accepted is 65526, and 65527 gives IllegalDataAddress.
std::optional<Exception> CheckExtent(Table table, int address, int count, Access access) {
  const int max = MaxCount(table, access);
  if (max == 0) return Exception::IllegalFunction;
  if (count < 1 || count > max) return Exception::IllegalDataValue;
  // count is 1 .. 2000 here: the difference cannot overflow, where address + count could.
  if (address < 0 || address > kAddressSpace - count) return Exception::IllegalDataAddress;
  return std::nullopt;
}

Resolution Resolve(const ModbusMap &map, Table table, int address, int count, Access access) {
  Resolution result;
  // Past this point count is at least 1 and the whole extent lies within the address space, so the
  // int sums below stay small.
  if (const std::optional<Exception> refused = CheckExtent(table, address, count, access)) {
    result.exception = refused;
    return result;
  }
  const std::vector<Range> &ranges = map.Ranges(table);
  // Finds the first range that starts above the address; the one before it is the only one that
  // can hold it. In the default map, holding register 10005 finds the start 11000 and steps back
  // to 10000, which is element 5 of TV.
  auto range = std::upper_bound(ranges.begin(), ranges.end(), address,
                                [](int a, const Range &r) { return a < r.start; });
  // No range starts at or below the address. Stepping back from begin() would be undefined.
  if (range == ranges.begin()) {
    result.exception = Exception::IllegalDataAddress;
    return result;
  }
  --range;
  int at = address;
  int left = count;
  while (left > 0) {
    // The next range must go on at the very address: a gap refuses the whole request.
    if (range == ranges.end() || range->start > at || at - range->start >= range->count) {
      // Runs gathered before the gap are dropped, so a refused request carries no partial answer.
      result.runs.clear();
      result.exception = Exception::IllegalDataAddress;
      return result;
    }
    const int offset = at - range->start;
    // Takes what is left of the request or of this range, whichever is less. The check above keeps
    // offset below the range's count, so n is at least 1 and the loop comes to an end.
    const int n = std::min(left, range->count - offset);
    const int element = range->first + offset;
    // Ranges that continue each other on the controller's side become one run. With D 0 to 9 at
    // address 0 and D 10 to 19 at address 10, a read of 4 from address 8 takes 2 elements from 8,
    // then 2 from 10, and yields a single run of 4 from D 8.
    if (!result.runs.empty() && result.runs.back().area == range->area &&
        result.runs.back().first + result.runs.back().count == element) {
      result.runs.back().count += n;
    } else {
      result.runs.push_back(Run{range->area, element, n});
    }
    at += n;
    left -= n;
    // Ranges are sorted and do not overlap, so if the request goes on without a gap, the next
    // range starts exactly at the new address.
    ++range;
  }
  return result;
}

QString MapTable(const ModbusMap &map) {
  // All rows are collected first, because the column widths depend on the longest cell. An empty
  // third cell marks a row whose second cell is a remark and not addresses.
  std::vector<std::array<QString, 3>> rows;
  rows.push_back({QStringLiteral("TABLE"), QStringLiteral("MODBUS"), QStringLiteral("ELEMENTS")});
  for (const Table table : kShownOrder) {
    const QString title = QLatin1String(TableTitle(table));
    if (table == Table::InputRegisters && map.inputsMirrorHolding) {
      rows.push_back({title, QStringLiteral("as the holding registers, read-only"), QString()});
      continue;
    }
    const std::vector<Range> &ranges = map.Ranges(table);
    if (ranges.empty()) rows.push_back({title, QStringLiteral("none"), QString()});
    for (const Range &r : ranges) {
      const QString first = common::ElementName(r.area, r.first);
      rows.push_back(
          {title,
           r.count == 1 ? QString::number(r.start)
                        : QStringLiteral("%1-%2").arg(r.start).arg(r.start + r.count - 1),
           r.count == 1 ? first
                        : QStringLiteral("%1-%2").arg(
                              first, common::ElementName(r.area, r.first + r.count - 1))});
    }
  }
  std::array<int, 2> widths{};
  for (const auto &row : rows) {
    widths[0] = std::max(widths[0], row[0].size());
    // A row whose addresses say what it is instead takes no width from the column.
    if (!row[2].isEmpty()) widths[1] = std::max(widths[1], row[1].size());
  }
  QString text;
  for (const auto &row : rows) {
    // The first column is padded by two spaces beyond its widest cell. Remark rows end with their
    // second cell unpadded, so they carry no trailing spaces.
    QString line = row[0].leftJustified(widths[0] + 2) +
                   (row[2].isEmpty() ? row[1] : row[1].leftJustified(widths[1] + 2) + row[2]);
    text += line + QLatin1Char('\n');
  }
  return text;
}

QString DefaultMapTable() {
  return MapTable(DefaultMap());
}

bool ParseMap(const QByteArray &contents, ModbusMap &map, QString &error) {
  QByteArray text = contents;
  // Removed before both readings, so that Qt's error offset and the scan's lines refer to the same
  // text.
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);  // a byte order mark, as editors write
  QJsonParseError parsed;
  const QJsonDocument document = QJsonDocument::fromJson(text, &parsed);
  if (parsed.error != QJsonParseError::NoError) {
    error =
        QStringLiteral("line %1: %2").arg(LineAt(text, parsed.offset)).arg(parsed.errorString());
    return false;
  }
  if (!document.isObject()) {
    error = QStringLiteral("the map must be a JSON object: ") + Example();
    return false;
  }
  // The top object, its arrays, and their entries' keys.
  const Node top = common::ScanJson(text, 3);
  // Unknown and repeated keys are refused before any table is parsed, and the lines found here
  // decide below which keys are read.
  std::array<int, kTopKeys> lines{};
  const auto at = [](int line) { return QStringLiteral("line %1: ").arg(line); };
  if (!CheckKeys(top, kTopKeyNames, kTopKeyList, at, lines, error)) return false;

  const QJsonObject object = document.object();
  ModbusMap result;
  // Returns a reference into top, which must outlive its use. CheckKeys has already refused keys
  // without a text; the test for one guards the dereference.
  const auto nodeOf = [&](int k) -> const Node & {
    for (const Member &member : top.members) {
      if (member.key && *member.key == QLatin1String(kTopKeyNames[k])) return member.value;
    }
    return top;  // not expected: the key was found above
  };
  // Goes by key number and not by file order, so the first error reported may not be the topmost
  // one in the file. Absent keys leave their table empty.
  for (int k = 0; k < kTopKeys; ++k) {
    if (lines[k] < 0) continue;
    const QJsonValue value = object.value(QLatin1String(kTopKeyNames[k]));
    if (!value.isArray()) {
      error = at(lines[k]) + QStringLiteral("%1: not an array").arg(QLatin1String(kTopKeyNames[k]));
      return false;
    }
    if (k == kPoll) {
      if (!ParsePoll(value.toArray(), nodeOf(k), result.poll, error)) return false;
    } else {
      const Table table = kTables[static_cast<std::size_t>(k)];
      if (!ParseRanges(table, value.toArray(), nodeOf(k), result.tables[static_cast<int>(table)],
                       error)) {
        return false;
      }
    }
  }
  // Depends on the key being absent, not on the table being empty: "input_registers": [] leaves
  // the input registers unmapped. It must come after the loop, when the holding registers are
  // filled in.
  if (lines[kInputRegisters] < 0) {
    result.tables[static_cast<int>(Table::InputRegisters)] =
        result.tables[static_cast<int>(Table::HoldingRegisters)];
    result.inputsMirrorHolding = true;
  }
  // A poll list alone is not enough; at least one table must have a range.
  bool mapped = false;
  for (const std::vector<Range> &ranges : result.tables) mapped = mapped || !ranges.empty();
  if (!mapped) {
    error = QStringLiteral("the map maps no Modbus address: ") + Example();
    return false;
  }
  // The only write to the caller's map, so any failure above leaves it as it was.
  map = std::move(result);
  return true;
}

bool LoadMap(const QString &path, ModbusMap &map, QString &error) {
  QByteArray contents;
  // Whether reading or parsing fails, error holds the message and map is unchanged.
  if (!common::ReadTextFile(path, contents, error)) return false;
  return ParseMap(contents, map, error);
}

}  // namespace vantrel::gateway
