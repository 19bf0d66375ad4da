#include "log/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vexa {

LogFile::LogFile(const std::filesystem::path &folder, Clock &clock) : clock_(clock) {
  const LocalTime t = clock.now();
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.LOG", t.year, t.month, t.day);
  fileName_ = folder / name;
}

std::string LogFile::timePrefix(const LocalTime &t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

void LogFile::writeLog(std::string_view message) noexcept {
  try {
    std::lock_guard lock(mutex_);
    std::string entry = timePrefix(clock_.now());
    entry.append(message);
    entry.append("\r\n");
    const int fd = ::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char *p = entry.data();
    size_t left = entry.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::close(fd);
  } catch (...) {
    // The log never fails its caller.
  }
}

}  // namespace vexa
