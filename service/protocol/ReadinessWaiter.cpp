/*
 * Waits for readable descriptors through epoll and, once an epoll call on the waiting thread
 * fails, through poll from then on. watched_ records the descriptors in both modes, so the switch
 * can rebuild the set from it. ep_ changes only on the waiting thread, which may therefore read it
 * without mutex_.
 */
#include "protocol/ReadinessWaiter.h"

#include <unistd.h>

#include <cerrno>

namespace vexa {

namespace {
// Out of memory for poll: rest this long rather than spinning.
constexpr int kFailurePauseMs = 50;
constexpr int kEventsPerWait = 256;
}  // namespace

ReadinessWaiter::ReadinessWaiter(const TcpWaitCalls &calls, LogFailure logFailure)
    : calls_(calls), logFailure_(std::move(logFailure)) {
  ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep_ < 0) logFailure_("epoll_create1", errno);
}

ReadinessWaiter::~ReadinessWaiter() {
  if (ep_ >= 0) ::close(ep_);
}

void ReadinessWaiter::watch(int fd) {
  std::lock_guard lock(mutex_);
  // Recorded before the epoll call, so that poll covers the descriptor if that call fails.
  watched_.insert(fd);
  if (ep_ < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (calls_.epollCtl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) fallBack("epoll_ctl", errno);
}

bool ReadinessWaiter::watchFromOtherThread(int fd) {
  std::lock_guard lock(mutex_);
  // A poll already blocked works on its own copy of the set and would not notice a new descriptor.
  if (ep_ < 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (calls_.epollCtl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;  // the waiting thread tries again
  watched_.insert(fd);
  return true;
}

// Call it before closing fd: removing a closed descriptor fails, and that failure gives up epoll
// for good.
void ReadinessWaiter::unwatch(int fd) {
  std::lock_guard lock(mutex_);
  watched_.erase(fd);
  if (ep_ >= 0 && calls_.epollCtl(ep_, EPOLL_CTL_DEL, fd, nullptr) != 0) fallBack("epoll_ctl", errno);
}

void ReadinessWaiter::wait(Ready &ready, int timeoutMs) {
  ready.clear();
  if (ep_ >= 0) {
    epoll_event ev[kEventsPerWait];
    const int n = calls_.epollWait(ep_, ev, kEventsPerWait, timeoutMs);
    if (n >= 0) {
      for (int i = 0; i < n; ++i) ready.emplace_back(int{ev[i].data.fd}, uint32_t{ev[i].events});
      return;
    }
    if (errno == EINTR) return;
    const int err = errno;
    std::lock_guard lock(mutex_);
    // Goes on to poll within the same call, so this wait still happens.
    fallBack("epoll_wait", err);
  }
  fds_.clear();
  {
    std::lock_guard lock(mutex_);
    for (int fd : watched_) fds_.push_back({fd, POLLIN, 0});
  }
  const int n = ::poll(fds_.data(), fds_.size(), timeoutMs);
  if (n < 0) {
    if (errno != EINTR) {
      logFailure_("poll", errno);
      ::poll(nullptr, 0, kFailurePauseMs);
    }
    return;
  }
  // EPOLLHUP is added to whatever poll reports: readable data gives EPOLLIN with EPOLLHUP, an
  // error alone just EPOLLHUP.
  for (const pollfd &p : fds_)
    if (p.revents != 0)
      ready.emplace_back(p.fd, (p.revents & POLLIN ? uint32_t{EPOLLIN} : 0u) | uint32_t{EPOLLHUP});
}

void ReadinessWaiter::fallBack(const char *call, int err) {
  // Called with mutex_ held, on the waiting thread.
  logFailure_(call, err);
  ::close(ep_);
  ep_ = -1;
}

}  // namespace vexa
