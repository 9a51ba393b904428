/*
 * Picks one editor text by message and language and passes it through tr at each call, so a
 * translator installed later affects the next message.
 */
#include "editor/messages.h"

#include <QtCore/QObject>

namespace vantrel {

QString Message(EditorMessage message, int language) {
  // Tested before the switch, so that below this line a language that is not Chinese can only be
  // English.
  if (language != 0 && language != 1) return {};
  const bool chinese = language == 0;
  switch (message) {
    case EditorMessage::TypeMismatch:
      // The literal is the key under which a translator finds the text; rewording it drops its
      // existing translations.
      return chinese ? QObject::tr("寄存器和地址类型不匹配!")
                     : QObject::tr("The register and address type isn't match!");
    case EditorMessage::EmptyAddress:
      return chinese ? QObject::tr("寄存器地址不能为空!")
                     : QObject::tr("The register address can not be null!");
    case EditorMessage::AddressSpaces:
      return chinese ? QObject::tr("寄存器地址不能包含空格!")
                     : QObject::tr("The register address can not contain spaces!");
    // The ranges in this and the next two messages are fixed text, so a change to an area's size
    // must be repeated here.
    case EditorMessage::BitFormat:
      return chinese ? QObject::tr("地址格式:dddh, 范围:0~255f")
                     : QObject::tr("Address Format:dddh, range:0~255f");
    case EditorMessage::ByteFormat:
      return chinese ? QObject::tr("地址格式:ddd, 范围:0~255")
                     : QObject::tr("Address Format:ddd, range:0~255");
    case EditorMessage::WordFormat:
      return chinese ? QObject::tr("地址格式:dddd, 范围:0~9999")
                     : QObject::tr("Address Format:dddd, range:0~9999");
    case EditorMessage::NoSuchRegister:
      return chinese ? QObject::tr("无此寄存器!") : QObject::tr("Didn't have this register!");
    case EditorMessage::CopyPastLimit:
      return chinese ? QObject::tr("复制已超出地址最大限制, 是否继续复制?")
                     : QObject::tr(
                           "Copy has exceeded the maximum limit of the address, and "
                           "whether to continue copying?");
  }
  return {};
}

}  // namespace vantrel
