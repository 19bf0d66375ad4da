#include "log/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexa {

namespace {

// False with errno set when not every byte went out; `written` counts those
// that did.
template <class Write>
bool writeAll(Write &&write, int fd, std::string_view bytes, size_t &written) {
  written = 0;
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    written += static_cast<size_t>(n);
  }
  return true;
}

template <class Write>
bool writeAll(Write &&write, int fd, std::string_view bytes) {
  size_t written = 0;
  return writeAll(write, fd, bytes, written);
}

ssize_t systemWrite(int fd, const void *data, size_t size) {
  return ::write(fd, data, size);
}

}  // namespace

int LogFile::journalMirror() {
  const char *stream = std::getenv("JOURNAL_STREAM");
  return stream && *stream ? STDERR_FILENO : -1;
}

LogFile::LogFile(const std::filesystem::path &folder, Clock &clock, int mirrorFd)
    : clock_(clock), mirrorFd_(mirrorFd), writer_(systemWrite) {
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

void LogFile::setWriter(Writer writer, int reportFd) {
  std::lock_guard lock(mutex_);
  writer_ = writer ? std::move(writer) : Writer(systemWrite);
  reportFd_ = reportFd;
}

LogFile::~LogFile() {
  closeFile();
}

void LogFile::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int LogFile::currentFile() {
  // Opening and closing the file around every entry cost a request more
  // than all its other log work; one look at the name is enough to follow a
  // file moved away or removed.
  struct stat named {};
  if (fd_ >= 0 &&
      (::stat(fileName_.c_str(), &named) != 0 || named.st_dev != device_ || named.st_ino != inode_))
    closeFile();
  if (fd_ >= 0) return fd_;
  const int fd = ::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  fd_ = fd;
  device_ = opened.st_dev;
  inode_ = opened.st_ino;
  return fd_;
}

bool LogFile::appendEntry(std::string_view entry, int &error) {
  const int fd = currentFile();
  if (fd < 0) {
    error = errno;
    return false;
  }
  size_t written = 0;
  const bool ok = writeAll(writer_, fd, entry, written);
  if (!ok) {
    error = errno;
    // Half an entry would run into the next one: take it back out.
    struct stat now {};
    if (written > 0 && ::fstat(fd, &now) == 0 && static_cast<size_t>(now.st_size) >= written)
      (void)::ftruncate(fd, now.st_size - static_cast<off_t>(written));
    // Opened afresh next time: the folder may have been mended meanwhile.
    closeFile();
  }
  return ok;
}

void LogFile::writeLog(std::string_view message) noexcept {
  writeLog(message, {});
}

void LogFile::writeLog(std::string_view message, std::string_view reason) noexcept {
  try {
    std::lock_guard lock(mutex_);
    writeEntry(message);
    if (!reason.empty()) writeEntry(std::string(kReasonPrefix).append(reason));
  } catch (...) {
    // The log never fails its caller.
  }
}

void LogFile::writeEntry(std::string_view message) {
  const std::string prefix = timePrefix(clock_.now());
  std::string entry = prefix;
  entry.append(message);
  entry.append("\r\n");
  if (lost_ > 0) {
    // Back after a failure: the gap goes into the file before this entry.
    std::string gap = prefix + "日志写入失败(" + std::strerror(lostError_) + "),丢失" +
                      std::to_string(lost_) + "条记录\r\n";
    entry.insert(0, gap);
  }
  int error = 0;
  if (appendEntry(entry, error)) {
    lost_ = 0;
  } else {
    if (lost_++ == 0 && reportFd_ >= 0) {
      // Said once per failure, not once per entry.
      const std::string line = "VexaMember: cannot write the log " + fileName_.string() + ": " +
                               std::strerror(error) + "; entries are lost until it can be written\n";
      writeAll(systemWrite, reportFd_, line);
    }
    lostError_ = error;
  }
  if (mirrorFd_ >= 0) {
    // The journal stamps its own time and wants LF.
    std::string line;
    for (char c : message)
      if (c != '\r') line.push_back(c);
    line.push_back('\n');
    writeAll(systemWrite, mirrorFd_, line);
  }
}

}  // namespace vexa
