/*
 * Sends trace text to stderr or an appended file through C runtime descriptors, and samples the
 * system clocks for a line's timestamps.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstring>

#include "platform/trace_file.h"

namespace vexdrv {

constexpr int kStderr = 2;

int trace_file_open(const char *target) {
  if (!target || !*target) return -1;
  if (std::strcmp(target, "stderr") == 0) return kStderr;
  // Not inherited by child processes; the folder's permissions decide who else reads it.
  return _open(target, _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

void trace_file_close(int fd) {
  if (fd > kStderr) _close(fd);
}

void trace_file_write(int fd, const char *text, size_t size) {
  for (size_t done = 0; done < size;) {
    const int w = _write(fd, text + done, static_cast<unsigned>(size - done));
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

TraceTimes trace_times() {
  // Counts milliseconds since boot, so mono_us moves in steps of 1000: 12345 gives 12 s and 345000
  // us.
  const ULONGLONG mono = GetTickCount64();
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  SYSTEMTIME st{};
  FileTimeToSystemTime(&ft, &st);
  const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;  // 100 ns
  TraceTimes t;
  t.mono_s = static_cast<long long>(mono / 1000);
  t.mono_us = static_cast<long>(mono % 1000) * 1000;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  // SYSTEMTIME stops at milliseconds, so the fraction comes from the same FILETIME, which keeps it
  // in step with st.wSecond: 12345678 ticks are 1234567 us, leaving 234567.
  t.wall_us = static_cast<long>((ticks / 10) % 1000000);
  return t;
}

}  // namespace vexdrv
