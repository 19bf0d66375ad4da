/*
 * Keeps device descriptors clear of the standard streams.
 */
#include "platform/fd_util.h"

#include <fcntl.h>
#include <unistd.h>

namespace vexdrv {

int move_above_stdio(int fd) {
  if (fd < 0) return -1;
  if (fd >= 3) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return fd;
  }
  // Takes the lowest free number from 3 up, with close-on-exec set in the same call.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

}  // namespace vexdrv
