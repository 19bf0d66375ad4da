/*
 * Makes one process the holder of a lock file by keeping a flock on a descriptor that stays open
 * as long as the object lives. acquire() locks without waiting, confirms that the path still names
 * the locked file, and only then writes its pid, which holder_pid() reads when another process is
 * refused.
 */
#include "sim/link_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexsim {

namespace {

std::string holder_pid(int fd) {
  char buf[32] = {};
  const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  std::string pid(buf, n > 0 ? static_cast<size_t>(n) : 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid.empty() ? "unknown" : pid;
}

// The locked file is still the one at `path` (not unlinked by a holder that
// was just leaving).
bool still_there(int fd, const std::string &path) {
  struct stat held {
  }, named{};
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
}

}  // namespace

LinkLock::~LinkLock() {
  if (fd_ < 0) return;
  unlink(path_.c_str());  // while still held: a newcomer then locks a fresh file
  close(fd_);
}

std::string LinkLock::acquire(const std::string &link_path) {
  const std::string path = link_path + ".lock";
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return "lock " + path + ": " + std::strerror(errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      const std::string pid = err == EWOULDBLOCK ? holder_pid(fd) : "";
      close(fd);
      if (err == EWOULDBLOCK)
        return link_path + " is served by a running vexsim (pid " + pid + ", " + path +
               "); stop it or give another --link";
      return "lock " + path + ": " + std::strerror(err);
    }
    // A leaving holder can unlink the file between our open and flock. A lock on that nameless
    // file would keep nobody out, so the loop starts again with the file now at the path.
    if (!still_there(fd, path)) {
      close(fd);
      continue;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // Truncating first keeps old digits out: 99 written over 12345 would otherwise leave "99", a
    // newline and "45".
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      const std::string why = std::strerror(errno);
      close(fd);
      return "lock " + path + ": " + why;
    }
    fd_ = fd;
    path_ = path;
    return "";
  }
}

}  // namespace vexsim
