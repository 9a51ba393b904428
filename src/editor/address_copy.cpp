/*
 * Lists the addresses of a variable's copies: each is stepped from start, clamped into the area
 * and stored at the same index in texts and values.
 */
#include "editor/address_copy.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "editor/address_text.h"
#include "editor/messages.h"
#include "protocol/area.h"

namespace vantrel {

QString AddrMutilCopy(const QString &area, int start, int copies, int step, QList<QString> &texts,
                      QVector<int> &values, int language) {
  texts.clear();
  values.clear();
  const std::optional<Area> found = FindArea(area);
  if (!found) return {};

  const std::int64_t last = Info(*found).addresses - 1;
  const int n = std::clamp(copies, 0, kMaxCopies);
  texts.reserve(n);
  values.reserve(n);
  bool passed = false;
  for (int i = 1; i <= n; ++i) {
    // Counted in 64 bits, because i * step can pass the int range: 100000 x 30000 is 3000000000.
    const std::int64_t v = std::int64_t{start} + std::int64_t{i} * step;
    const std::int64_t kept = std::clamp<std::int64_t>(v, 0, last);
    // Stays true once set, so one clamped copy is enough to raise the question.
    passed = passed || kept != v;
    texts.append(AddressText(*found, static_cast<std::uint32_t>(kept)));
    values.append(static_cast<int>(kept));
  }
  return passed ? Message(EditorMessage::CopyPastLimit, language) : QString();
}

}  // namespace vantrel
