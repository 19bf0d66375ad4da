/*
 * Implements the clock on the POSIX monotonic clock and nanosleep.
 */
#include <cerrno>
#include <ctime>

#include "platform/clock.h"

namespace vexdrv {
namespace {

class SystemClock final : public Clock {
 public:
  uint32_t tick_ms() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The 64-bit sum is cut to 32 bits, so the tick wraps after about 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  }
  void sleep_ms(uint32_t ms) override {
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep leaves the remaining time in req, so a signal does not shorten the
    // wait.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
  }
};

SystemClock the_system_clock;

}  // namespace

Clock &system_clock() {
  return the_system_clock;
}

}  // namespace vexdrv
