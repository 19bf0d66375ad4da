// The frame trace: with VEXDRV_TRACE=stderr or VEXDRV_TRACE=/path/file set
// when the library loads, every frame sent and received and the status of
// each exchange go out as text lines (format in README.md). Off, a call
// costs one test of trace_fd. Lines are formatted on the stack and written
// with one write(2) each, so they take no heap and do not interleave.
#pragma once
#include <cstdint>
#include <span>

#ifndef VEXDRV_FRAME_TRACE
#define VEXDRV_FRAME_TRACE 1
#endif

namespace vexdrv {

constexpr bool kFrameTraceBuilt = VEXDRV_FRAME_TRACE != 0;

// The descriptor lines go to; -1 when tracing is off.
extern int trace_fd;
inline bool trace_on() {
  return trace_fd >= 0;
}

// '>' a frame to the reader, '<' a frame from it. Frames longer than a line
// holds continue on lines marked ">+" / "<+".
void trace_frame(char direction, int32_t handle, std::span<const uint8_t> frame);
// "=" line: what returned `status` (an exported function's name, or
// "exchange"), and for failures the reason text when there is one.
void trace_status(const char *what, int32_t handle, int32_t status);

// Points the trace at `target` as VEXDRV_TRACE would ("stderr", a path;
// nullptr or "" turns it off). Tests; the variable is read once at load.
void set_trace(const char *target);

}  // namespace vexdrv
