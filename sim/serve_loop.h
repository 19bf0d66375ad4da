// vexsim's one thread: waits on the pseudo-terminal, the uhid device,
// standard input, the control socket and its clients, and the link's timers, and serves
// whichever is ready until a signal, `quit`, or nothing is left to serve.
//
// Standard input is read only while vexsim is in the foreground of its
// terminal (or it is no terminal): reading from the background would get it
// stopped (SIGTTIN) with the reader unanswered. A SIGCONT (fg, bg) makes it
// look again.
#pragma once
#include <poll.h>

#include <csignal>
#include <string>

#include "sim/control.h"
#include "sim/control_socket.h"
#include "sim/pty_link.h"
#include "sim/trace_replay.h"
#include "sim/uhid_device.h"

namespace vexsim {

class ServeLoop {
 public:
  struct Parts {
    Control &control;
    PtyLink *pty;             // null: no link
    ControlSocket *socket;    // null: no control socket
    UhidDevice *uhid;         // null: no HID device on the kernel
    TraceReplay *replay;      // null: the reader answers
    std::string replay_file;  // named in the replay's messages
    bool use_stdin;
  };
  explicit ServeLoop(Parts parts) : p_(std::move(parts)), stdin_open_(p_.use_stdin) {}

  // Set by the signal handlers: stop (SIGINT, SIGTERM, SIGHUP).
  static volatile std::sig_atomic_t stop_requested;
  // Installs them, and a SIGCONT handler that wakes the loop.
  static void install_signal_handlers();

  // Serves until stopped; the exit status.
  int run();

 private:
  bool stdin_wanted();
  // One round of waiting; false when the loop should end (its status in exit_).
  bool serve_once();
  int wait_ready(pollfd *fds, size_t n);
  bool serve_link(uint64_t now_ms);
  bool serve_stdin();
  void serve_socket(const pollfd *fds, size_t n);

  Parts p_;
  bool stdin_open_;
  bool told_background_ = false;
  bool replay_done_ = false;
  std::string stdin_buffer_;
  int exit_ = 0;
};

// False when `fd` is a terminal whose foreground process group is not ours.
bool in_foreground_of_terminal(int fd);

}  // namespace vexsim
