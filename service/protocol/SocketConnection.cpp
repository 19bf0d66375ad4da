#include "protocol/SocketConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace vexa {

void SocketConnection::write(std::span<const uint8_t> bytes) {
  const bool limited = writeLimit_.count() > 0;
  // Set once for the whole response, so partial sends do not extend it.
  const Clock::time_point deadline = Clock::now() + writeLimit_;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes = bytes.subspan(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;  // the connection is closed anyway afterwards
    int waitMs = -1;
    if (limited) {
      // Rounded up: with 0.3 ms left poll waits 1 ms, where 0 would spin until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timedOut_ = true;
        return;
      }
      waitMs = static_cast<int>(std::min<int64_t>(left, 60 * 60 * 1000));
    }
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, waitMs) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
  }
}

bool SocketConnection::clientGone() const {
  // Ending one's sending side after the request (POLLRDHUP alone) is an
  // ordinary way to ask and wait for the answer; only a reset or an error
  // means the client has gone.
  pollfd p{fd_, 0, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace vexa
