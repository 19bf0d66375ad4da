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

using std::chrono::milliseconds;

TcpReply ReplyOf(const vexa::Received &r) {
  return {r.bytes, r.ending == vexa::Ending::Closed, r.ending == vexa::Ending::TimedOut ? 0 : r.error};
}

}  // namespace

bool SendAndReset(uint16_t port, std::string_view bytes) {
  vexa::ClientSocket s = vexa::ClientSocket::connectTo(port);
  if (!s.connected()) return false;
  s.sendAll(bytes);
  s.reset();
  return true;
}

TcpReply TcpExchange(uint16_t port, const std::vector<std::string> &segments, int timeoutMs, int pauseMs) {
  vexa::ClientSocket s = vexa::ClientSocket::connectTo(port);
  if (!s.connected() && !s.resetWhileConnecting()) return {"<connect failed>", false, s.error()};
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0 && pauseMs > 0) std::this_thread::sleep_for(milliseconds(pauseMs));
    if (!s.sendAll(segments[i])) break;
  }
  // Until nothing comes for timeoutMs.
  return ReplyOf(s.receiveToEnd(milliseconds(timeoutMs), true));
}

TcpClient::TcpClient(uint16_t port, int timeoutMs)
    : socket_(vexa::ClientSocket::connectTo(port)), timeoutMs_(timeoutMs) {}

TcpClient::~TcpClient() = default;

bool TcpClient::connected() const {
  // Reset while connecting: it was connected, and reads find the reset.
  return socket_.connected() || socket_.resetWhileConnecting();
}

void TcpClient::Send(std::string_view bytes) {
  socket_.sendAll(bytes);
}

TcpReply TcpClient::ReadToEnd() {
  if (!connected()) return {"", false, socket_.error()};
  return ReplyOf(socket_.receiveToEnd(milliseconds(timeoutMs_), true));
}

TcpConnection::TcpConnection(uint16_t port) : socket_(vexa::ClientSocket::connectTo(port)) {}

TcpConnection::~TcpConnection() = default;

bool TcpConnection::connected() const {
  return socket_.connected() || socket_.resetWhileConnecting();
}

bool TcpConnection::WaitForClose(int timeoutMs) {
  if (socket_.resetWhileConnecting()) return true;
  if (!socket_.connected()) return false;
  // Looked at least once: WaitForClose(0) tells whether it is closed now.
  const vexa::Received r = socket_.receiveToEnd(milliseconds(timeoutMs));
  return r.ending != vexa::Ending::TimedOut;
}

void TcpConnection::Close() {
  socket_.close();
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
