#include "protocol/RequestThreads.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "log/LogFile.h"
#include "log/LogText.h"
#include "protocol/RequestFramer.h"
#include "protocol/SocketConnection.h"
#include "protocol/XmlText.h"

namespace vexa {

RequestThreads::RequestThreads(int maxThreads, int perClient, RequestHandler handler, LogFile &log,
                               std::chrono::milliseconds writeLimit, int stopFd, int wakeFd,
                               std::atomic<int> &open)
    : maxThreads_(std::max(1, maxThreads)),
      perClient_(std::max(1, perClient)),
      handler_(std::move(handler)),
      log_(log),
      writeLimit_(writeLimit),
      stopFd_(stopFd),
      wakeFd_(wakeFd),
      open_(open) {}

RequestThreads::~RequestThreads() {
  beginStop();
  loopEnded();
  join();
}

bool RequestThreads::start() {
  std::lock_guard lock(mutex_);
  return startWorker(nullptr);
}

bool RequestThreads::startWorker(std::unique_ptr<Request> request) {
  // Called with mutex_ held.
  auto worker = std::make_unique<Worker>();
  worker->request = std::move(request);
  Worker &w = *worker;
  workers_.push_back(std::move(worker));
  const size_t index = workers_.size() - 1;
  try {
    w.thread = std::thread([this, index] { run(index); });
  } catch (const std::system_error &e) {
    log_.writeLog(std::string("创建连接线程失败:") + e.what());
    workers_.pop_back();
    return false;
  }
  return true;
}

RequestThreads::Dispatch RequestThreads::dispatch(Request &request) {
  std::unique_lock lock(mutex_);
  if (stopping_) return Dispatch::Stopping;  // the threads may be gone already: nobody would take it
  int &requests = requestsOf_[request.address];
  if (requests >= perClient_) return Dispatch::OverClientLimit;
  ++requests;
  // The earliest made idle thread first: it is the one that ran last.
  for (auto &w : workers_) {
    if (w->idle && !w->request) {
      w->request = std::make_unique<Request>(std::move(request));
      w->idle = false;
      w->handed.store(true, std::memory_order_release);
      // Woken once the lock is free, so that it does not wake only to wait
      // for the lock (threads are never removed: w stays valid).
      lock.unlock();
      w->wake.notify_one();
      return Dispatch::Taken;
    }
  }
  if (workers_.size() < static_cast<size_t>(maxThreads_)) {
    auto owned = std::make_unique<Request>(std::move(request));
    Request *raw = owned.get();
    if (startWorker(std::move(owned))) return Dispatch::Taken;
    request = std::move(*raw);  // not started: the request waits for a busy thread
  }
  waiting_.push_back(std::move(request));
  return Dispatch::Taken;
}

void RequestThreads::finish(uint32_t address) {
  // Called with mutex_ held.
  const auto it = requestsOf_.find(address);
  if (it != requestsOf_.end() && --it->second <= 0) requestsOf_.erase(it);
}

void RequestThreads::run(size_t index) {
  std::unique_lock lock(mutex_);
  Worker &self = *workers_[index];
  for (;;) {
    if (!self.request) {
      if (!waiting_.empty()) {
        self.request = std::make_unique<Request>(std::move(waiting_.front()));
        waiting_.pop_front();
      } else if (stopping_) {
        return;
      } else {
        self.idle = true;
        self.handed.store(false, std::memory_order_relaxed);
        lock.unlock();
        awaitBriefly(self);
        lock.lock();
        self.wake.wait(lock, [&] { return self.request != nullptr || stopping_; });
        self.idle = false;
        continue;
      }
    }
    std::unique_ptr<Request> request = std::move(self.request);
    lock.unlock();
    const bool cut = !serve(*request);
    lock.lock();
    finish(request->address);
    lock.unlock();
    if (!cut) ::shutdown(request->fd, SHUT_WR);
    lock.lock();
    if (handBack(request->fd, cut)) {
      // The loop is woken without the lock held, so it can take the
      // connection at once.
      lock.unlock();
      wakeLoop();
      lock.lock();
    }
  }
}

// A client's next request usually follows its answer within a fraction of a
// millisecond; a thread that waits for it this long before it sleeps takes
// it without being woken, which on an idle processor costs more than the
// wait. Requests further apart find the thread asleep as before.
void RequestThreads::awaitBriefly(const Worker &self) {
  constexpr auto kAwake = std::chrono::microseconds(300);
  const auto end = std::chrono::steady_clock::now() + kAwake;
  while (!self.handed.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
}

bool RequestThreads::serve(Request &request) {
  // The answer is held until the side is ended after the handler, so answer
  // and end leave together and the client is woken once for both.
  const int cork = 1;
  ::setsockopt(request.fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
  SocketConnection connection(request.fd, std::move(request.peer), stopFd_, writeLimit_);
  try {
    if (isValidUtf8(request.text)) {
      handler_(connection, request.text);
    } else {
      // Often GBK, as Windows programs send by mistake: the bytes as they
      // came, escaped, so the sender can be told what it sent.
      log_.writeLog("收到消息: \r\n" + escapeForLog(request.text, true));
      log_.writeLog("请求无法执行,不予应答:请求不是UTF-8编码(共" + std::to_string(request.text.size()) +
                    "字节)");
    }
  } catch (...) {
    // One connection's failure ends that connection only.
  }
  if (!connection.timedOut()) return true;
  log_.writeLog("发送响应超时,断开连接:" + connection.peerAddress());
  return false;
}

bool RequestThreads::handBack(int fd, bool cut) {
  // Called with mutex_ held, so the loop (and its waiter) cannot end meanwhile.
  if (loopDone_) {
    ::close(fd);
    --open_;
    return false;
  }
  const bool watched = !cut && watchServed_ && watchServed_(fd);
  served_.push_back({fd, cut, watched, std::chrono::steady_clock::now()});
  return !watched;
}

void RequestThreads::watchServedWith(WatchServed watch) {
  std::lock_guard lock(mutex_);
  watchServed_ = std::move(watch);
}

void RequestThreads::wakeLoop() {
  const uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one) && errno != EAGAIN)
    log_.writeLog(std::string("监听等待失败:write: ") + std::strerror(errno));
}

std::vector<Served> RequestThreads::takeServed() {
  std::vector<Served> out;
  std::lock_guard lock(mutex_);
  out.swap(served_);
  return out;
}

void RequestThreads::loopEnded() {
  std::lock_guard lock(mutex_);
  loopDone_ = true;
  for (const Served &s : served_) {
    ::close(s.fd);
    --open_;
  }
  served_.clear();
}

void RequestThreads::beginStop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (Request &r : waiting_) {
    ::close(r.fd);
    --open_;
  }
  waiting_.clear();
  for (auto &w : workers_) w->wake.notify_one();
}

void RequestThreads::join() {
  {
    // No thread is made once stopping: the list is complete.
    std::lock_guard lock(mutex_);
    for (auto &w : workers_) w->wake.notify_one();
  }
  // Joined without the lock; the list itself is left alone until all are done.
  for (auto &w : workers_)
    if (w->thread.joinable()) w->thread.join();
}

size_t RequestThreads::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace vexa
