// A write of values to the controller, "NAME=V[,V...]": a word area takes words from -32768 to
// 65535 (the first value at NAME, the next at the following word), a bit or contact area bits
// 0 or 1. Values are decimal, or hex after 0x. NAME takes no count (the values give it). A typed
// write, "NAME@TYPE=V[,V...]", or one to a tag by its name writes each value as reads show it:
// "D900@float32=1.5" is the two words of 1.5 in the word order, and a tag's values are divided
// by its scale first.
#ifndef VANTREL_HOST_WRITE_REQUEST_H
#define VANTREL_HOST_WRITE_REQUEST_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVector>

#include "host/driver_api.h"
#include "host/tags.h"
#include "host/variable.h"

namespace vantrel::host {

struct WriteRequest {
  QString text;             // as given: "D100=1234"
  Variable target;          // the elements written: count is the number of values
  QVector<quint16> values;  // words as unsigned 16-bit, bits 0 or 1
};

// What a write's NAME and values are read with besides the elements themselves.
struct WriteContext {
  // The word order of a typed write and of a tag's, and the type of a tag that gives none; a
  // write without @TYPE writes words whatever the run's --type.
  TypeDefaults types;
  QList<Tag> tags;  // a NAME that is a tag's writes the tag's values
};

// Parses and checks "NAME=V[,V...]" or "NAME@TYPE=V[,V...]"; false with the reason it is
// refused in error. A typed value is a decimal number ("1.5", "-2", "1e3") or hex after 0x,
// checked against the type's range (EncodeTypedValue).
bool ParseWrite(const DriverApi &api, const QString &text, const WriteContext &context,
                WriteRequest &out, QString &error);
// The same without tags, in the default word order.
bool ParseWrite(const DriverApi &api, const QString &text, WriteRequest &out, QString &error);

// The values as the driver takes them: a byte per bit, or two bytes per word, low byte first.
QByteArray WriteData(const WriteRequest &write);

// The records the write is queued as, split the way the driver splits the host's writes: one
// per bit for bit and contact areas, blocks of blockSize words for word areas.
QList<VarInfo> WriteRecords(const WriteRequest &write, int kind, int varId, const ComInfo &info);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_WRITE_REQUEST_H
