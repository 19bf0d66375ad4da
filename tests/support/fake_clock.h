// Clocks for tests: FakeClock, where time moves only when someone sleeps or
// advances it (or reads it, at a cost per reading), and HeldClock.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <semaphore>
#include <thread>

#include "platform/clock.h"

namespace vexa_test {

class FakeClock : public vexdrv::Clock {
 public:
  // msPerReading: what each reading of the tick costs, as a request on a
  // real bus does; with 0 only sleeping or advance() moves time.
  explicit FakeClock(uint32_t msPerReading = 0) : step_(msPerReading) {}
  uint32_t tick_ms() override {
    if (armed_ > 0 && --armed_ == 0) {
      held_ = true;
      gate_.acquire();
      held_ = false;
    }
    return now_.fetch_add(step_);
  }
  void sleep_ms(uint32_t ms) override {
    now_ += ms;
    slept_ += ms;
  }
  void advance(uint32_t ms) { now_ += ms; }
  uint64_t slept() const { return slept_; }

  // After n further readings of the tick, the thread reading it waits in
  // tick_ms() until release(): a test can act while the library is mid-call.
  void holdAfterTicks(int n) { armed_ = n; }
  bool held() const { return held_; }
  void release() {
    if (held_) gate_.release();
  }

 private:
  const uint32_t step_;
  std::atomic<uint32_t> now_{1'000'000};
  std::atomic<uint64_t> slept_{0};
  std::atomic<int> armed_{0};
  std::atomic<bool> held_{false};
  std::binary_semaphore gate_{0};
};

// Installs a FakeClock for the lifetime of the object.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(uint32_t msPerReading = 0) : clock_(msPerReading) { vexdrv::set_clock(&clock_); }
  ~ScopedFakeClock() {
    clock_.release();
    vexdrv::set_clock(nullptr);
  }
  ScopedFakeClock(const ScopedFakeClock &) = delete;
  ScopedFakeClock &operator=(const ScopedFakeClock &) = delete;
  FakeClock &operator*() { return clock_; }
  FakeClock *operator->() { return &clock_; }

 private:
  FakeClock clock_;
};

// Stands still until `released` holds, then runs in real time from that
// moment: a link timeout starts counting only once the far side (a thread or
// process the scheduler may hold back) has done its part.
class HeldClock : public vexdrv::Clock {
 public:
  explicit HeldClock(std::function<bool()> released) : released_(std::move(released)) {}
  uint32_t tick_ms() override {
    if (!from_) {
      if (!released_()) return kBase;
      from_ = std::chrono::steady_clock::now();
    }
    const auto ran = std::chrono::steady_clock::now() - *from_;
    return kBase + static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(ran).count());
  }
  void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  static constexpr uint32_t kBase = 1'000'000;
  std::function<bool()> released_;
  std::optional<std::chrono::steady_clock::time_point> from_;
};

// Real time, plus however far the test has moved it on: once the far side has
// sent all it ever will, a link time-out that follows need not be waited out.
class ForwardClock : public vexdrv::Clock {
 public:
  uint32_t tick_ms() override {
    const auto ran = std::chrono::steady_clock::now() - start_;
    return kBase + static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(ran).count()) +
           ahead_;
  }
  void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void advance(uint32_t ms) { ahead_ += ms; }

 private:
  static constexpr uint32_t kBase = 1'000'000;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<uint32_t> ahead_{0};
};

// Installs `clock` as the library's clock for the lifetime of the object.
class ClockInstalled {
 public:
  explicit ClockInstalled(vexdrv::Clock &clock) { vexdrv::set_clock(&clock); }
  ~ClockInstalled() { vexdrv::set_clock(nullptr); }
  ClockInstalled(const ClockInstalled &) = delete;
  ClockInstalled &operator=(const ClockInstalled &) = delete;
};

}  // namespace vexa_test
