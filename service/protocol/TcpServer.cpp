#include "protocol/TcpServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "protocol/ListenerHost.h"
#include "protocol/PeerFilter.h"
#include "protocol/RequestFramer.h"

namespace vexa {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Closing a socket with unread bytes makes the kernel answer with a reset,
// and a client may then drop the response it has not read yet (bytes after
// the NUL are allowed). So the service ends its side first, takes in what the
// client still sends for a short, bounded while, and then closes.
constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr size_t kDrainBytes = 64 * 1024;
// Out of descriptors or memory with no way to refuse the client: the
// listening socket rests this long rather than waking the loop again at once.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr auto kRefusalLogInterval = std::chrono::minutes(1);
// Descriptors kept back from connections for the log, the reader, the record
// store and the loop's own.
constexpr int kReservedDescriptors = 64;
constexpr int kAcceptsPerWake = 256;

class SocketConnection final : public Connection {
 public:
  SocketConnection(int fd, std::string peer, int stopFd) : fd_(fd), stopFd_(stopFd), peer_(std::move(peer)) {}
  // The socket is non-blocking: a full send buffer waits here, until the
  // client reads or the service stops.
  void write(std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;  // the connection is closed anyway afterwards
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        continue;
      }
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
  }
  std::string peerAddress() const override { return peer_; }

 private:
  int fd_;
  int stopFd_;
  std::string peer_;
};

// Readiness of the loop's descriptors: epoll, or poll over the same set once
// epoll has failed (the loop never waits on nothing).
class Waiter {
 public:
  using Ready = std::vector<std::pair<int, uint32_t>>;

  Waiter(const TcpWaitCalls &calls, std::function<void(const char *, int)> logFailure)
      : calls_(calls), logFailure_(std::move(logFailure)) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) logFailure_("epoll_create1", errno);
  }
  ~Waiter() {
    if (ep_ >= 0) ::close(ep_);
  }
  Waiter(const Waiter &) = delete;
  Waiter &operator=(const Waiter &) = delete;

  void watch(int fd) {
    watched_.insert(fd);
    if (ep_ < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (calls_.epollCtl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) fallBack("epoll_ctl", errno);
  }
  void unwatch(int fd) {
    watched_.erase(fd);
    if (ep_ >= 0 && calls_.epollCtl(ep_, EPOLL_CTL_DEL, fd, nullptr) != 0) fallBack("epoll_ctl", errno);
  }
  void wait(Ready &ready, int timeoutMs) {
    ready.clear();
    if (ep_ >= 0) {
      epoll_event ev[256];
      const int n = calls_.epollWait(ep_, ev, 256, timeoutMs);
      if (n >= 0) {
        for (int i = 0; i < n; ++i) ready.emplace_back(int{ev[i].data.fd}, uint32_t{ev[i].events});
        return;
      }
      if (errno == EINTR) return;
      fallBack("epoll_wait", errno);
    }
    fds_.clear();
    for (int fd : watched_) fds_.push_back({fd, POLLIN, 0});
    const int n = ::poll(fds_.data(), fds_.size(), timeoutMs);
    if (n < 0) {
      if (errno != EINTR) {
        logFailure_("poll", errno);
        ::poll(nullptr, 0, static_cast<int>(kAcceptPause.count()));  // e.g. out of memory: try again shortly
      }
      return;
    }
    for (const pollfd &p : fds_)
      if (p.revents != 0)
        ready.emplace_back(p.fd, (p.revents & POLLIN ? uint32_t{EPOLLIN} : 0u) | uint32_t{EPOLLHUP});
  }

 private:
  void fallBack(const char *call, int err) {
    logFailure_(call, err);
    ::close(ep_);
    ep_ = -1;
  }

  const TcpWaitCalls &calls_;
  std::function<void(const char *, int)> logFailure_;
  int ep_ = -1;
  std::unordered_set<int> watched_;
  std::vector<pollfd> fds_;
};

struct LoopConnection {
  enum class Phase { Reading, Handling, Draining };
  Phase phase = Phase::Reading;
  uint64_t serial = 0;  // changes with the phase; older deadlines no longer apply
  uint32_t peerAddress = 0;
  std::string peer;
  RequestFramer framer;
  size_t drained = 0;
};

struct Deadline {
  SteadyClock::time_point at;
  int fd;
  uint64_t serial;
};

int64_t millisecondsUntil(SteadyClock::time_point t, SteadyClock::time_point now) {
  if (t <= now) return 0;
  return std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
}

