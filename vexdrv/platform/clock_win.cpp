// The system clock on Windows: the millisecond tick counter, which wraps
// after 49.7 days; every wait takes differences (elapsed_since), so a wrap in
// the middle of one costs nothing.
#include <windows.h>

#include "platform/clock.h"

namespace vexdrv {
namespace {

class SystemClock final : public Clock {
 public:
  uint32_t tick_ms() override { return static_cast<uint32_t>(GetTickCount()); }
  void sleep_ms(uint32_t ms) override { Sleep(ms); }
};

SystemClock the_system_clock;

}  // namespace

Clock &system_clock() {
  return the_system_clock;
}

}  // namespace vexdrv
