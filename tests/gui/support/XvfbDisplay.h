// An X server of the test's own (Xvfb on a display it picks itself), so a
// test can read what a window manager would receive from a mapped window.
// Every wait is bounded; the server ends with the object.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char **environ;

namespace vexa_test {

class XvfbDisplay {
 public:
  XvfbDisplay() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      error_ = "cannot make a pipe for Xvfb";
      return;
    }
    // Xvfb writes the display number it took to fd 3 (-displayfd).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                          "1280x1024x24", "-nolisten",  "tcp", "-noreset", nullptr};
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      error_ = "cannot start Xvfb (package xvfb, `make deps` installs it)";
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Up to 30 s for the server to come up on a loaded machine.
    while (poll(&p, 1, 30000) == 1) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      error_ = "Xvfb started but gave no display number within 30 s";
      stop();
      return;
    }
    display_ = ":" + number;
  }
  ~XvfbDisplay() { stop(); }
  XvfbDisplay(const XvfbDisplay &) = delete;
  XvfbDisplay &operator=(const XvfbDisplay &) = delete;

  // ":N", empty when the server did not come up (error() says why).
  const std::string &display() const { return display_; }
  const std::string &error() const { return error_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    // Ten seconds to end on SIGTERM, then SIGKILL.
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    kill(pid_, SIGTERM);
    pollfd p{pidFd, POLLIN, 0};
    if (pidFd < 0 || poll(&p, 1, 10000) != 1) kill(pid_, SIGKILL);
    if (pidFd >= 0) close(pidFd);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace vexa_test
