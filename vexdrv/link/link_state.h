// Process-wide link state: which channel is in use and how long we wait.
#pragma once
#include <cstdint>

#include "link/channel.h"
#include "vexdrv.h"

namespace vexdrv {

struct LinkState {
  // The channel the last open_device chose; none after one that found nothing.
  const Channel *channel = &usb_channel;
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
