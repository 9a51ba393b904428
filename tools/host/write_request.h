// A write of values to the controller, "NAME=V[,V...]": a word area takes words from -32768 to
// 65535 (the first value at NAME, the next at the following word), a bit or contact area bits
// 0 or 1. Values are decimal, or hex after 0x. NAME takes neither a count (the values give it)
// nor a type.
#ifndef VANTREL_HOST_WRITE_REQUEST_H
#define VANTREL_HOST_WRITE_REQUEST_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVector>

#include "host/driver_api.h"
#include "host/variable.h"

namespace vantrel::host {

struct WriteRequest {
  QString text;             // as given: "D100=1234"
  Variable target;          // the elements written: count is the number of values
  QVector<quint16> values;  // words as unsigned 16-bit, bits 0 or 1
};

// Parses and checks "NAME=V[,V...]"; false with the reason it is refused in error.
bool ParseWrite(const DriverApi &api, const QString &text, WriteRequest &out, QString &error);

// The values as the driver takes them: a byte per bit, or two bytes per word, low byte first.
QByteArray WriteData(const WriteRequest &write);

// The records the write is queued as, split the way the driver splits the host's writes: one
// per bit for bit and contact areas, blocks of blockSize words for word areas.
QList<VarInfo> WriteRecords(const WriteRequest &write, int kind, int varId, const ComInfo &info);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_WRITE_REQUEST_H
