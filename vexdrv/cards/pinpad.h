// The PIN pad's process-wide state: keypad kind, the two "was set" flags,
// the active key numbers and the key store. One copy per loaded library,
// shared by every handle, all zero at load.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace vexdrv {

constexpr size_t kKeySlots = 16;

struct KeySlot {
  uint8_t kind = 0;  // 0: 8-byte DES key, 1: 16-byte triple-DES key
  std::array<uint8_t, 16> key{};
};

struct PinpadState {
  int32_t keypad_kind = 0;  // 1: separate PIN pad, anything else: built-in keypad
  bool timeout_set = false;
  bool length_set = false;
  uint8_t active_work_key = 0;
  int32_t active_main_key = 0;
  std::array<KeySlot, kKeySlots> main_keys{};
  std::array<KeySlot, kKeySlots> work_keys{};
};

PinpadState &pinpad_state();
// Back to the load-time state (tests).
void reset_pinpad_state();

}  // namespace vexdrv
