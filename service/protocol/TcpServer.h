// The listener of the interface mode's port.
//
// One event-loop thread accepts and reads every connection (non-blocking
// sockets in epoll): it frames each request up to the first 0x00 (at most
// 16384 bytes, within the read time limit counted from the accept) and hands
// only complete requests to the request threads. An idle or slow client
// costs a descriptor, never a thread or a place that a real request waits
// for.
//
// Request threads do the rest of a request: decode UTF-8, the mode's handler,
// the response. At most MaxConnections requests are handled at once
// (the device itself serves one operation at a time); further complete
// requests wait in arrival order. A request thread is made only when none is
// idle, and the earliest made idle thread is woken first, so requests one
// after another are served by the same thread (one that has not run for a
// while answers the reader's bytes measurably later).
//
// After a request, or when one cannot be read, the service ends its side and
// the event loop takes in what the client still sends for a short while
// before closing (a close with unread bytes resets the connection, and the
// client may lose the response).
//
// Open connections are bounded by MaxOpenConnections (and by the descriptors
// the process may have) and per client address by MaxConnectionsPerClient;
// a connection beyond either is closed at once, never queued, and logged
// once a minute per client. Peers outside AllowedClients are closed unread,
// logged the same way.
#pragma once
#include <sys/epoll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa {

class ListenerHost;

// The system calls the event loop waits with; tests replace them to see
// their failures handled.
struct TcpWaitCalls {
  int (*epollCtl)(int, int, int, epoll_event *) = ::epoll_ctl;
  int (*epollWait)(int, epoll_event *, int, int) = ::epoll_wait;
};

class TcpServer {
 public:
  using WaitCalls = TcpWaitCalls;

  explicit TcpServer(ListenerHost &core, WaitCalls calls = {});
  ~TcpServer();
  TcpServer(const TcpServer &) = delete;
  TcpServer &operator=(const TcpServer &) = delete;

  // Binds ListenAddress and the mode's port (or `port` when >= 0; 0 picks a
  // free one) and starts accepting. False with a reason in *error.
  bool start(std::string *error, int port = -1);
  uint16_t port() const { return port_; }
  // Stops accepting, closes connections still waiting for their request or
  // for their turn, lets those being handled finish, and waits for every
  // thread.
  void stop();
  // Connections accepted and not yet closed.
  int activeConnections() const { return active_.load(); }
  // The open-connection bound in effect (the setting, within the process's
  // descriptor limit).
  int connectionLimit() const { return connectionLimit_; }
  // Complete requests waiting for a request thread.
  size_t requestsWaiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }

 private:
  struct Job {
    int fd = -1;
    std::string peer;
    std::string request;
  };
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    std::unique_ptr<Job> job;
    bool idle = false;
  };

  void eventLoop();
  void workerThread(size_t index);
  void serve(Job &job);
  void dispatch(Job job);
  void handBack(int fd);
  bool startWorker(std::unique_ptr<Job> job);
  void logWaitFailure(const char *call, int err);

  ListenerHost &core_;
  const WaitCalls calls_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // eventfd: ends the loop and writes still waiting
  int wakeFd_ = -1;  // eventfd: connections handed back by request threads
  uint16_t port_ = 0;
  int maxHandling_ = 64;
  int connectionLimit_ = 8192;
  int perClientLimit_ = 512;
  int64_t readTimeoutMs_ = 60000;  // 0: no limit
  std::atomic<int> active_{0};
  std::atomic<bool> stopping_{false};
  std::thread loop_;

  // Shared between the loop and the request threads.
  std::mutex mutex_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::deque<Job> waiting_;      // complete requests waiting for a thread
  std::vector<int> handedBack_;  // served connections for the loop to close
  bool loopDone_ = false;

  std::unique_ptr<class PeerFilter> filter_;
};

}  // namespace vexa
