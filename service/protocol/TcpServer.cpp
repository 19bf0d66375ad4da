#include "protocol/TcpServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "core/ServiceCore.h"
#include "protocol/PeerFilter.h"
#include "protocol/RequestFramer.h"

namespace vexa {

namespace {

class SocketConnection final : public Connection {
 public:
  SocketConnection(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}
  void write(std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // the connection is closed anyway afterwards
      }
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
  }
  std::string peerAddress() const override { return peer_; }

 private:
  int fd_;
  std::string peer_;
};

// Waits for `fd` to become readable, or the stop event, until `deadline`.
// True when fd is readable.
bool waitReadable(int fd, int stopFd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000 * 60 * 60)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Closing a socket with unread bytes makes the kernel answer with a reset,
// and a client may then drop the response it has not read yet (bytes after
// the NUL are allowed). So the service ends its side first, takes in what the
// client still sends for a short, bounded while, and then closes.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr size_t kDrainBytes = 64 * 1024;

void closeConnection(int fd, int stopFd) {
  if (::shutdown(fd, SHUT_WR) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + kDrainTime;
    size_t discarded = 0;
    uint8_t buf[4096];
    while (discarded < kDrainBytes && waitReadable(fd, stopFd, deadline)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // the client's end, or an error
      discarded += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

}  // namespace

TcpServer::TcpServer(ServiceCore &core, WaitCalls calls) : core_(core), calls_(calls) {}

TcpServer::~TcpServer() {
  stop();
}

bool TcpServer::start(std::string *error, int port) {
  const SysOption::Values opt = core_.sysOption().get();
  maxConnections_ = opt.maxConnections;
  readTimeoutMs_ = int64_t{opt.readTimeoutSeconds} * 1000;
  const int wanted = port >= 0 ? port : core_.listenPort();
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  if (wanted < 0 || wanted > 65535) return fail("port " + std::to_string(wanted) + " is not a TCP port");
  asio::error_code ec;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(opt.listenAddress, ec);
  if (ec) return fail("ListenAddress \"" + opt.listenAddress + "\" is not an IPv4 address");

  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  const asio::ip::tcp::endpoint endpoint(address, static_cast<uint16_t>(wanted));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return fail("cannot listen on " + opt.listenAddress + ":" + std::to_string(wanted) + ": " + ec.message());
  port_ = acceptor.local_endpoint(ec).port();
  listenFd_ = acceptor.release(ec);
  if (ec) return fail("cannot take the listening socket: " + ec.message());
  // Threads wait for connections in epoll and take them without blocking.
  const int flags = ::fcntl(listenFd_, F_GETFL);
  if (flags < 0 || ::fcntl(listenFd_, F_SETFL, flags | O_NONBLOCK) != 0)
    return fail("cannot set up the listening socket");
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) return fail("cannot create the stop event");
  stopping_ = false;
  filter_ = std::make_unique<PeerFilter>(opt.allowedClients);
  std::lock_guard lock(mutex_);
  try {
    threads_.emplace_back([this] { connectionThread(); });
  } catch (const std::system_error &e) {
    ::close(stopFd_);
    stopFd_ = -1;
    return fail(std::string("cannot start a connection thread: ") + e.what());
  }
  return true;
}

void TcpServer::logWaitFailure(const char *call, int err) {
  core_.log().writeLog(std::string("监听等待失败:") + call + ": " + std::strerror(err));
}

void TcpServer::connectionThread() {
  // Each thread has its own epoll with the listening socket registered
  // exclusively: the kernel wakes the earliest registered thread that is
  // waiting, so one after another the same thread serves, rather than the
  // waiting threads taking turns (a thread that last ran a request ago
  // answers the reader's bytes measurably later). The stop event wakes all.
  // A wait that cannot be set up or fails is logged and the thread goes on
  // with poll, which needs no registration: it never waits on nothing.
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) {
    logWaitFailure("epoll_create1", errno);
  } else {
    epoll_event listenEv{};
    listenEv.events = EPOLLIN | EPOLLEXCLUSIVE;
    listenEv.data.fd = listenFd_;
    epoll_event stopEv{};
    stopEv.events = EPOLLIN;
    stopEv.data.fd = stopFd_;
    if (calls_.epollCtl(ep, EPOLL_CTL_ADD, listenFd_, &listenEv) != 0 ||
        calls_.epollCtl(ep, EPOLL_CTL_ADD, stopFd_, &stopEv) != 0) {
      logWaitFailure("epoll_ctl", errno);
      ::close(ep);
      ep = -1;
    }
  }
  for (;;) {
    if (ep >= 0) {
      epoll_event ev[2];
      if (calls_.epollWait(ep, ev, 2, -1) < 0 && errno != EINTR) {
        logWaitFailure("epoll_wait", errno);
        ::close(ep);
        ep = -1;
        continue;
      }
    } else {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        logWaitFailure("poll", errno);
        std::this_thread::sleep_for(kRetryPause);  // e.g. out of memory: try again shortly
      }
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd =
        stopping_ ? -1 : ::accept4(listenFd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      if (ep >= 0) ::close(ep);
      return;
    }
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED || err == EPROTO)
        continue;  // another thread took it, or the client gave up
      // Out of descriptors or memory (let others close), or worse: never spin.
      if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM) logWaitFailure("accept4", err);
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    const uint32_t peerAddress = ntohl(peer.sin_addr.s_addr);
    std::string peerText = asio::ip::address_v4(peerAddress).to_string();
    if (!filter_->allows(peerAddress)) {
      core_.log().writeLog("拒绝连接:" + peerText);
      ::close(fd);
      continue;
    }
    {
      // Keep one thread waiting for connections while below the bound; at the
      // bound further clients wait in the backlog until a thread is free.
      std::lock_guard lock(mutex_);
      const int busy = ++active_;
      if (static_cast<size_t>(busy) >= threads_.size() && busy < maxConnections_ && !stopping_) {
        try {
          threads_.emplace_back([this] { connectionThread(); });
        } catch (const std::system_error &e) {
          // This thread waits again once its connection is done.
          core_.log().writeLog(std::string("创建连接线程失败:") + e.what());
        }
      }
    }
    tcpServerExecute(fd, std::move(peerText));
    closeConnection(fd, stopFd_);
    --active_;
  }
}

