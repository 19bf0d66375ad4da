// Process-wide link state: which channel is in use, how long we wait, the
// handles this library opened and the serial ports' bindings. The one
// instance is the library's state (state/library_state.h).
#pragma once
#include <array>
#include <cstdint>

#include "link/channel.h"
#include "vexdrv.h"

namespace vexdrv {

// How long a reply may take in all, and the pause before each poll for it.
struct LinkTiming {
  uint32_t timeout_ms;
  uint32_t poll_interval_ms;
};

// The timing profiles, the only values the link's timing takes:
// until the first open_device;
inline constexpr LinkTiming kLoadTiming{.timeout_ms = 5000, .poll_interval_ms = 1000};
// open_device waiting for a reader's first answer: a serial reader within
// the probe window, a USB reader as long as an exchange, both polled often;
inline constexpr LinkTiming kUsbProbeTiming{.timeout_ms = 5000, .poll_interval_ms = 10};
LinkTiming serial_probe_timing();
// every exchange after open_device;
inline constexpr LinkTiming kExchangeTiming{.timeout_ms = 5000, .poll_interval_ms = 100};
// PIN entry, from zq_kb_settimeout until the next open_device: the reply
// comes once the user is done, so one second longer than the pad waits, and
// asked for without pausing.
constexpr LinkTiming pin_entry_timing(uint8_t pad_seconds) {
  return {.timeout_ms = (uint32_t{pad_seconds} + 1) * 1000, .poll_interval_ms = 0};
}

struct LinkState {
  // The channel the last open_device chose; none after one that found nothing.
  const Channel *channel = &usb_channel;
  uint32_t link_timeout_ms = kLoadTiming.timeout_ms;
  uint32_t poll_interval_ms = kLoadTiming.poll_interval_ms;
  uint16_t feature_report_length = 0;
};

LinkState &link_state();
void use_timing(LinkTiming timing);
// The same with bare numbers, for tests that shorten a wait.
void set_link_timeouts(uint32_t timeout_ms, uint32_t poll_interval_ms);
// All of the library's process-wide state back to its load-time values
// (tests): link, handles, bindings, PIN pad, remembered ATS. The probe
// window is the test hook's and stays.
void reset_link_state();

// How long open_device waits for a serial reader's first answer. Tests whose
// reader is another thread or process widen it so a stalled scheduler does
// not read as "no reader"; the product never changes it.
constexpr uint32_t kProbeWindowMs = 100;
uint32_t probe_window_ms();
// The read timeout a serial port is opened with: each poll for a byte.
constexpr uint32_t kPortReadTimeoutMs = 100;

struct OpenHandle {
  int fd = -1;
  const Channel *channel = nullptr;
  int port = -1;
  char path[256] = {};
};
using HandleTable = std::array<OpenHandle, 64>;
HandleTable &handle_table();

// Serial port n opens its bound path when it has one, else the system's
// name of port n (written into default_path).
struct SerialBindings {
  static constexpr unsigned kPorts = 32;
  static constexpr size_t kPathMax = 256;
  char bound[kPorts][kPathMax] = {};
  char default_path[kPathMax] = {};
};
SerialBindings &serial_bindings();

// Descriptors this library opened, with the channel that opened them;
// close_device closes no others. Returns false when the table is full.
// `path` (the node or port opened) and the serial port number name the
// handle in failure texts and the frame trace.
bool track_handle(int fd, const Channel &channel, const char *path = nullptr, int port = -1);
// The channel of a tracked handle, or nullptr.
const Channel *handle_channel(int fd);
// The channel a frame on `handle` goes by: the one it was opened on, so a
// later open_device (which may fail and switch channels) cannot move it; a
// handle the library did not open goes by the process-wide channel, and by
// the serial one when there is none.
const Channel &channel_for(int fd);
// The path a tracked handle was opened on ("" when unknown), its serial port (-1 for none).
const char *handle_path(int fd);
int handle_port(int fd);
void untrack_handle(int fd);

}  // namespace vexdrv

// Test hook, reachable from tests' helper processes: sets the probe window
// (0 restores kProbeWindowMs) and returns the one it replaces. Not declared in
// the installed headers.
extern "C" VEXDRV_API uint32_t VEXDRV_CALL vexdrv_test_probe_window(uint32_t ms);
