#include "protocol/TcpServer.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "log/LogFile.h"
#include "protocol/ConnectionLoop.h"
#include "protocol/ListenSocket.h"
#include "protocol/PeerFilter.h"

namespace vexa {

namespace {

// Descriptors kept back from connections for the log, the reader, the record
// store and the loop's own.
constexpr int kReservedDescriptors = 64;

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

std::chrono::milliseconds secondsLimit(int seconds) {
  return std::chrono::milliseconds(int64_t{std::max(0, seconds)} * 1000);
}

}  // namespace

TcpServer::TcpServer(ListenerSettings settings, RequestHandler handler, LogFile &log, WaitCalls calls)
    : settings_(std::move(settings)), handler_(std::move(handler)), log_(log), calls_(calls) {}

TcpServer::~TcpServer() {
  stop();
}

bool TcpServer::fail(std::string *error, const std::string &why) {
  if (error) *error = why;
  closeEvents();
  return false;
}

void TcpServer::closeEvents() {
  for (int *fd : {&listenFd_, &stopFd_, &wakeFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool TcpServer::start(std::string *error, int port) {
  connectionLimit_ =
      std::max(1, std::min(settings_.maxOpenConnections, descriptorLimit() - kReservedDescriptors));
  ListenSocket listen = openListenSocket(settings_.listenAddress, port >= 0 ? port : settings_.port);
  if (listen.fd < 0) return fail(error, listen.error);
  listenFd_ = listen.fd;
  port_ = listen.port;
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0 || wakeFd_ < 0) return fail(error, "cannot create the loop's events");
  filter_ = std::make_unique<PeerFilter>(settings_.allowedClients);
  threads_ = std::make_unique<RequestThreads>(settings_.maxConnections, settings_.maxRequestsPerClient,
                                              handler_, log_, secondsLimit(settings_.writeTimeoutSeconds),
                                              stopFd_, wakeFd_, active_);
  if (!threads_->start()) {
    threads_.reset();
    return fail(error, "cannot start a request thread");
  }
  const ConnectionLoop::Limits limits{connectionLimit_, settings_.maxConnectionsPerClient,
                                      secondsLimit(settings_.readTimeoutSeconds)};
  loop_ = std::make_unique<ConnectionLoop>(ConnectionLoop::Events{listenFd_, stopFd_, wakeFd_}, limits,
                                           *filter_, *threads_, log_, active_, calls_);
  try {
    loopThread_ = std::thread([this] { loop_->run(); });
  } catch (const std::system_error &e) {
    loop_.reset();
    threads_.reset();
    return fail(error, std::string("cannot start the listener thread: ") + e.what());
  }
  return true;
}

void TcpServer::stop() {
  if (listenFd_ < 0) return;
  threads_->beginStop();
  const uint64_t one = 1;
  if (::write(stopFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
    log_.writeLog(std::string("监听等待失败:write: ") + std::strerror(errno));
  if (loopThread_.joinable()) loopThread_.join();
  threads_->join();
  loop_.reset();
  threads_.reset();
  closeEvents();
}

}  // namespace vexa
