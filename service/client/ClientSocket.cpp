#include "client/ClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vexa {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `end` for poll(), -1 without an end.
int msLeft(std::optional<Clock::time_point> end) {
  if (!end) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A connect() that may not take longer than `limit`: non-blocking, then
// waiting for the socket to become writable. 0 or the errno.
int connectWithin(int fd, const sockaddr_in &to, std::optional<std::chrono::milliseconds> limit) {
  const auto *addr = reinterpret_cast<const sockaddr *>(&to);
  if (!limit) {
    while (::connect(fd, addr, sizeof to) != 0)
      if (errno != EINTR) return errno;
    return 0;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int error = ::connect(fd, addr, sizeof to) == 0 ? 0 : errno;
  if (error == EINPROGRESS) {
    const auto end = Clock::now() + *limit;
    pollfd p{fd, POLLOUT, 0};
    int n;
    while ((n = ::poll(&p, 1, msLeft(end))) < 0 && errno == EINTR) {
    }
    socklen_t len = sizeof error;
    if (n == 0)
      error = ETIMEDOUT;
    else if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
      error = errno;
  }
  ::fcntl(fd, F_SETFL, flags);
  return error;
}

}  // namespace

Outcome outcomeOf(const Received &r) {
  // A complete answer ends with its NUL, whatever came after it.
  if (!r.bytes.empty() && (r.ending != Ending::TimedOut || r.bytes.back() == '\0')) return Outcome::Answered;
  switch (r.ending) {
    case Ending::Closed:
      return Outcome::NotPerformed;
    case Ending::Reset:
      return Outcome::Refused;
    case Ending::TimedOut:
      return Outcome::NoAnswer;
    case Ending::Failed:
      break;
  }
  return Outcome::NoConnection;
}

ClientSocket ClientSocket::connectTo(uint16_t port, uint32_t address, uint32_t source,
                                     std::optional<std::chrono::milliseconds> limit) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  return connectTo(to, source, limit);
}

ClientSocket ClientSocket::connectTo(const sockaddr_in &address, uint32_t source,
                                     std::optional<std::chrono::milliseconds> limit) {
  ClientSocket s;
  s.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd_ < 0) {
    s.error_ = errno;
    return s;
  }
  if (source != 0) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    if (::bind(s.fd_, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
      s.error_ = errno;
      s.close();
      return s;
    }
  }
  // The service may accept and reset the connection (its refusal) before
  // connect() returns; ECONNABORTED says the same on some systems.
  if (const int error = connectWithin(s.fd_, address, limit); error != 0) {
    s.close();
    s.error_ = error == ECONNABORTED ? ECONNRESET : error;
  }
  return s;
}

ClientSocket::~ClientSocket() {
  close();
}

ClientSocket::ClientSocket(ClientSocket &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::exchange(other.error_, 0)) {}

ClientSocket &ClientSocket::operator=(ClientSocket &&other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::exchange(other.error_, 0);
  }
  return *this;
}

bool ClientSocket::sendAll(std::string_view bytes) {
  if (fd_ < 0) return false;
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EPIPE;
      return false;
    }
    at += static_cast<size_t>(n);
  }
  return true;
}

Received ClientSocket::receiveToEnd(std::optional<std::chrono::milliseconds> limit, bool idle) {
  Received r;
  if (fd_ < 0) {
    r.ending = resetWhileConnecting() ? Ending::Reset : Ending::Failed;
    r.error = error_;
    return r;
  }
  std::optional<Clock::time_point> end;
  if (limit) end = Clock::now() + *limit;
  char buf[4096];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, msLeft(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      r.ending = Ending::TimedOut;
      return r;
    }
    const ssize_t n = ready < 0 ? -1 : ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      r.bytes.append(buf, static_cast<size_t>(n));
      if (idle && limit) end = Clock::now() + *limit;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      r.ending = Ending::Closed;
    } else {
      r.error = errno;
      r.ending = errno == ECONNRESET ? Ending::Reset : Ending::Failed;
    }
    return r;
  }
}

Received ClientSocket::exchange(std::string_view request, std::optional<std::chrono::milliseconds> limit) {
  if (!connected() || sendAll(request)) return receiveToEnd(limit);
  // A refusal can reset the connection while the request is still going
  // out: the send fails, and the receive finds nothing more to report.
  const int sendError = error();
  Received r = receiveToEnd(limit);
  if (r.bytes.empty() && (sendError == ECONNRESET || sendError == EPIPE))
    return {.bytes = {}, .ending = Ending::Reset, .error = ECONNRESET};
  if (r.bytes.empty()) return {.bytes = {}, .ending = Ending::Failed, .error = sendError};
  return r;
}

void ClientSocket::reset() {
  if (fd_ < 0) return;
  const linger now{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close();
}

void ClientSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int ClientSocket::release() {
  return std::exchange(fd_, -1);
}

Received exchange(uint16_t port, std::string_view request, std::optional<std::chrono::milliseconds> limit) {
  ClientSocket s = ClientSocket::connectTo(port, INADDR_LOOPBACK, 0, limit);
  return s.exchange(request, limit);
}

}  // namespace vexa
