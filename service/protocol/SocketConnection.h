// A request's connection as its handler sees it: the socket (non-blocking),
// the peer's address, and whether the client is still there.
#pragma once
#include <chrono>
#include <string>

#include "core/MessageHandler.h"

namespace vexa {

class SocketConnection final : public Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // `stopFd` becomes readable when the service stops; `writeLimit` bounds
  // the time a response may take to go out (zero: none).
  SocketConnection(int fd, std::string peer, int stopFd, std::chrono::milliseconds writeLimit)
      : fd_(fd), stopFd_(stopFd), writeLimit_(writeLimit), peer_(std::move(peer)) {}

  // A full send buffer waits here until the client reads, the write limit
  // passes or the service stops; the last two leave timedOut() or the
  // response unsent.
  void write(std::span<const uint8_t> bytes) override;
  std::string peerAddress() const override { return peer_; }
  // The client has reset the connection, or it failed. A client that has
  // only ended its sending side still waits for its answer.
  bool clientGone() const override;
  bool timedOut() const { return timedOut_; }

 private:
  int fd_;
  int stopFd_;
  std::chrono::milliseconds writeLimit_;
  std::string peer_;
  bool timedOut_ = false;
};

}  // namespace vexa
