#include "sim/serve_loop.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "sim/program_options.h"

namespace vexsim {

namespace {

uint64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void on_stop(int) {
  ServeLoop::stop_requested = 1;
}

void on_continue(int) {}  // only interrupts the wait, so the terminal is looked at again

}  // namespace

volatile std::sig_atomic_t ServeLoop::stop_requested = 0;

namespace {
// The mask the wait runs under. Outside the wait the stopping signals are
// blocked, so one that arrives after the loop looked at stop_requested stays
// pending until ppoll unblocks it, and ends that wait at once.
sigset_t wait_mask;
}  // namespace

bool in_foreground_of_terminal(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  // No terminal, or not our controlling one: reading it stops nobody.
  return foreground < 0 || foreground == getpgrp();
}

void ServeLoop::install_signal_handlers() {
  sigset_t stopping;
  sigemptyset(&stopping);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCONT}) sigaddset(&stopping, sig);
  sigprocmask(SIG_BLOCK, &stopping, &wait_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCONT}) sigdelset(&wait_mask, sig);
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = on_continue;
  sigaction(SIGCONT, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Messages and -v lines written from the background must not stop the reader
  // on a terminal set to `stty tostop`.
  std::signal(SIGTTOU, SIG_IGN);
}

bool ServeLoop::stdin_wanted() {
  if (!stdin_open_) return false;
  if (in_foreground_of_terminal(STDIN_FILENO)) return true;
  if (!told_background_) {
    std::fprintf(stderr,
                 "vexsim: in the background of its terminal: standard input left alone "
                 "(control lines through --socket, or bring vexsim to the foreground)\n");
    told_background_ = true;
  }
  return false;
}

int ServeLoop::run() {
  while (!stop_requested && !p_.control.quit_requested())
    if (!serve_once()) break;
  return exit_;
}

int ServeLoop::wait_ready(pollfd *fds, size_t n) {
  PtyLink *pty = p_.pty;
  int64_t ns = -1;
  if (pty && pty->line_rate) {
    ns = pty->timeout_ns();  // byte times are below a millisecond
  } else if (pty) {
    const int ms = pty->timeout_ms(now_ms());
    if (ms >= 0) ns = int64_t{ms} * 1000000;
  }
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  return ppoll(fds, n, ns < 0 ? nullptr : &ts, &wait_mask);
}

bool ServeLoop::serve_once() {
  std::vector<pollfd> fds;
  if (p_.pty) fds.push_back({p_.pty->fd(), POLLIN, 0});
  if (p_.uhid) fds.push_back({p_.uhid->fd(), POLLIN, 0});
  const bool with_stdin = stdin_wanted();
  if (with_stdin) fds.push_back({STDIN_FILENO, POLLIN, 0});
  if (p_.socket) {
    fds.push_back({p_.socket->listener(), POLLIN, 0});
    for (const auto &c : p_.socket->clients()) fds.push_back({c.fd, POLLIN, 0});
  }
  const int r = wait_ready(fds.data(), fds.size());
  if (r < 0 && errno != EINTR) return false;
  const uint64_t now = now_ms();
  if (p_.pty) p_.pty->on_timer(now);
  if (r <= 0) return true;
  size_t i = 0;
  if (p_.pty && (fds[i++].revents & POLLIN) && !serve_link(now)) return false;
  if (p_.uhid && (fds[i++].revents & (POLLIN | POLLHUP | POLLERR)) && !p_.uhid->serve()) {
    std::fprintf(stderr, "vexsim: /dev/uhid closed\n");
    exit_ = kExitFailure;
    return false;
  }
  if (with_stdin && (fds[i++].revents & (POLLIN | POLLHUP)) && !serve_stdin()) return false;
  if (p_.socket) serve_socket(fds.data() + i, fds.size() - i);
  return true;
}

bool ServeLoop::serve_link(uint64_t now) {
  p_.pty->on_readable(now);
  p_.pty->on_timer(now);  // replies without delay leave at once
  TraceReplay *replay = p_.replay;
  if (!replay) return true;
  if (!replay->error().empty()) {
    std::fprintf(stderr, "vexsim: replay of %s: %s\n", p_.replay_file.c_str(), replay->error().c_str());
    exit_ = kExitFailure;
    return false;
  }
  if (replay->finished() && !replay_done_) {
    replay_done_ = true;
    std::fprintf(stderr, "vexsim: replay of %s: all %zu commands replayed\n", p_.replay_file.c_str(),
                 replay->size());
  }
  return true;
}

bool ServeLoop::serve_stdin() {
  // The terminal may have changed hands since the wait began.
  if (!in_foreground_of_terminal(STDIN_FILENO)) return true;
  char buf[4096];
  const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    stdin_open_ = false;  // end of input: keep serving the link and socket
    return p_.pty || p_.uhid || p_.socket;
  }
  feed_control_lines(p_.control, stdin_buffer_, buf, static_cast<size_t>(n), STDOUT_FILENO);
  return true;
}

void ServeLoop::serve_socket(const pollfd *fds, size_t n) {
  if (n == 0) return;
  if (fds[0].revents & POLLIN) p_.socket->accept_client();
  // Clients accepted just now have no entry in this round's fds.
  for (size_t k = 0, i = 1; k < p_.socket->clients().size() && i < n; ++i)
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)) || p_.socket->serve_client(p_.control, k)) ++k;
}

}  // namespace vexsim
