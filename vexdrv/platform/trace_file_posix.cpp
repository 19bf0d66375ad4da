/*
 * Sends trace text to stderr or an appended file through POSIX descriptors, and samples the clocks
 * for a line's timestamps.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/fd_util.h"
#include "platform/trace_file.h"

namespace vexdrv {

int trace_file_open(const char *target) {
  if (!target || !*target) return -1;
  if (std::strcmp(target, "stderr") == 0) return STDERR_FILENO;
  // trace_file_close skips descriptors 0 to 2, so a file left on one of those would never be
  // closed.
  return move_above_stdio(::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
}

void trace_file_close(int fd) {
  if (fd > STDERR_FILENO) ::close(fd);
}

void trace_file_write(int fd, const char *text, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t w = ::write(fd, text + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    // Any failure but EINTR drops the rest of the text, and the caller is not told.
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

TraceTimes trace_times() {
  timespec mono{}, wall{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &wall);
  tm utc{};
  gmtime_r(&wall.tv_sec, &utc);
  TraceTimes t;
  t.mono_s = static_cast<long long>(mono.tv_sec);
  // Nanoseconds are cut, not rounded: 1999 becomes 1.
  t.mono_us = mono.tv_nsec / 1000;
  t.year = utc.tm_year + 1900;
  t.month = utc.tm_mon + 1;
  t.day = utc.tm_mday;
  t.hour = utc.tm_hour;
  t.minute = utc.tm_min;
  t.second = utc.tm_sec;
  t.wall_us = wall.tv_nsec / 1000;
  return t;
}

}  // namespace vexdrv
