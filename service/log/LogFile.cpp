#include "log/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vexa {

namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

int LogFile::journalMirror() {
  const char *stream = std::getenv("JOURNAL_STREAM");
  return stream && *stream ? STDERR_FILENO : -1;
}

LogFile::LogFile(const std::filesystem::path &folder, Clock &clock, int mirrorFd)
    : clock_(clock), mirrorFd_(mirrorFd) {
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
    if (fd >= 0) {
      writeAll(fd, entry);
      ::close(fd);
    }
    if (mirrorFd_ >= 0) {
      // The journal stamps its own time and wants LF.
      std::string line;
      for (char c : message)
        if (c != '\r') line.push_back(c);
      line.push_back('\n');
      writeAll(mirrorFd_, line);
    }
  } catch (...) {
    // The log never fails its caller.
  }
}

}  // namespace vexa
