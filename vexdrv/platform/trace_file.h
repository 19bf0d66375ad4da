// The frame trace's output and clocks, as each system provides them.
#pragma once
#include <cstddef>

namespace vexdrv {

// Opens the trace target: "stderr", or a file appended to that only the user
// may read (frames carry keys and card data). -1 for none or on failure.
int trace_file_open(const char *target);
void trace_file_close(int fd);  // leaves stderr open
void trace_file_write(int fd, const char *text, size_t size);

// The two times of a trace line: monotonic, and UTC wall time.
struct TraceTimes {
  long long mono_s = 0;
  long mono_us = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long wall_us = 0;
};
TraceTimes trace_times();

}  // namespace vexdrv
