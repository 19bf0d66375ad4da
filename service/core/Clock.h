// The service's source of "now": local wall-clock time, behind a seam so tests
// (log file names, door-lock start times) run on a fixed or stepped time.
#pragma once
#include <compare>

namespace vexa {

struct TLocalTime {
  int Year = 2000;
  int Month = 1;   // 1-12
  int Day = 1;     // 1-31
  int Hour = 0;    // 0-23
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  auto operator<=>(const TLocalTime &) const = default;
};

class TClock {
 public:
  virtual ~TClock() = default;
  virtual TLocalTime Now() = 0;
};

// The machine's local time (localtime_r).
class TSystemClock final : public TClock {
 public:
  TLocalTime Now() override;
};

// A clock that stays where it is set; for tests and tools.
class TFixedClock final : public TClock {
 public:
  explicit TFixedClock(TLocalTime t) : now_(t) {}
  TLocalTime Now() override { return now_; }
  void Set(TLocalTime t) { now_ = t; }

 private:
  TLocalTime now_;
};

}  // namespace vexa