// Raises the descriptor soft limit to the hard one; the limit in effect.
int descriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
  if (r.rlim_cur < r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur > 1 << 30) return 1 << 30;
  return static_cast<int>(r.rlim_cur);
}

}  // namespace

TcpServer::TcpServer(ListenerHost &core, WaitCalls calls) : core_(core), calls_(calls) {}

TcpServer::~TcpServer() {
  stop();
}

bool TcpServer::start(std::string *error, int port) {
  const SysOption::Values opt = core_.sysOption().get();
  maxHandling_ = opt.maxConnections;
  readTimeoutMs_ = int64_t{opt.readTimeoutSeconds} * 1000;
  connectionLimit_ = std::max(1, std::min(opt.maxOpenConnections, descriptorLimit() - kReservedDescriptors));
  perClientLimit_ = opt.maxConnectionsPerClient;
  const int wanted = port >= 0 ? port : core_.listenPort();
  auto closeFd = [](int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    closeFd(listenFd_);
    closeFd(stopFd_);
    closeFd(wakeFd_);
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
  const int flags = ::fcntl(listenFd_, F_GETFL);
  if (flags < 0 || ::fcntl(listenFd_, F_SETFL, flags | O_NONBLOCK) != 0)
    return fail("cannot set up the listening socket");
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0 || wakeFd_ < 0) return fail("cannot create the loop's events");
  stopping_ = false;
  loopDone_ = false;
  filter_ = std::make_unique<PeerFilter>(opt.allowedClients);
  {
    // One request thread waits from the start, so the first request finds one.
    std::lock_guard lock(mutex_);
    if (!startWorker(nullptr)) return fail("cannot start a request thread");
  }
  try {
    loop_ = std::thread([this] { eventLoop(); });
  } catch (const std::system_error &e) {
    stop();
    return fail(std::string("cannot start the listener thread: ") + e.what());
  }
  return true;
}

void TcpServer::logWaitFailure(const char *call, int err) {
  core_.log().writeLog(std::string("监听等待失败:") + call + ": " + std::strerror(err));
}

bool TcpServer::startWorker(std::unique_ptr<Job> job) {
  // Called with mutex_ held.
  auto worker = std::make_unique<Worker>();
  worker->job = std::move(job);
  Worker &w = *worker;
  workers_.push_back(std::move(worker));
  const size_t index = workers_.size() - 1;
  try {
    w.thread = std::thread([this, index] { workerThread(index); });
  } catch (const std::system_error &e) {
    core_.log().writeLog(std::string("创建连接线程失败:") + e.what());
    workers_.pop_back();
    return false;
  }
  return true;
}

void TcpServer::dispatch(Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    // The request threads may be gone already: nobody would take it.
    ::close(job.fd);
    --active_;
    return;
  }
  // The earliest made idle thread first: it is the one that ran last.
  for (auto &w : workers_) {
    if (w->idle && !w->job) {
      w->job = std::make_unique<Job>(std::move(job));
      w->idle = false;
      w->wake.notify_one();
      return;
    }
  }
  if (workers_.size() < static_cast<size_t>(maxHandling_)) {
    auto owned = std::make_unique<Job>(std::move(job));
    Job *raw = owned.get();
    if (startWorker(std::move(owned))) return;
    job = std::move(*raw);  // not started: the job waits for a busy thread
  }
  waiting_.push_back(std::move(job));
}

void TcpServer::workerThread(size_t index) {
  std::unique_lock lock(mutex_);
  Worker &self = *workers_[index];
  for (;;) {
    if (!self.job) {
      if (!waiting_.empty()) {
        self.job = std::make_unique<Job>(std::move(waiting_.front()));
        waiting_.pop_front();
      } else if (stopping_) {
        return;
      } else {
        self.idle = true;
        self.wake.wait(lock, [&] { return self.job != nullptr || stopping_.load(); });
        self.idle = false;
        continue;
      }
    }
    std::unique_ptr<Job> job = std::move(self.job);
    lock.unlock();
    serve(*job);
    lock.lock();
    if (loopDone_) {
      ::shutdown(job->fd, SHUT_WR);
      ::close(job->fd);
      --active_;
    } else {
      handedBack_.push_back(job->fd);
      const uint64_t one = 1;
      if (::write(wakeFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one) && errno != EAGAIN)
        logWaitFailure("write", errno);
    }
  }
}

