#include "protocol/ConnectionLoop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/LogFile.h"
#include "protocol/PeerFilter.h"
#include "protocol/RequestThreads.h"

namespace vexa {

namespace {

// Closing a socket with unread bytes makes the kernel answer with a reset,
// and a client may then drop the response it has not read yet (bytes after
// the NUL are allowed). So the service ends its side first, takes in what the
// client still sends for a short, bounded while, and then closes.
constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr size_t kDrainBytes = 64 * 1024;
// Out of descriptors or memory with no way to refuse the client: the
// listening socket rests this long rather than waking the loop again at once.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr int kAcceptsPerWake = 256;
constexpr int64_t kLongestWaitMs = 60 * 60 * 1000;

std::string addressText(uint32_t address) {
  in_addr a{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

ConnectionLoop::ConnectionLoop(Events events, Limits limits, const PeerFilter &filter,
                               RequestThreads &threads, LogFile &log, std::atomic<int> &open,
                               const TcpWaitCalls &calls)
    : events_(events),
      limits_(limits),
      filter_(filter),
      threads_(threads),
      log_(log),
      open_(open),
      waiter_(calls, [this](const char *call, int err) { logFailure(call, err); }),
      refusals_(log) {
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // A served connection goes straight into the waiter: the loop is not
  // woken just to add it, and wakes on the client's end as it would anyway.
  threads_.watchServedWith([this](int fd) { return waiter_.watchFromOtherThread(fd); });
}

ConnectionLoop::~ConnectionLoop() {
  threads_.watchServedWith(nullptr);
  if (spareFd_ >= 0) ::close(spareFd_);
}

void ConnectionLoop::logFailure(const char *call, int err) {
  log_.writeLog(std::string("监听等待失败:") + call + ": " + std::strerror(err));
}

void ConnectionLoop::run() {
  waiter_.watch(events_.listen);
  waiter_.watch(events_.stop);
  waiter_.watch(events_.wake);
  ReadinessWaiter::Ready ready;
  bool stopping = false;
  while (!stopping) {
    // Served connections the loop was not woken for (their clients have
    // neither sent nor closed yet) are taken at every turn.
    if (handling_ > 0) takeServed();
    const auto now = Clock::now();
    expire(now);
    if (listenResting_ && listenRestsUntil_ <= now) {
      listenResting_ = false;
      waiter_.watch(events_.listen);
    }
    waiter_.wait(ready, waitTime(now));
    for (const auto &[fd, events] : ready) {
      if (fd == events_.stop) {
        stopping = true;
        break;
      }
      if (fd == events_.listen) {
        acceptAll();
      } else if (fd == events_.wake) {
        uint64_t count = 0;
        if (::read(events_.wake, &count, sizeof count) < 0 && errno != EAGAIN) logFailure("read", errno);
        takeServed();
      } else if (auto it = conns_.find(fd); it != conns_.end()) {
        // A connection still handled here was put in the waiter by its
        // request thread: it is among the served ones.
        if (it->second.phase == Phase::Handling) {
          takeServed();
          it = conns_.find(fd);
        }
        if (it != conns_.end() && it->second.phase != Phase::Handling) readFrom(fd, it->second);
      }
    }
  }
  // Connections still waiting for their request, or draining, close now;
  // those with a request thread are closed by it.
  std::vector<int> open;
  for (const auto &[fd, c] : conns_)
    if (c.phase != Phase::Handling) open.push_back(fd);
  for (int fd : open) closeConn(fd);
  threads_.loopEnded();
}

void ConnectionLoop::acceptAll() {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    if (spareFd_ < 0) spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // again, once one is free
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd =
        ::accept4(events_.listen, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    bool outOfDescriptors = false;
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;  // the client gave up
      if ((err != EMFILE && err != ENFILE) || spareFd_ < 0) {
        if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM) logFailure("accept4", err);
        restListen();  // never spin
        return;
      }
      // Free the spare to take the client.
      ::close(spareFd_);
      spareFd_ = -1;
      len = sizeof peer;
      fd = ::accept4(events_.listen, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) restListen();
        return;
      }
      outOfDescriptors = true;
    }
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    admit(fd, address, addressText(address), outOfDescriptors);
  }
}

void ConnectionLoop::admit(int fd, uint32_t address, std::string peer, bool outOfDescriptors) {
  // The line is written before the close, so a refused client finds it there.
  // A reset, never an orderly close: the client can tell a refusal from a
  // request the service read and could not perform.
  auto refuse = [&](const char *why) {
    refusals_.note(address, why, peer, Clock::now());
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  };
  if (!filter_.allows(address)) return refuse("拒绝连接:");
  const auto fromClient = perClient_.find(address);
  if (fromClient != perClient_.end() && fromClient->second >= limits_.connectionsPerClient)
    return refuse("该客户端连接数已达上限,拒绝连接:");
  if (outOfDescriptors || static_cast<int>(conns_.size()) >= limits_.openConnections) {
    if (!closeLongestWaiting()) return refuse("连接数已达上限,拒绝连接:");
  }
  ++perClient_[address];
  ++open_;
  Conn &c = conns_[fd];
  c.serial = ++serial_;
  c.address = address;
  c.peer = std::move(peer);
  reading_.push_back({Clock::now(), fd, c.serial});
  waiter_.watch(fd);
  // A client usually sends right after connecting: its request may be here
  // already, without another trip through the waiter.
  readFrom(fd, c);
}

// At the bound, a connection that has sent nothing whole for the longest time
// gives its place to the newcomer, so that idle connections cannot keep a
// client with a request out.
bool ConnectionLoop::closeLongestWaiting() {
  while (!reading_.empty()) {
    const Entry e = reading_.front();
    reading_.pop_front();
    if (!current(e, Phase::Reading)) continue;
    const Conn &c = conns_.at(e.fd);
    refusals_.note(c.address, "连接数已达上限,关闭等待最久的连接:", c.peer, Clock::now());
    closeConn(e.fd, true);
    return true;
  }
  return false;
}

void ConnectionLoop::readFrom(int fd, Conn &c) {
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      // A client that ends (or fails) halfway through its request is told in
      // the log how much arrived; one that sent nothing only looked.
      if (c.phase == Phase::Reading && c.framer.received() > 0)
        refusals_.note(
            c.address,
            "请求在0x00之前连接已结束,已收到" + std::to_string(c.framer.received()) + "字节,断开连接:",
            c.peer, Clock::now());
      return closeConn(fd);
    }
    if (c.phase == Phase::Draining) {
      c.drained += static_cast<size_t>(n);
      if (c.drained >= kDrainBytes) return closeConn(fd);
      continue;
    }
    const auto state = c.framer.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
    if (state == RequestFramer::State::TooLong) {
      refusals_.note(c.address,
                     "请求超过" + std::to_string(RequestFramer::kMaxRequest) + "字节(已收到" +
                         std::to_string(c.framer.received()) + "字节),断开连接:",
                     c.peer, Clock::now());
      return startDrain(fd, c, false);
    }
    if (state == RequestFramer::State::Complete) return requestComplete(fd, c);
  }
}

