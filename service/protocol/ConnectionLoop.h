// The connection loop: one thread accepts and reads every connection
// (non-blocking sockets, one readiness waiter), frames each request up to its
// first 0x00 within the read time limit counted from the accept, and hands
// only complete requests to the request threads. An idle or slow client costs
// a descriptor, never a thread or a place that a real request waits for.
//
// After a request, or when one cannot be read, the connection's sending side
// is ended and the loop takes in what the client still sends for a short
// while before closing (a close with unread bytes resets the connection, and
// the client may lose the response).
//
// Limits: open connections in all (at the bound, the connection that has
// waited longest without a complete request is closed to make room; with
// none such, the newcomer is refused), open connections per client address,
// and requests per client address handled or waiting their turn (the excess
// is refused with a reset). Peers outside the client filter are reset unread.
// Every refusal goes through the bounded refusal log, and so do requests too
// long and connections that end before their request's 0x00.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "protocol/ReadinessWaiter.h"
#include "protocol/RefusalLog.h"
#include "protocol/RequestFramer.h"

namespace vexa {

class LogFile;
class PeerFilter;
class RequestThreads;

class ConnectionLoop {
 public:
  struct Limits {
    int openConnections = 8192;
    int connectionsPerClient = 4096;
    std::chrono::milliseconds readTime{60000};  // zero: none
  };
  // Descriptors the loop waits on besides connections.
  struct Events {
    int listen = -1;
    int stop = -1;  // readable: the loop ends
    int wake = -1;  // readable: served connections wait in the request threads
  };

  ConnectionLoop(Events events, Limits limits, const PeerFilter &filter, RequestThreads &threads,
                 LogFile &log, std::atomic<int> &open, const TcpWaitCalls &calls);
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop &) = delete;
  ConnectionLoop &operator=(const ConnectionLoop &) = delete;

  // Runs until the stop event; then closes every connection it holds (those
  // with a request thread are closed by it).
  void run();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { Reading, Handling, Draining };
  struct Conn {
    Phase phase = Phase::Reading;
    uint64_t serial = 0;  // changes with the phase; older queue entries no longer apply
    uint32_t address = 0;
    std::string peer;
    RequestFramer framer;
    size_t drained = 0;
  };
  // Connections in time order: since when they read, or until when they drain.
  struct Entry {
    Clock::time_point at;
    int fd;
    uint64_t serial;
  };

  void acceptAll();
  void admit(int fd, uint32_t address, std::string peer, bool outOfDescriptors);
  bool closeLongestWaiting();
  void readFrom(int fd, Conn &c);
  void requestComplete(int fd, Conn &c);
  void takeServed();
  void startDrain(int fd, Conn &c, bool sideEnded, Clock::time_point since = Clock::now());
  void closeConn(int fd, bool reset = false);
  void expire(Clock::time_point now);
  bool current(const Entry &e, Phase phase) const;
  int waitTime(Clock::time_point now) const;
  void restListen();
  void logFailure(const char *call, int err);

  const Events events_;
  const Limits limits_;
  const PeerFilter &filter_;
  RequestThreads &threads_;
  LogFile &log_;
  std::atomic<int> &open_;
  ReadinessWaiter waiter_;
  RefusalLog refusals_;

  std::unordered_map<int, Conn> conns_;
  std::unordered_map<uint32_t, int> perClient_;
  std::deque<Entry> reading_;   // by accept time
  std::deque<Entry> draining_;  // by drain deadline
  uint64_t serial_ = 0;
  int handling_ = 0;  // connections with a request thread
  // Kept open so that, out of descriptors, a client can still be taken and
  // closed rather than left in the backlog.
  int spareFd_ = -1;
  bool listenResting_ = false;
  Clock::time_point listenRestsUntil_{};
};

}  // namespace vexa
