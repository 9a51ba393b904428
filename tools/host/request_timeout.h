// How long a request's reply is waited for, from the request's own frame and the line's speed:
// twice the time the request and its reply take on the line (a reply of any length counts as the
// longest a block can have) plus 200 ms for the controller, and at least a second. A reply of a
// D block (8 x block-size words) is eight times as long as one of TV or CV: one timeout for all
// would be too short for the one or needlessly long for the other.
#ifndef VANTREL_HOST_REQUEST_TIMEOUT_H
#define VANTREL_HOST_REQUEST_TIMEOUT_H

#include <chrono>

#include "host/line_settings.h"
#include "vantrel.h"

namespace vantrel::host {

std::chrono::milliseconds RequestTimeout(const ComFrame &frame, const LineSettings &line);

// How long a line may be quiet inside a reply: one and a half character times, but at least
// 20 ms on a serial line (a USB adapter hands bytes over every few milliseconds, a busy
// controller pauses) and 50 ms over TCP (a device server gathers bytes into segments).
std::chrono::milliseconds InterCharacterTimeout(const LineSettings &line, bool network);
// How long the line must be quiet after a timeout before the next request: the rest of a late
// reply must not be taken for the next one. The inter-character time, at least 100 ms.
std::chrono::milliseconds SettleTime(std::chrono::milliseconds interCharacter);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_REQUEST_TIMEOUT_H
