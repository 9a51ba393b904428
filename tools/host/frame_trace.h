// Frames as trace lines: the time, the direction, the bytes in hex and as characters
// (printable ones as they are, the others as '.').
//   15:04:05.123 -> 02 72 4D 30 30 30 30 30 30 30 32 34 31 03  |.rM0000000241.|
#ifndef VANTREL_HOST_FRAME_TRACE_H
#define VANTREL_HOST_FRAME_TRACE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include "host/local_clock.h"

namespace vantrel::host {

// direction: "->" sent to the controller, "<-" received from it.
QString TraceLine(const LocalTime &at, const char *direction, const QByteArray &bytes);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_FRAME_TRACE_H
