// The request threads: each takes one complete request at a time, runs the
// handler on it and hands the connection back to the connection loop.
//
// At most maxThreads requests are handled at once (the device itself serves
// one operation at a time); further requests wait in arrival order. A thread
// is made only when none is idle, and the earliest made idle thread is woken
// first, so requests one after another are served by the same thread (one
// that has not run for a while answers the reader's bytes measurably later).
//
// A thread ends its side of the connection as soon as the handler is done, so
// the client sees the end of the answer without waiting for the loop.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/MessageHandler.h"

namespace vexa {

class LogFile;

// Performs one request on its connection (answering through it, or not).
using RequestHandler = std::function<void(Connection &connection, const std::string &request)>;

struct Request {
  int fd = -1;
  uint32_t address = 0;  // the client's IPv4 address
  std::string peer;
  std::string text;  // the bytes before the 0x00
};

// A connection whose request is done, for the loop to close.
struct Served {
  int fd = -1;
  bool cut = false;      // the answer could not be written in time: close at once
  bool watched = false;  // already in the loop's waiter, since `at`
  std::chrono::steady_clock::time_point at{};
};

class RequestThreads {
 public:
  // `wakeFd` (an eventfd) tells the loop that served connections wait;
  // `stopFd` ends writes still waiting; `open` counts open connections.
  // At most perClient requests of one address are handled or waiting at once.
  RequestThreads(int maxThreads, int perClient, RequestHandler handler, LogFile &log,
                 std::chrono::milliseconds writeLimit, int stopFd, int wakeFd, std::atomic<int> &open);
  ~RequestThreads();
  RequestThreads(const RequestThreads &) = delete;
  RequestThreads &operator=(const RequestThreads &) = delete;

  // One thread waits from the start, so the first request finds one.
  bool start();
  enum class Dispatch { Taken, OverClientLimit, Stopping };
  // Takes the request unless its address has its limit of requests or the
  // threads are stopping (the request is then left to the caller).
  Dispatch dispatch(Request &request);
  std::vector<Served> takeServed();
  // How a served connection is put in the loop's waiter from a request
  // thread (false: it could not be). The loop then learns of it from the
  // client's next bytes or end, or its own next wake, without a wake-up of
  // its own; without this, or when it fails, the wake descriptor is used.
  using WatchServed = std::function<bool(int fd)>;
  void watchServedWith(WatchServed watch);
  // The loop has ended: threads close their connections themselves from now
  // on, and those handed back meanwhile are closed here.
  void loopEnded();
  // Requests waiting for their turn are dropped; those being handled finish.
  void beginStop();
  // Waits for every thread (after beginStop and the loop's end).
  void join();
  size_t waiting();

 private:
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    std::unique_ptr<Request> request;
    bool idle = false;
    std::atomic<bool> handed{false};  // a request was put in `request` while idle
  };

  bool startWorker(std::unique_ptr<Request> request);
  static void awaitBriefly(const Worker &self);
  void run(size_t index);
  bool serve(Request &request);
  // True when the loop is to be woken for the connection.
  bool handBack(int fd, bool cut);
  void wakeLoop();

  void finish(uint32_t address);

  const int maxThreads_;
  const int perClient_;
  const RequestHandler handler_;
  LogFile &log_;
  const std::chrono::milliseconds writeLimit_;
  const int stopFd_;
  const int wakeFd_;
  std::atomic<int> &open_;

  std::mutex mutex_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::deque<Request> waiting_;
  std::vector<Served> served_;
  WatchServed watchServed_;
  // Counted until the request's thread is done with it, before the client
  // sees the end of its answer and may ask again.
  std::unordered_map<uint32_t, int> requestsOf_;
  bool stopping_ = false;
  bool loopDone_ = false;
};

}  // namespace vexa
