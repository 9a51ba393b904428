// Local time for the output, cheaply: instants are taken on the monotonic clock, and turned into
// local time with an anchor to the system clock and the zone's offset, both looked up again only
// when the local time passes into a new minute (zones change their offset on a whole minute).
// Looking the zone up reads the zone files; doing it per exchange cost more than the exchange.
#ifndef VANTREL_HOST_LOCAL_CLOCK_H
#define VANTREL_HOST_LOCAL_CLOCK_H

#include <QtCore/QString>

#include <chrono>
#include <cstdint>
#include <string>

namespace vantrel::host {

struct LocalTime {
  std::int64_t utcMs = 0;  // milliseconds since the epoch
  int offsetSeconds = 0;   // local time minus UTC
};

// "2026-12-22T15:04:05.123+01:00": the local time with milliseconds and its offset.
QString Rfc3339(const LocalTime &time);
// "15:04:05.123": the local time of day.
QString TimeOfDay(const LocalTime &time);
// The same, appended to out as bytes: the output's writer makes its lines without QString.
void AppendRfc3339(std::string &out, const LocalTime &time);
void AppendTimeOfDay(std::string &out, const LocalTime &time);

// Not thread-safe: one thread (the output's) converts.
class LocalClock {
 public:
  using Steady = std::chrono::steady_clock;

  LocalTime At(Steady::time_point instant);
  LocalTime Now() { return At(Steady::now()); }

 private:
  void LookUp();

  bool known_ = false;
  std::int64_t anchorMs_ = 0;  // UTC milliseconds at the monotonic clock's zero
  int offsetSeconds_ = 0;
  Steady::time_point nextLookUp_{};
};

}  // namespace vantrel::host

#endif  // VANTREL_HOST_LOCAL_CLOCK_H
