#include "editor/address_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "editor/address_parse.h"
#include "editor/messages.h"
#include "protocol/area.h"

namespace vantrel {

int CheckAddrTypeMatch(QString &message, const QString &area, int language, int addressType) {
  const std::optional<Area> found = FindArea(area);
  const bool bitArea = found && Info(*found).kind != AreaKind::Word;
  if (addressType == (bitArea ? 0 : 1)) return 1;
  if (language == 0 || language == 1) message = Message(EditorMessage::TypeMismatch, language);
  return -2;
}

QString CheckAddrCorrect(const QString &area, const QString &text, int *value, int extra,
                         int language, int addressType) {
  QString result;
  if (CheckAddrTypeMatch(result, area, language, addressType) < 0) return result;
  if (text.isEmpty()) return Message(EditorMessage::EmptyAddress, language);
  if (text.contains(QLatin1Char(' '))) return Message(EditorMessage::AddressSpaces, language);

  const int address = AddrStringToInt(area, text);
  if (value != nullptr) *value = address;
  const std::optional<Area> found = FindArea(area);
  if (!found) return Message(EditorMessage::NoSuchRegister, language);

  const AreaInfo &info = Info(*found);
  // A negative extra occupies nothing and must not pull an address past the area back into it;
  // the sum is in 64 bits, so that a huge extra fails instead of wrapping into range.
  const std::int64_t last = std::int64_t{address} + std::max(extra, 0);
  if (address >= 0 && address <= info.addresses - 1 && last <= info.addresses - 1) return result;
  switch (info.form) {
    case AddressForm::WordAndBit:
      return Message(EditorMessage::BitFormat, language);
    case AddressForm::Small:
      return Message(EditorMessage::ByteFormat, language);
    case AddressForm::Large:
      return Message(EditorMessage::WordFormat, language);
  }
  return result;
}

}  // namespace vantrel
