/*
 * Makes blocking IPv4 connections to the loopback address and reports how the other side ended
 * them. ConnectLoopback does the socket work for every client here and yields either an open
 * descriptor or the errno of the failure. Its callers then treat a reset during connect as a
 * connection that was made and refused, apart from having no listener. TcpExchange and TcpClient
 * collect the answer, TcpConnection only watches for the end, and HeldPort works alone, binding a
 * port the kernel chose.
 */
#include "tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace vexa_test {

namespace {

struct Connected {
  int fd = -1;    // open on success
  int error = 0;  // errno of a failed connect
  bool reset() const { return error == ECONNRESET; }
};

// The service may accept a connection and reset it (its refusal) before
// connect() returns here; connect() then fails with ECONNRESET (or
// ECONNABORTED), which is reported as the reset it is, not as no listener.
Connected ConnectLoopback(uint16_t port) {
  Connected c;
  c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.fd < 0) {
    c.error = errno;
    return c;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(c.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    // errno is read before close(), which may overwrite it.
    c.error = errno == ECONNABORTED ? ECONNRESET : errno;
    ::close(c.fd);
    c.fd = -1;
  }
  return c;
}

}  // namespace

bool SendAndReset(uint16_t port, std::string_view bytes) {
  const int fd = ConnectLoopback(port).fd;
  if (fd < 0) return false;
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Linger switched on with a time of 0 makes close() abort the connection with a RST instead of
  // the usual FIN.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
  return true;
}

TcpReply TcpExchange(uint16_t port, const std::vector<std::string> &segments, int timeoutMs, int pauseMs) {
  TcpReply reply;
  const Connected c = ConnectLoopback(port);
  const int fd = c.fd;
  if (fd < 0) {
    reply.error = c.error;
    // Only a real connect failure gets the marker text; a reset leaves bytes empty and is told by
    // ECONNRESET in error.
    if (!c.reset()) reply.bytes = "<connect failed>";
    return reply;
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    // TCP keeps no write boundaries, so the pause gives the service time to read each segment by
    // itself. Three segments at 5 ms sleep twice, never before the first.
    if (i > 0 && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    size_t off = 0;
    while (off < segments[i].size()) {
      const ssize_t n = ::send(fd, segments[i].data() + off, segments[i].size() - off, MSG_NOSIGNAL);
      // A failed send does not end the exchange: the service may have answered and closed early,
      // and that answer is still read below.
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The limit starts anew with each poll, so it bounds silence, not the whole exchange. A
    // time-out leaves closed false and error 0.
    if (::poll(&p, 1, timeoutMs) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) reply.closed = true;
    if (n < 0) reply.error = errno;
    if (n <= 0) break;
    reply.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

TcpClient::TcpClient(uint16_t port, int timeoutMs) {
  const Connected c = ConnectLoopback(port);
  fd_ = c.fd;
  error_ = c.error;
  // Reset while connecting: it was connected, and reads find the reset.
  connected_ = fd_ >= 0 || c.reset();
  if (fd_ < 0) return;
  // 1500 ms becomes 1 s and 500000 us. A timeval of zero would mean no time limit at all.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

TcpClient::~TcpClient() {
  if (fd_ >= 0) ::close(fd_);
}

void TcpClient::Send(std::string_view bytes) {
  if (fd_ >= 0) (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

TcpReply TcpClient::ReadToEnd() {
  TcpReply r;
  // Starts from the connect error, so a reset while connecting comes back as ECONNRESET without
  // any read.
  r.error = error_;
  if (fd_ < 0) return r;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      r.bytes.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) r.closed = true;
    // A passed time limit ends here too, as EAGAIN, unlike in TcpExchange, where it leaves error
    // at 0.
    if (n < 0) r.error = errno;
    return r;
  }
}

TcpConnection::TcpConnection(uint16_t port) {
  const Connected c = ConnectLoopback(port);
  fd_ = c.fd;
  resetWhileConnecting_ = c.reset();
}

TcpConnection::~TcpConnection() {
  Close();
}

bool TcpConnection::WaitForClose(int timeoutMs) {
  if (resetWhileConnecting_) return true;
  if (fd_ < 0) return false;
  // One deadline for the whole wait: data that arrives is read and dropped without extending it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Looked at least once: WaitForClose(0) tells whether it is closed now.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // A negative time would make poll() wait without limit, hence the floor of 0.
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return false;
    char buf[256];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;  // closed (or reset) by the service
  }
}

void TcpConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Forgetting the descriptor lets the destructor call Close() again without closing a number
  // reused since.
  fd_ = -1;
}

HeldPort::HeldPort(Mode mode, uint32_t address) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  socklen_t len = sizeof a;
  // sin_port is still 0, which asks the kernel for a free port; getsockname() then writes the
  // chosen one into the same struct. If a step fails, port_ stays 0 and ok() is false.
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      (mode == kBoundOnly || ::listen(fd_, 4) == 0) &&
      ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

HeldPort::~HeldPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vexa_test
