// The listener of the interface mode's port: a connection loop (accept, read,
// time limits, connection limits, drain; protocol/ConnectionLoop.h) in one
// thread, and the request threads that run the handler on each complete
// request (protocol/RequestThreads.h).
//
// What it needs from the rest of the service is handed in: the settings it
// starts with, the request handler and the log.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "protocol/ListenerSettings.h"
#include "protocol/ReadinessWaiter.h"
#include "protocol/RequestThreads.h"

namespace vexa {

class LogFile;
class PeerFilter;
class ConnectionLoop;

class TcpServer {
 public:
  using WaitCalls = TcpWaitCalls;

  TcpServer(ListenerSettings settings, RequestHandler handler, LogFile &log, WaitCalls calls = {});
  ~TcpServer();
  TcpServer(const TcpServer &) = delete;
  TcpServer &operator=(const TcpServer &) = delete;

  // Binds ListenAddress and the settings' port (or `port` when >= 0; 0 picks
  // a free one) and starts accepting. False with a reason in *error.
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
  size_t requestsWaiting() { return threads_ ? threads_->waiting() : 0; }

 private:
  bool fail(std::string *error, const std::string &why);
  void closeEvents();

  const ListenerSettings settings_;
  const RequestHandler handler_;
  LogFile &log_;
  const WaitCalls calls_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // eventfd: ends the loop and writes still waiting
  int wakeFd_ = -1;  // eventfd: connections handed back by request threads
  uint16_t port_ = 0;
  int connectionLimit_ = 8192;
  std::atomic<int> active_{0};
  std::unique_ptr<PeerFilter> filter_;
  std::unique_ptr<RequestThreads> threads_;
  std::unique_ptr<ConnectionLoop> loop_;
  std::thread loopThread_;
};

}  // namespace vexa
