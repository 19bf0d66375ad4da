// The client side of the member protocol over TCP, for vexa-request, the
// tests and the benchmarks alike: connect (the service's refusal may reset
// the connection before connect() returns), send, read everything up to the
// service's close, and tell the outcomes a client handles apart.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// How reading a connection ended.
enum class Ending {
  Closed,    // the service closed its side
  Reset,     // the service reset the connection
  TimedOut,  // the time given passed first
  Failed,    // another receive error
};

struct Received {
  std::string bytes;
  Ending ending = Ending::Closed;
  int error = 0;  // errno behind Reset and Failed
};

// What one request came to, as a client acts on it.
enum class Outcome {
  Answered,      // an answer arrived (its ResultCode says 200 or 500)
  NotPerformed,  // read, then closed without an answer: the service could not perform it
  Refused,       // reset: not among AllowedClients, or too many connections or requests
  NoAnswer,      // the time given passed without the service's close
  NoConnection,  // nothing listens there, or the connection broke otherwise
};

Outcome outcomeOf(const Received &received);

class ClientSocket {
 public:
  // A connection to an IPv4 address (127.0.0.1 by default), from `source`
  // when it is given (host order, any 127.x.y.z: a load that looks like
  // several clients). Waits at most `limit` for connect() when given.
  static ClientSocket connectTo(uint16_t port, uint32_t address = INADDR_LOOPBACK, uint32_t source = 0,
                                std::optional<std::chrono::milliseconds> limit = std::nullopt);
  static ClientSocket connectTo(const sockaddr_in &address, uint32_t source = 0,
                                std::optional<std::chrono::milliseconds> limit = std::nullopt);

  ClientSocket() = default;
  ~ClientSocket();
  ClientSocket(ClientSocket &&other) noexcept;
  ClientSocket &operator=(ClientSocket &&other) noexcept;
  ClientSocket(const ClientSocket &) = delete;
  ClientSocket &operator=(const ClientSocket &) = delete;

  bool connected() const { return fd_ >= 0; }
  // The service accepted and reset the connection before connect() returned:
  // its refusal, not a missing listener.
  bool resetWhileConnecting() const { return error_ == ECONNRESET && fd_ < 0; }
  // errno of the failed connect or send; 0 otherwise.
  int error() const { return error_; }
  int fd() const { return fd_; }

  // All of `bytes`; false (error() says why) when the connection broke.
  bool sendAll(std::string_view bytes);
  // Everything up to the service's close or reset. `limit`: the longest it
  // waits in all, or (`idle`) for the next bytes; none waits for ever.
  Received receiveToEnd(std::optional<std::chrono::milliseconds> limit = std::nullopt, bool idle = false);
  // One request on this connection (as given: the caller adds the NUL) and
  // everything up to the end; a send the service's reset broke is that reset.
  Received exchange(std::string_view request, std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Ends the connection with a reset, as a client that gives up does.
  void reset();
  void close();
  // Hands the descriptor over; the caller closes it.
  int release();

 private:
  int fd_ = -1;
  int error_ = 0;
};

// One request and its answer: connects, sends `request` as given (the
// caller adds the NUL), reads to the end. A refusal that beats connect()
// reads as the reset it is.
Received exchange(uint16_t port, std::string_view request,
                  std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace vexa
