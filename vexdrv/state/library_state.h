// The library's process-wide state, in one place: the link (channel,
// timing, feature report length), the handles it opened, the serial port
// bindings, the exchange's work area, the PIN pad and the remembered ATS.
// Each room reaches its part through its own accessor (link_state(),
// pinpad_state(), ...), all defined here; one reset returns all of it to
// the load-time values. No heap: one static instance.
#pragma once
#include <array>
#include <cstdint>

#include "cards/pinpad.h"
#include "cards/rf_cpu_card.h"
#include "link/exchange.h"
#include "link/link_state.h"

namespace vexdrv {

struct LibraryState {
  LinkState link;
  HandleTable handles;
  SerialBindings serial;
  std::array<uint8_t, kMaxFrame> work_area{};  // command frame, then reply frame
  PinpadState pinpad;
  RememberedAts ats;
};

LibraryState &library_state();

}  // namespace vexdrv
