// Process-wide link state: which channel is in use and how long we wait.
#pragma once
#include <cstdint>

#include "vexdrv.h"

namespace vexdrv {

enum : uint8_t { kTransportNone = 0, kTransportUsb = 1, kTransportSerial = 2 };

struct LinkState {
  uint8_t transport_kind = kTransportUsb;
  uint32_t link_timeout_ms = 5000;
  uint32_t poll_interval_ms = 1000;
  uint16_t feature_report_length = 0;
};

LinkState &link_state();
void set_link_timeouts(uint32_t timeout_ms, uint32_t poll_interval_ms);
// Back to the load-time values (tests).
void reset_link_state();

// How long open_device waits for a serial reader's first answer. Tests whose
// reader is another thread or process widen it so a stalled scheduler does
// not read as "no reader"; the product never changes it.
constexpr uint32_t kProbeWindowMs = 100;
uint32_t probe_window_ms();
// The read timeout a serial port is opened with: each poll for a byte.
constexpr uint32_t kPortReadTimeoutMs = 100;

// Descriptors this library opened, with the channel that opened them;
// close_device closes no others. Returns false when the table is full.
// `path` (the node or port opened) and the serial port number name the
// handle in failure texts and the frame trace.
bool track_handle(int fd, uint8_t kind, const char *path = nullptr, int port = -1);
// The channel kind of a tracked handle, or kTransportNone.
uint8_t handle_kind(int fd);
// The path a tracked handle was opened on ("" when unknown), its serial port (-1 for none).
const char *handle_path(int fd);
int handle_port(int fd);
void untrack_handle(int fd);

}  // namespace vexdrv

// Test hook, reachable from tests' helper processes: sets the probe window
// (0 restores kProbeWindowMs) and returns the one it replaces. Not declared in
// the installed headers.
extern "C" VEXDRV_API uint32_t VEXDRV_CALL vexdrv_test_probe_window(uint32_t ms);
