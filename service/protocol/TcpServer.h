// The listener of the interface mode's port. Each accepted connection is
// served in a thread of its own by TCPServerExecute: read up to the first
// 0x00 (at most 16384 bytes, within the read time limit), decode UTF-8,
// the mode's handler, then end the service's side and take in what the client
// still sends for a short while before closing (a close with unread bytes
// resets the connection, and the client may lose the response).
// Simultaneous connections are bounded (MaxConnections; further clients wait
// in the backlog), and peers outside
// AllowedClients are closed unread with a log line. Connection threads wait
// for connections themselves and are kept for the next one once theirs is
// closed: no hand-over between threads, no freshly made thread, and the
// earliest made idle thread is woken first, so requests one after another
// are served by the same thread (one that has not run for a while answers
// the reader's bytes measurably later).
// A new thread is made only when none is left waiting, up to MaxConnections.
#pragma once
#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa {

class ServiceCore;

// The system calls connection threads wait with; tests replace them to see
// their failures handled.
struct TcpWaitCalls {
  int (*epollCtl)(int, int, int, epoll_event *) = ::epoll_ctl;
  int (*epollWait)(int, epoll_event *, int, int) = ::epoll_wait;
};

class TcpServer {
 public:
  using WaitCalls = TcpWaitCalls;

  explicit TcpServer(ServiceCore &core, WaitCalls calls = {});
  ~TcpServer();
  TcpServer(const TcpServer &) = delete;
  TcpServer &operator=(const TcpServer &) = delete;

  // Binds ListenAddress and the mode's port (or `port` when >= 0; 0 picks a
  // free one) and starts accepting. False with a reason in *error.
  bool start(std::string *error, int port = -1);
  uint16_t port() const { return port_; }
  // Stops accepting, closes connections still waiting for their request,
  // lets those being handled finish, and waits for every thread.
  void stop();
  int activeConnections() const { return active_.load(); }

 private:
  void connectionThread();
  void tcpServerExecute(int fd, std::string peer);
  void logWaitFailure(const char *call, int err);

  ServiceCore &core_;
  const WaitCalls calls_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // eventfd: wakes the accept loop and reading connections
  uint16_t port_ = 0;
  int maxConnections_ = 64;
  int64_t readTimeoutMs_ = 60000;  // 0: no limit
  std::atomic<int> active_{0};     // connections accepted and not yet closed
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::unique_ptr<class PeerFilter> filter_;
};

}  // namespace vexa
