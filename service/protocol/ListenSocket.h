// The listening socket: an IPv4 address in dotted form and a port, bound with
// address reuse, non-blocking, close-on-exec.
#pragma once
#include <cstdint>
#include <string>

namespace vexa {

struct ListenSocket {
  int fd = -1;        // -1: failed, the reason in `error`
  uint16_t port = 0;  // the port bound (the one picked when 0 was asked for)
  std::string error;
};

ListenSocket openListenSocket(const std::string &address, int port);

}  // namespace vexa
