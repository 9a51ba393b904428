// How requests go on the controller's line and what a run says of them: the same for every
// program on the line runner. Where the line is (its device or address, the driver to load) is
// LineConfig's; a serial line's rate and character format is common::SerialFormat.
#ifndef VANTREL_HOST_LINE_SETTINGS_H
#define VANTREL_HOST_LINE_SETTINGS_H

#include <QtCore/QString>

#include <chrono>

namespace vantrel::host {

struct LineSettings {
  std::chrono::milliseconds timeout{1000};  // for each reply, when timeoutGiven
  bool timeoutGiven = false;  // else each request's own, from its frame and the line's speed
  int baud = 9600;            // the line's speed, for the requests' own timeouts
  int bitsPerCharacter = 10;  // start, data, parity and stop bits
  int retries = 2;            // ComInfo maxRetries
  int blockSize = 32;         // ComInfo blockSize: also bounds the longest reply
  int station = 0;            // ComInfo defaultStation
  std::chrono::milliseconds interFrameDelay{0};
  // Once a reply has started it ends when the line is quiet this long; 0: from the line's speed.
  std::chrono::milliseconds charTimeout{0};
  // How long a wait for a reply, the line's thread's, looks without sleeping first (0: it sleeps
  // at once); see SpinWait.
  std::chrono::microseconds spin{0};
  bool network = false;  // the line is TCP: its pieces come further apart than a serial line's
  bool echo = false;     // the line echoes every request (a two-wire adapter)
  bool trace = false;    // every frame on the error stream
  bool stats = false;    // the counters on the error stream at the end
  QString lineName;      // the line, for messages: "/dev/ttyUSB0", "127.0.0.1:5000"
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_LINE_SETTINGS_H