void TcpServer::serve(Job &job) {
  try {
    std::unique_ptr<MessageHandler> handler = core_.createHandler();
    if (!handler) return;
    SocketConnection connection(job.fd, std::move(job.peer), stopFd_);
    handler->handleMessage(connection, decodeRequestText(job.request));
  } catch (...) {
    // One connection's failure ends that connection only.
  }
}

void TcpServer::eventLoop() {
  using Phase = LoopConnection::Phase;
  Waiter waiter(calls_, [this](const char *call, int err) { logWaitFailure(call, err); });
  waiter.watch(listenFd_);
  waiter.watch(stopFd_);
  waiter.watch(wakeFd_);

  std::unordered_map<int, LoopConnection> conns;
  std::unordered_map<uint32_t, int> perClient;
  std::unordered_map<uint32_t, SteadyClock::time_point> refusalLogged;
  std::deque<Deadline> readDeadlines, drainDeadlines;  // each in time order
  uint64_t serial = 0;
  // Kept open so that, out of descriptors, a client can still be taken and
  // closed rather than left in the backlog.
  int spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  bool listenResting = false;
  SteadyClock::time_point listenRestsUntil{};

  auto closeConn = [&](int fd) {
    const auto it = conns.find(fd);
    if (it == conns.end()) return;
    if (it->second.phase != Phase::Handling) waiter.unwatch(fd);
    if (--perClient[it->second.peerAddress] <= 0) perClient.erase(it->second.peerAddress);
    conns.erase(it);
    ::close(fd);
    --active_;
  };
  auto startDrain = [&](int fd, LoopConnection &c) {
    if (::shutdown(fd, SHUT_WR) != 0) return closeConn(fd);
    c.phase = Phase::Draining;
    c.serial = ++serial;
    c.drained = 0;
    drainDeadlines.push_back({SteadyClock::now() + kDrainTime, fd, c.serial});
  };
  // Logged once a minute per address, so that a client knocking again and
  // again cannot fill the disk; the line is written before the close, so a
  // refused client finds it there.
  auto refuse = [&](int fd, uint32_t address, const std::string &peer, const char *why) {
    const auto now = SteadyClock::now();
    auto [it, fresh] = refusalLogged.try_emplace(address, now);
    if (fresh || now - it->second >= kRefusalLogInterval) {
      it->second = now;
      core_.log().writeLog(std::string(why) + peer);
      if (refusalLogged.size() > 4096)
        std::erase_if(refusalLogged, [&](const auto &e) { return now - e.second >= kRefusalLogInterval; });
    }
    // A reset, never an orderly close: the client can tell a refusal from a
    // request the service read and could not perform.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  };
  auto restListen = [&] {
    waiter.unwatch(listenFd_);
    listenResting = true;
    listenRestsUntil = SteadyClock::now() + kAcceptPause;
  };

  auto acceptAll = [&] {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
      if (spareFd < 0) spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // again, once one is free
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      bool outOfDescriptors = false;
      if (fd < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) return;
        if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;  // the client gave up
        if ((err == EMFILE || err == ENFILE) && spareFd >= 0) {
          // Free the spare to take the client and refuse it.
          ::close(spareFd);
          len = sizeof peer;
          spareFd = -1;
          fd = ::accept4(listenFd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
          if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            restListen();
            return;
          }
          outOfDescriptors = true;
        } else {
          if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM)
            logWaitFailure("accept4", err);
          restListen();  // never spin
          return;
        }
      }
      const uint32_t address = ntohl(peer.sin_addr.s_addr);
      std::string peerText = asio::ip::address_v4(address).to_string();
      if (!filter_->allows(address)) {
        refuse(fd, address, peerText, "拒绝连接:");
        continue;
      }
      if (outOfDescriptors || static_cast<int>(conns.size()) >= connectionLimit_) {
        refuse(fd, address, peerText, "连接数已达上限,拒绝连接:");
        continue;
      }
      int &fromClient = perClient[address];
      if (fromClient >= perClientLimit_) {
        refuse(fd, address, peerText, "该客户端连接数已达上限,拒绝连接:");
        continue;
      }
      ++fromClient;
      ++active_;
      LoopConnection &c = conns[fd];
      c.serial = ++serial;
      c.peerAddress = address;
      c.peer = std::move(peerText);
      if (readTimeoutMs_ > 0)
        readDeadlines.push_back(
            {SteadyClock::now() + std::chrono::milliseconds(readTimeoutMs_), fd, c.serial});
      waiter.watch(fd);
    }
  };

  auto readFrom = [&](int fd, LoopConnection &c) {
    uint8_t buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return closeConn(fd);  // closed before the 0x00, or an error
      if (c.phase == Phase::Draining) {
        c.drained += static_cast<size_t>(n);
        if (c.drained >= kDrainBytes) return closeConn(fd);
        continue;
      }
      const auto state = c.framer.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
      if (state == RequestFramer::State::TooLong) return startDrain(fd, c);
      if (state == RequestFramer::State::Complete) {
        waiter.unwatch(fd);
        c.phase = Phase::Handling;
        c.serial = ++serial;
        Job job{fd, c.peer, c.framer.request()};
        c.framer = RequestFramer();
        dispatch(std::move(job));
        return;
      }
    }
  };

  auto expire = [&](std::deque<Deadline> &deadlines, Phase phase, SteadyClock::time_point now) {
    while (!deadlines.empty() && deadlines.front().at <= now) {
      const Deadline d = deadlines.front();
      deadlines.pop_front();
      const auto it = conns.find(d.fd);
      if (it == conns.end() || it->second.serial != d.serial || it->second.phase != phase) continue;
      if (phase == Phase::Reading)
        startDrain(d.fd, it->second);  // the read time limit
      else
        closeConn(d.fd);
    }
  };

  Waiter::Ready ready;
  for (;;) {
    auto now = SteadyClock::now();
    expire(readDeadlines, Phase::Reading, now);
    expire(drainDeadlines, Phase::Draining, now);
    if (listenResting && listenRestsUntil <= now) {
      listenResting = false;
      waiter.watch(listenFd_);
    }
    int64_t timeout = -1;
    auto until = [&](SteadyClock::time_point t) {
      const int64_t ms = millisecondsUntil(t, now);
      if (timeout < 0 || ms < timeout) timeout = ms;
    };
    if (!readDeadlines.empty()) until(readDeadlines.front().at);
    if (!drainDeadlines.empty()) until(drainDeadlines.front().at);
    if (listenResting) until(listenRestsUntil);
    waiter.wait(ready, static_cast<int>(std::min<int64_t>(timeout, 60 * 60 * 1000)));
    if (stopping_) break;
    for (const auto &[fd, events] : ready) {
      if (fd == listenFd_) {
        acceptAll();
      } else if (fd == wakeFd_) {
        uint64_t count = 0;
        if (::read(wakeFd_, &count, sizeof count) < 0 && errno != EAGAIN) logWaitFailure("read", errno);
        std::vector<int> back;
        {
          std::lock_guard lock(mutex_);
          back.swap(handedBack_);
        }
        for (int b : back) {
          const auto it = conns.find(b);
          if (it == conns.end()) continue;
          waiter.watch(b);
          startDrain(b, it->second);
        }
      } else if (fd != stopFd_) {
        const auto it = conns.find(fd);
        if (it != conns.end() && it->second.phase != Phase::Handling) readFrom(fd, it->second);
      }
    }
  }

  // Connections still waiting for their request, or draining, close now;
  // those with a request thread are closed by it.
  std::vector<int> open;
  for (const auto &[fd, c] : conns)
    if (c.phase != Phase::Handling) open.push_back(fd);
  for (int fd : open) closeConn(fd);
  if (spareFd >= 0) ::close(spareFd);
  std::lock_guard lock(mutex_);
  loopDone_ = true;
  for (int fd : handedBack_) {
    ::close(fd);
    --active_;
  }
  handedBack_.clear();
}

void TcpServer::stop() {
  if (listenFd_ < 0) return;
  std::vector<std::unique_ptr<Worker>> workers;
  {
    // Requests waiting for their turn are dropped; those being handled finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Job &job : waiting_) {
      ::close(job.fd);
      --active_;
    }
    waiting_.clear();
    for (auto &w : workers_) w->wake.notify_one();
  }
  const uint64_t one = 1;
  if (::write(stopFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) logWaitFailure("write", errno);
  if (loop_.joinable()) loop_.join();
  {
    // No thread is made once stopping: the list is complete.
    std::lock_guard lock(mutex_);
    for (auto &w : workers_) w->wake.notify_one();
  }
  // Joined without the lock; the list itself is left alone until all are done.
  for (auto &w : workers_)
    if (w->thread.joinable()) w->thread.join();
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  ::close(listenFd_);
  listenFd_ = -1;
  ::close(stopFd_);
  stopFd_ = -1;
  ::close(wakeFd_);
  wakeFd_ = -1;
}

}  // namespace vexa
