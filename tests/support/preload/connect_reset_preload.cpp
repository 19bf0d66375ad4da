// Preloaded into a client: every connect() fails with ECONNRESET, as it does
// when the service accepts and resets the connection (its refusal) before
// connect() has returned -- a race too rare to wait for.
#include <sys/socket.h>

#include <cerrno>

extern "C" int connect(int, const sockaddr *, socklen_t) {
  errno = ECONNRESET;
  return -1;
}
