// Readiness of the connection loop's descriptors: epoll, or poll over the
// same set once epoll has failed (the loop never waits on nothing).
#pragma once
#include <poll.h>
#include <sys/epoll.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vexa {

// The system calls the loop waits with; tests replace them to see their
// failures handled.
struct TcpWaitCalls {
  int (*epollCtl)(int, int, int, epoll_event *) = ::epoll_ctl;
  int (*epollWait)(int, epoll_event *, int, int) = ::epoll_wait;
};

class ReadinessWaiter {
 public:
  using Ready = std::vector<std::pair<int, uint32_t>>;
  using LogFailure = std::function<void(const char *call, int err)>;

  ReadinessWaiter(const TcpWaitCalls &calls, LogFailure logFailure);
  ~ReadinessWaiter();
  ReadinessWaiter(const ReadinessWaiter &) = delete;
  ReadinessWaiter &operator=(const ReadinessWaiter &) = delete;

  void watch(int fd);
  // The same from a thread other than the waiting one: false when only the
  // waiting thread can (poll in use) or epoll refused the descriptor.
  bool watchFromOtherThread(int fd);
  void unwatch(int fd);
  // Fills `ready` with (descriptor, EPOLL* events); empty on a time-out.
  void wait(Ready &ready, int timeoutMs);

 private:
  void fallBack(const char *call, int err);

  const TcpWaitCalls calls_;
  LogFailure logFailure_;
  // Guards ep_ against the fall-back while another thread adds to it, and
  // the watched set.
  std::mutex mutex_;
  int ep_ = -1;
  std::unordered_set<int> watched_;
  std::vector<pollfd> fds_;
};

}  // namespace vexa
