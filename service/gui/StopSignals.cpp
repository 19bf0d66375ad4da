#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vexa::gui {

namespace {
volatile sig_atomic_t writeFd = -1;
}

StopSignals::StopSignals(QObject *parent) : QObject(parent) {
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  writeFd = fds_[1];
  struct sigaction sa = {};
  sa.sa_handler = &StopSignals::handle;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // Threads made before us may have them blocked (the headless path blocks
  // them for sigwait); this thread takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    unsigned char sig = 0;
    while (read(fds_[0], &sig, 1) == 1) emit stopRequested(sig);
  });
}

StopSignals::~StopSignals() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  writeFd = -1;
  notifier_.reset();
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

void StopSignals::handle(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  if (writeFd >= 0) {
    const ssize_t n = write(writeFd, &byte, 1);  // a full pipe already has a stop to read
    (void)n;
  }
  errno = saved;
}

}  // namespace vexa::gui
