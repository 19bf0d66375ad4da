/*
 * Builds the IPv4 socket that clients connect to, returning early on a failed step with fd still
 * -1 and the reason in error.
 */
#include "protocol/ListenSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexa {

ListenSocket openListenSocket(const std::string &address, int port) {
  ListenSocket out;
  // Checked before the cast to 16 bits, where 65536 would become 0 and bind an arbitrary port.
  if (port < 0 || port > 65535) {
    out.error = "port " + std::to_string(port) + " is not a TCP port";
    return out;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
    out.error = "ListenAddress \"" + address + "\" is not an IPv4 address";
    return out;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  socklen_t len = sizeof a;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    out.error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    // Closed only after the message is built, since close may overwrite errno.
    if (fd >= 0) ::close(fd);
    return out;
  }
  out.fd = fd;
  // getsockname has rewritten a, so a requested port 0 comes back as the real one.
  out.port = ntohs(a.sin_port);
  return out;
}

}  // namespace vexa