void ConnectionLoop::requestComplete(int fd, Conn &c) {
  Request request{fd, c.address, c.peer, c.framer.request()};
  c.framer = RequestFramer();
  switch (threads_.dispatch(request)) {
    case RequestThreads::Dispatch::Taken:
      break;
    case RequestThreads::Dispatch::OverClientLimit:
      // Requests of one address waiting for the one reader would keep
      // everyone else away from it: the excess is refused with a reset, as
      // every refusal is, so the client can tell it from an unperformed one.
      refusals_.note(c.address, "该客户端请求数已达上限,拒绝请求:", c.peer, Clock::now());
      return closeConn(fd, true);
    case RequestThreads::Dispatch::Stopping:
      return closeConn(fd);
  }
  waiter_.unwatch(fd);
  c.phase = Phase::Handling;
  c.serial = ++serial_;
  ++handling_;
}

void ConnectionLoop::takeServed() {
  for (const Served &s : threads_.takeServed()) {
    const auto it = conns_.find(s.fd);
    if (it == conns_.end()) continue;
    --handling_;
    if (s.cut) {
      closeConn(s.fd, true);
    } else {
      if (!s.watched) waiter_.watch(s.fd);
      startDrain(s.fd, it->second, true, s.watched ? s.at : Clock::now());
    }
  }
}

