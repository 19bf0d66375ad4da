// The library's one clock: a millisecond tick and a sleep, behind a seam so
// tests of polling and timeouts run on a fake clock.
#pragma once
#include <cstdint>

namespace vexdrv {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t tick_ms() = 0;  // steadily rising; wraps like any tick counter
  virtual void sleep_ms(uint32_t ms) = 0;
};

Clock &clock();
// This platform's clock (clock_posix.cpp, clock_win.cpp).
Clock &system_clock();
// Installs another clock (tests); nullptr restores the system clock.
void set_clock(Clock *c);

// Milliseconds elapsed since `start`, wrap-safe.
inline uint32_t elapsed_since(uint32_t start) {
  return clock().tick_ms() - start;
}

}  // namespace vexdrv
