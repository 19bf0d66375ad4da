// The service's source of "now": local wall-clock time, behind a seam so tests
// (log file names, door-lock start times) run on a time they set (tests/support/fixed_clock.h).
#pragma once
#include <compare>

namespace vexa {

struct LocalTime {
  int year = 2000;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;   // 0-23
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  auto operator<=>(const LocalTime &) const = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() = 0;
};

// The machine's local time (localtime_r).
class SystemClock final : public Clock {
 public:
  LocalTime now() override;
};

}  // namespace vexa
