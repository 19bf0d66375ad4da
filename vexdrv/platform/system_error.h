// The operating system's own error of the last failed platform call: errno on
// Linux, GetLastError on Windows; with its text and what it means for an open.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vexdrv {

// The error the last failing platform call left on this thread.
int system_error();
// The system's text for `err` ("Permission denied", "Access is denied.").
void system_error_text(int err, char *buf, size_t size);
// The failure kind (VEXDRV_FAIL_*) an error from opening a device stands for.
int32_t failure_kind_of_open_error(int err);
// The error a vanished (unplugged) device leaves: ENODEV, ERROR_DEVICE_NOT_CONNECTED.
extern const int kUnpluggedError;

}  // namespace vexdrv
