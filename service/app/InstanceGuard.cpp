/*
 * Takes a non-blocking exclusive flock on a file in the data folder and keeps its descriptor open,
 * since closing it gives the lock up.
 */
#include "app/InstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace vexa {

InstanceGuard::InstanceGuard(const std::filesystem::path &dataDir) {
  fd_ = ::open((dataDir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    state_ = State::Acquired;
    return;
  }
  // errno is read before close can overwrite it; only EWOULDBLOCK means another holder, other
  // errors give Failed.
  state_ = errno == EWOULDBLOCK ? State::AlreadyRunning : State::Failed;
  ::close(fd_);
  fd_ = -1;
}

bool InstanceGuard::heldByAnother(const std::filesystem::path &dataDir) {
  const int fd = ::open((dataDir / kLockFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // never started here
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // drops the shared lock, if taken
  return held;
}

InstanceGuard::~InstanceGuard() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vexa
