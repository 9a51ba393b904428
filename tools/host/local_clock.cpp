#include "host/local_clock.h"

#include <time.h>

namespace vantrel::host {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr std::int64_t kMsPerDay = 86400000;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return q * b > a ? q - 1 : q;
}

// The civil date of a day count from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t days, std::int64_t &year, int &month, int &day) {
  days += 719468;
  const std::int64_t era = FloorDiv(days, 146097);
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// value in at least width characters, zeros after any sign, as QString::arg pads numbers.
void AppendDigits(std::string &out, std::int64_t value, int width) {
  char digits[24];
  int n = 0;
  // Negative values count down from zero: the most negative one has no positive twin.
  std::int64_t rest = value;
  do {
    const std::int64_t digit = rest % 10;
    digits[n++] = static_cast<char>('0' + (digit < 0 ? -digit : digit));
    rest /= 10;
  } while (rest != 0);
  if (value < 0) {
    out += '-';
    --width;
  }
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

std::int64_t LocalMs(const LocalTime &time) {
  return time.utcMs + static_cast<std::int64_t>(time.offsetSeconds) * 1000;
}

}  // namespace

void AppendTimeOfDay(std::string &out, const LocalTime &time) {
  const std::int64_t ms = LocalMs(time) - FloorDiv(LocalMs(time), kMsPerDay) * kMsPerDay;
  AppendDigits(out, ms / 3600000, 2);
  out += ':';
  AppendDigits(out, ms / 60000 % 60, 2);
  out += ':';
  AppendDigits(out, ms / 1000 % 60, 2);
  out += '.';
  AppendDigits(out, ms % 1000, 3);
}

void AppendRfc3339(std::string &out, const LocalTime &time) {
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(FloorDiv(LocalMs(time), kMsPerDay), year, month, day);
  AppendDigits(out, year, 4);
  out += '-';
  AppendDigits(out, month, 2);
  out += '-';
  AppendDigits(out, day, 2);
  out += 'T';
  AppendTimeOfDay(out, time);
  const std::int64_t offset = time.offsetSeconds;
  const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  out += offset < 0 ? '-' : '+';
  AppendDigits(out, minutes / 60, 2);
  out += ':';
  AppendDigits(out, minutes % 60, 2);
}

QString TimeOfDay(const LocalTime &time) {
  std::string text;
  AppendTimeOfDay(text, time);
  return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

QString Rfc3339(const LocalTime &time) {
  std::string text;
  AppendRfc3339(text, time);
  return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

LocalTime LocalClock::At(Steady::time_point instant) {
  if (!known_ || instant >= nextLookUp_) LookUp();
  const std::int64_t sinceZero = duration_cast<milliseconds>(instant.time_since_epoch()).count();
  return {anchorMs_ + sinceZero, offsetSeconds_};
}

void LocalClock::LookUp() {
  const auto system = std::chrono::system_clock::now();
  const Steady::time_point steady = Steady::now();
  anchorMs_ = duration_cast<milliseconds>(system.time_since_epoch()).count() -
              duration_cast<milliseconds>(steady.time_since_epoch()).count();
  ::tzset();  // a changed zone is seen at the next minute
  const time_t seconds = std::chrono::system_clock::to_time_t(system);
  tm local{};
  offsetSeconds_ =
      ::localtime_r(&seconds, &local) != nullptr ? static_cast<int>(local.tm_gmtoff) : 0;
  known_ = true;
  const std::int64_t localMs = anchorMs_ +
                               duration_cast<milliseconds>(steady.time_since_epoch()).count() +
                               static_cast<std::int64_t>(offsetSeconds_) * 1000;
  const std::int64_t intoMinute = localMs - FloorDiv(localMs, 60000) * 60000;
  nextLookUp_ = steady + milliseconds(60000 - intoMinute);
}

}  // namespace vantrel::host
