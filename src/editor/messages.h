// The configuration editor's messages, in Chinese (language 0) or English (language 1). Each
// goes through QObject::tr in the QObject context, so that a host translator may replace it.
#ifndef VANTREL_EDITOR_MESSAGES_H
#define VANTREL_EDITOR_MESSAGES_H

#include <QtCore/QString>

namespace vantrel {

enum class EditorMessage {
  TypeMismatch,  // the address type (bit or word) does not fit the area
  EmptyAddress,
  AddressSpaces,
  BitFormat,   // P, M, K, L, F: "dddh", 0 to 255F
  ByteFormat,  // T, C, TV, CV: "ddd", 0 to 255
  WordFormat,  // D: "dddd", 0 to 9999
  NoSuchRegister,
  CopyPastLimit,  // a copy passed the area's last address
};

// The message in the given language; empty for a language other than 0 and 1.
QString Message(EditorMessage message, int language);

}  // namespace vantrel

#endif  // VANTREL_EDITOR_MESSAGES_H