void TcpServer::tcpServerExecute(int fd, std::string peer) {
  try {
    std::unique_ptr<MessageHandler> handler = core_.createHandler();
    if (!handler) return;
    RequestFramer framer;
    const auto deadline = readTimeoutMs_ > 0
                              ? std::chrono::steady_clock::now() + std::chrono::milliseconds(readTimeoutMs_)
                              : std::chrono::steady_clock::time_point::max();
    uint8_t buf[4096];
    while (framer.state() == RequestFramer::State::NeedMore) {
      if (!waitReadable(fd, stopFd_, deadline)) return;  // time limit, or the service stops
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // closed before the 0x00
      framer.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
    }
    if (framer.state() != RequestFramer::State::Complete) return;
    SocketConnection connection(fd, std::move(peer));
    handler->handleMessage(connection, decodeRequestText(framer.request()));
  } catch (...) {
    // One connection's failure ends that connection only.
  }
}

void TcpServer::stop() {
  if (listenFd_ < 0) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Wakes the threads waiting for connections and the connections still
  // waiting for their request; those being handled finish.
  if (::shutdown(listenFd_, SHUT_RDWR) != 0) logWaitFailure("shutdown", errno);
  const uint64_t one = 1;
  if (::write(stopFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) logWaitFailure("write", errno);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread &t : threads) t.join();
  ::close(listenFd_);
  listenFd_ = -1;
  ::close(stopFd_);
  stopFd_ = -1;
}

}  // namespace vexa
