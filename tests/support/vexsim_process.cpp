/*
 * Starts the program named by the VEXSIM environment variable, waits for its ready line and talks
 * to it in control lines. The constructor spawns it with standard error going to a file, which is
 * polled for that line, and then either connects to its Unix socket or keeps the two pipes to its
 * standard input and output. Control writes one line and reads until a closing line arrives.
 * Ending the process goes through Running and Wait, which share status_.
 */
#include "vexsim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "child_status.h"
#include "wait.h"

extern char **environ;

namespace vexa_test {

namespace {

std::string ReadWhole(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads from `fd` until the answer's closing line: "ok" (dropped) or "error: ...".
std::string ReadAnswer(int fd) {
  std::string got;
  for (;;) {
    if (got.ends_with("\n")) {
      // The search skips the final newline to find where the last line starts. For "a\nok\n" it
      // starts at 2, the "ok" matches and "a\n" is returned.
      const size_t start = got.rfind('\n', got.size() - 2);
      const size_t last = start == std::string::npos ? 0 : start + 1;
      if (got.compare(last, std::string::npos, "ok\n") == 0) return got.substr(0, last);
      // Only the error line is returned; lines that came before it are dropped.
      if (got.compare(last, 7, "error: ") == 0) return got.substr(last);
    }
    pollfd p{fd, POLLIN, 0};
    // The 10 s apply to each wait for more data, not to the answer as a whole.
    if (::poll(&p, 1, 10000) <= 0) return got + "(timeout)";
    char buf[8192];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return got + "(eof)";
    got.append(buf, static_cast<size_t>(n));
  }
}

bool WriteLine(int fd, const std::string &line) {
  const std::string l = line + "\n";
  ssize_t n = ::send(fd, l.data(), l.size(), MSG_NOSIGNAL);
  // send() works on sockets only, so on a pipe it fails with ENOTSOCK and the line is written with
  // write() instead.
  if (n < 0 && errno == ENOTSOCK) n = ::write(fd, l.data(), l.size());  // standard input's pipe
  return n == static_cast<ssize_t>(l.size());
}

}  // namespace

VexsimProcess::VexsimProcess(const std::filesystem::path &dir, Options options, int timeoutMs)
    : link_(dir / "reader"), socket_(dir / "vexsim.ctl"), err_(dir / "vexsim.err") {
  const char *exe = std::getenv("VEXSIM");
  // Without VEXSIM nothing is started: ready() stays false and pid() stays -1.
  if (!exe || !*exe) return;
  std::vector<std::string> argv{exe};
  if (options.link) argv.insert(argv.end(), {"--link", link_.string()});
  if (options.socket) argv.insert(argv.end(), {"--socket", socket_.string(), "--no-stdin"});
  argv.insert(argv.end(), options.args.begin(), options.args.end());

  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Close-on-exec keeps this process's pipe ends out of the child, which would otherwise hold its
  // own input open and never see its end. The dup2 actions below make copies that survive the
  // exec.
  if (!options.socket && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.socket) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  // Truncating drops a ready line left by an earlier run in the same folder, which would otherwise
  // be taken for this one's.
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char *> args;
  // These pointers lead into the strings of argv, which must stay unchanged until the spawn is
  // done.
  for (auto &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies. Keeping out[1] open here would stop reads of from_ from seeing
  // end of file once vexsim exits.
  if (!options.socket) {
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  if (pid_ <= 0) return;

  // Also ends when the process is gone, so a failed start does not use up the whole limit.
  WaitUntil([&] { return Stderr().find("vexsim: ready\n") != std::string::npos || !Running(); }, timeoutMs);
  ready_ = Running() && Stderr().find("vexsim: ready\n") != std::string::npos;
  if (ready_ && options.socket) {
    control_ = ConnectControl();
    ready_ = control_ >= 0;
  }
}

VexsimProcess::~VexsimProcess() {
  if (control_ >= 0) ::close(control_);
  if (to_ >= 0) ::close(to_);
  if (Running()) {
    ::kill(pid_, SIGTERM);
    // A negative result means it outlived SIGTERM by 10 s; only then is it killed.
    if (Wait(10000) < 0) {
      ::kill(pid_, SIGKILL);
      Wait(10000);
    }
  }
  // Closed last, so that output written while shutting down does not meet a broken pipe.
  if (from_ >= 0) ::close(from_);
}

int VexsimProcess::Stop(int timeoutMs) {
  if (Running()) ::kill(pid_, SIGTERM);
  return Wait(timeoutMs);
}

void VexsimProcess::Kill() {
  if (control_ >= 0) ::close(control_);
  control_ = -1;
  if (Running()) {
    ::kill(pid_, SIGKILL);
    Wait(10000);
  }
}

int VexsimProcess::ConnectControl() const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

std::string VexsimProcess::Control(int fd, const std::string &line) {
  if (fd < 0 || !WriteLine(fd, line)) return "error: vexsim not reachable";
  return ReadAnswer(fd);
}

std::string VexsimProcess::Control(const std::string &line) {
  // to_ is set only when there is no control socket, so it selects the pipes.
  if (to_ >= 0) {
    if (!WriteLine(to_, line)) return "error: vexsim not reachable";
    return ReadAnswer(from_);
  }
  return Control(control_, line);
}

bool VexsimProcess::Running() {
  return ChildRunning(pid_, status_);
}

int VexsimProcess::Wait(int timeoutMs) {
  WaitUntil([&] { return !Running(); }, timeoutMs);
  // Asked once more after the wait, so an exit right at the limit still gives its status.
  return Running() ? -1 : status_;
}

std::string VexsimProcess::Stderr() const {
  return ReadWhole(err_);
}

}  // namespace vexa_test