void ConnectionLoop::startDrain(int fd, Conn &c, bool sideEnded, Clock::time_point since) {
  if (!sideEnded && ::shutdown(fd, SHUT_WR) != 0) return closeConn(fd);
  c.phase = Phase::Draining;
  c.serial = ++serial_;
  c.drained = 0;
  // Kept in deadline order; one served a while ago may go before the last.
  const Entry e{since + kDrainTime, fd, c.serial};
  const auto at = std::upper_bound(draining_.begin(), draining_.end(), e.at,
                                   [](Clock::time_point t, const Entry &d) { return t < d.at; });
  draining_.insert(at, e);
}

void ConnectionLoop::closeConn(int fd, bool reset) {
  const auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  if (it->second.phase != Phase::Handling) waiter_.unwatch(fd);
  if (const auto p = perClient_.find(it->second.address); p != perClient_.end() && --p->second <= 0)
    perClient_.erase(p);
  conns_.erase(it);
  if (reset) {
    // Unsent bytes are dropped at once instead of being kept for a client
    // that does not take them.
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  ::close(fd);
  --open_;
}

bool ConnectionLoop::current(const Entry &e, Phase phase) const {
  const auto it = conns_.find(e.fd);
  return it != conns_.end() && it->second.serial == e.serial && it->second.phase == phase;
}

void ConnectionLoop::expire(Clock::time_point now) {
  while (!reading_.empty()) {
    const Entry e = reading_.front();
    if (current(e, Phase::Reading)) {
      if (limits_.readTime.count() <= 0 || now < e.at + limits_.readTime) break;
      startDrain(e.fd, conns_.at(e.fd), false);  // the read time limit
    }
    reading_.pop_front();
  }
  // Entries of connections that have moved on, held up behind one still reading.
  if (reading_.size() > 2 * conns_.size() + 64)
    std::erase_if(reading_, [&](const Entry &e) { return !current(e, Phase::Reading); });
  // Entries of connections already closed go at once, so that their
  // deadlines do not wake the loop for nothing.
  while (!draining_.empty()) {
    const Entry e = draining_.front();
    const bool live = current(e, Phase::Draining);
    if (live && now < e.at) break;
    draining_.pop_front();
    if (live) closeConn(e.fd);
  }
}

int ConnectionLoop::waitTime(Clock::time_point now) const {
  int64_t timeout = -1;
  auto until = [&](Clock::time_point t) {
    const int64_t ms = t <= now ? 0 : std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    if (timeout < 0 || ms < timeout) timeout = ms;
  };
  if (!reading_.empty() && limits_.readTime.count() > 0) until(reading_.front().at + limits_.readTime);
  if (!draining_.empty()) until(draining_.front().at);
  if (listenResting_) until(listenRestsUntil_);
  // A connection served since the last wake is found by then at the latest,
  // so its drain ends in time even if its client neither sends nor closes.
  if (handling_ > 0) until(now + kDrainTime);
  return static_cast<int>(std::min(timeout, kLongestWaitMs));
}

void ConnectionLoop::restListen() {
  waiter_.unwatch(events_.listen);
  listenResting_ = true;
  listenRestsUntil_ = Clock::now() + kAcceptPause;
}

}  // namespace vexa
