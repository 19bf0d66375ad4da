// A clock for tests: time moves only when someone sleeps or advances it.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace vexa_test {

class FakeClock : public vexdrv::Clock {
 public:
  uint32_t tick_ms() override { return now_; }
  void sleep_ms(uint32_t ms) override {
    now_ += ms;
    slept_ += ms;
  }
  void advance(uint32_t ms) { now_ += ms; }
  uint64_t slept() const { return slept_; }

 private:
  uint32_t now_ = 1'000'000;
  uint64_t slept_ = 0;
};

// Installs a FakeClock for the lifetime of the object.
class ScopedFakeClock {
 public:
  ScopedFakeClock() { vexdrv::set_clock(&clock_); }
  ~ScopedFakeClock() { vexdrv::set_clock(nullptr); }
  FakeClock &operator*() { return clock_; }
  FakeClock *operator->() { return &clock_; }

 private:
  FakeClock clock_;
};

}  // namespace vexa_test
