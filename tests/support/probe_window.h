// open_device gives a serial reader 100 ms to answer its first command. A
// reader on another thread or process of a busy machine may not be scheduled
// within that, so while one is in use the window is widened: a stall then
// delays the open instead of reading as "no reader". Programs the tests start
// get the same through the preloaded helper in support/preload.
#pragma once
#include <cstdint>

#include "link/link_state.h"

namespace vexa_test {

constexpr uint32_t kPatientProbeMs = 3000;

class ProbeWindow {
 public:
  explicit ProbeWindow(uint32_t ms = kPatientProbeMs) : was_(vexdrv_test_probe_window(ms)) {}
  ~ProbeWindow() { vexdrv_test_probe_window(was_); }
  ProbeWindow(const ProbeWindow &) = delete;
  ProbeWindow &operator=(const ProbeWindow &) = delete;

 private:
  uint32_t was_;
};

}  // namespace vexa_test
