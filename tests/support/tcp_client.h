// Loopback TCP clients for the service tests: one request and everything the
// service answers, and a connection that stays open until the test drops it;
// all on the protocol's one client (service/client/ClientSocket.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/ClientSocket.h"

namespace vexa_test {

struct TcpReply {
  std::string bytes;    // everything received
  bool closed = false;  // the service closed the connection (not a time-out or an error)
  int error = 0;        // errno of a failed connect or receive (ECONNRESET for a reset)
};

// A blocking client of 127.0.0.1:port (connects at construction), for tests
// that time their own writes.
class TcpClient {
 public:
  explicit TcpClient(uint16_t port, int timeoutMs = 10000);
  ~TcpClient();
  TcpClient(const TcpClient &) = delete;
  TcpClient &operator=(const TcpClient &) = delete;
  bool connected() const;
  // One write of `bytes`.
  void Send(std::string_view bytes);
  // Reads until the service closes, a receive fails or the time limit passes.
  TcpReply ReadToEnd();

 private:
  vexa::ClientSocket socket_;
  int timeoutMs_;
};

// Connects to 127.0.0.1:port, sends each segment in its own write (pausing
// pauseMs between them), then reads until the service closes or nothing
// comes for timeoutMs.
TcpReply TcpExchange(uint16_t port, const std::vector<std::string> &segments, int timeoutMs = 10000,
                     int pauseMs = 5);

// Connects, sends `bytes` and resets the connection at once, as a client
// that gives up does (false when the connect failed).
bool SendAndReset(uint16_t port, std::string_view bytes);

// A client that connects and sends nothing; closed when destroyed or Close()d.
class TcpConnection {
 public:
  explicit TcpConnection(uint16_t port);
  ~TcpConnection();
  TcpConnection(const TcpConnection &) = delete;
  TcpConnection &operator=(const TcpConnection &) = delete;
  bool connected() const;
  // True once the service has closed its side (within timeoutMs; 0: already).
  bool WaitForClose(int timeoutMs);
  void Close();

 private:
  vexa::ClientSocket socket_;
};

// A port the system picked, held by this process until destroyed: listening
// (no one else can listen on it) or only bound (connections are refused).
class HeldPort {
 public:
  enum Mode { kListening, kBoundOnly };
  // `address` in host order: INADDR_LOOPBACK, or INADDR_ANY for every address.
  explicit HeldPort(Mode mode = kListening, uint32_t address = 0x7F000001);
  ~HeldPort();
  HeldPort(const HeldPort &) = delete;
  HeldPort &operator=(const HeldPort &) = delete;
  bool ok() const { return port_ != 0; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vexa_test
