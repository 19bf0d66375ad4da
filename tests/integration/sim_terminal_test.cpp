// vexsim and the place it runs in: one vexsim per link, and a vexsim started
// in the background of an interactive terminal (`vexsim --link PATH &`).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "service_test_util.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"
#include "vexsim_process.h"
#include "wait.h"

using vexa_test::TempDir;
using vexa_test::VexsimProcess;
using vexa_test::WaitUntil;

namespace {

constexpr int32_t kPort = 22;

class SimTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (vexa_test::Env("VEXSIM").empty()) GTEST_SKIP() << "VEXSIM not set";
  }
  void TearDown() override { vexdrv_bind_serial_port(kPort, nullptr); }
  // The reader behind `link` answers a version request.
  static bool Answers(const std::filesystem::path &link) {
    vexdrv_bind_serial_port(kPort, link.c_str());
    const int32_t handle = open_device(kPort, 115200);
    if (handle <= 1) return false;
    uint8_t length = 0, version[256] = {};
    const bool ok = get_version(handle, &length, version) == 0 && length > 0;
    close_device(handle);
    return ok;
  }
  TempDir dir;
};

TEST_F(SimTerminal, ASecondVexsimOnALinkInUseIsRefused) {
  auto first = std::make_unique<VexsimProcess>(dir.path());
  ASSERT_TRUE(first->ready()) << first->Stderr();
  const auto target = std::filesystem::read_symlink(first->link());

  TempDir other;  // its own socket and log; the same link
  VexsimProcess second(other.path(), {.args = {"--link", first->link().string()}, .link = false});
  EXPECT_EQ(second.Wait(10000), 1);
  EXPECT_NE(second.Stderr().find(first->link().string() + " is served by a running vexsim (pid " +
                                 std::to_string(first->pid()) + ","),
            std::string::npos)
      << second.Stderr();
  // The first keeps its link and its reader, and goes on serving.
  EXPECT_EQ(std::filesystem::read_symlink(first->link()), target);
  EXPECT_TRUE(Answers(first->link()));
  EXPECT_EQ(first->Control("place mifare1k"), "");

  // Once it has gone, even without tidying up, the link is free again.
  const auto link = first->link();
  first->Kill();
  first.reset();
  ASSERT_TRUE(std::filesystem::exists(link.string() + ".lock"));  // left behind, but no longer held
  TempDir third;
  VexsimProcess next(third.path(), {.args = {"--link", link.string()}, .link = false});
  ASSERT_TRUE(next.ready()) << next.Stderr();
  EXPECT_TRUE(Answers(link));
  EXPECT_EQ(next.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_FALSE(std::filesystem::exists(link.string() + ".lock"));
}

TEST_F(SimTerminal, ThePseudoTerminalCanBeGivenToAGroup) {
  const group *ours = getgrgid(getegid());  // not the terminal's own group (tty)
  ASSERT_NE(ours, nullptr);
  VexsimProcess sim(dir.path(), {.args = {"--pty-group", ours->gr_name}});
  ASSERT_TRUE(sim.ready()) << sim.Stderr();
  struct stat st {};
  ASSERT_EQ(::stat(sim.link().c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, getegid());
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_TRUE(Answers(sim.link()));

  struct Case {
    std::vector<std::string> args;
    bool link;
    int status;
    std::string says;
  } refusals[] = {
      {{"--pty-group", "no-such-group-of-vexsim"},
       true,
       1,
       "vexsim: --pty-group no-such-group-of-vexsim: no such group\n"},
      {{"--pty-group", ours->gr_name}, false, 2, "vexsim: --pty-group needs --link\n"},
  };
  for (const Case &c : refusals) {
    TempDir own;
    VexsimProcess refused(own.path(), {.args = c.args, .link = c.link});
    EXPECT_EQ(refused.Wait(10000), c.status) << c.says;
    EXPECT_EQ(refused.Stderr(), c.says);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(refused.link())));  // nothing left
    EXPECT_FALSE(std::filesystem::exists(refused.link().string() + ".lock"));
  }
}

// A terminal session as an interactive shell keeps it: the session leader
// holds the terminal's foreground, vexsim runs in a process group of its own
// with the terminal as its standard input.
class BackgroundSession {
 public:
  BackgroundSession(const std::filesystem::path &dir, std::vector<std::string> args) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = ptsname(master_);
    peek_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::vector<std::string> argv{vexa_test::Env("VEXSIM")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string err = (dir / "vexsim.err").string();
    int pids[2] = {-1, -1}, fg[2] = {-1, -1};
    if (pipe2(pids, O_CLOEXEC) != 0 || pipe2(fg, O_CLOEXEC) != 0) return;
    leader_ = fork();
    if (leader_ == 0) RunLeader(cargv.data(), err.c_str(), pids[1], fg[0]);
    ::close(pids[1]);
    ::close(fg[0]);
    fg_ = fg[1];
    if (::read(pids[0], &vexsim_, sizeof vexsim_) != sizeof vexsim_) vexsim_ = -1;
    ::close(pids[0]);
  }
  ~BackgroundSession() {
    if (leader_ > 0) {  // the test ended early
      if (vexsim_ > 0) ::kill(vexsim_, SIGKILL);
      waitpid(leader_, nullptr, 0);
    }
    if (peek_ >= 0) ::close(peek_);
    if (master_ >= 0) ::close(master_);
    if (fg_ >= 0) ::close(fg_);
  }
  // Typed at the terminal.
  void Type(const std::string &text) const { (void)!::write(master_, text.data(), text.size()); }
  // Bytes waiting in the terminal for a reader.
  int Waiting() const {
    int n = 0;
    return ::ioctl(peek_, FIONREAD, &n) == 0 ? n : -1;
  }
  pid_t vexsim() const { return vexsim_; }
  // As `fg` in the shell: vexsim's group becomes the terminal's foreground.
  void BringToForeground() const { (void)!::write(fg_, "f", 1); }
  // vexsim's exit status, as the session leader passes it on; -1 while it runs.
  int Wait(int timeoutMs = 10000) {
    int st = 0;
    if (!WaitUntil([&] { return waitpid(leader_, &st, WNOHANG) == leader_; }, timeoutMs)) return -1;
    leader_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  // The session leader: waits for vexsim, and on the test's word does the
  // shell's part of `fg` (vexsim's group gets the terminal, then SIGCONT).
  // No signal handler: a forked child of a sanitized process may get its
  // signals only when a blocking call returns.
  [[noreturn]] void RunLeader(char **argv, const char *err, int tell_pid, int fg) {
    setsid();
    const int tty = ::open(slave_.c_str(), O_RDWR);  // the session's controlling terminal
    signal(SIGTTOU, SIG_IGN);                        // tcsetpgrp once the foreground is no longer ours
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      dup2(tty, 0);
      dup2(tty, 1);
      const int e = ::open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(e, 2);
      execv(argv[0], argv);
      _exit(127);
    }
    setpgid(child, child);
    (void)!::write(tell_pid, &child, sizeof child);
    int st = 0;
    for (;;) {
      if (waitpid(child, &st, WNOHANG) == child) break;
      pollfd word{fg, POLLIN, 0};
      char c;
      if (::poll(&word, 1, 20) == 1 && ::read(fg, &c, 1) == 1) {
        tcsetpgrp(tty, child);
        kill(-child, SIGCONT);
      }
    }
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
  }

  int master_ = -1, peek_ = -1, fg_ = -1;
  std::string slave_;
  pid_t leader_ = -1, vexsim_ = -1;
};

std::string Ask(const std::filesystem::path &socket, const std::string &line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "(no socket)";
  }
  const std::string answer = VexsimProcess::Control(fd, line);
  ::close(fd);
  return answer;
}

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

TEST_F(SimTerminal, InTheBackgroundItLeavesTheTerminalAloneAndServes) {
  const auto link = dir.path() / "reader", socket = dir.path() / "vexsim.ctl";
  BackgroundSession session(dir.path(), {"--link", link.string(), "--socket", socket.string()});
  // A line typed for the shell, waiting in the terminal as vexsim starts: reading it from
  // the background would get vexsim stopped.
  session.Type("place mifare1k 01020304\n");
  ASSERT_TRUE(WaitUntil([&] { return session.Waiting() > 0; }));
  ASSERT_TRUE(WaitUntil([&] {
    return vexa_test::ReadFile(dir.path() / "vexsim.err").find("vexsim: ready\n") != std::string::npos;
  }));
  const pid_t pid = session.vexsim();
  ASSERT_GT(pid, 0);

  const std::string status = Ask(socket, "status");
  EXPECT_NE(status.find("field: empty\n"), std::string::npos) << status;
  EXPECT_TRUE(Answers(link));
  EXPECT_NE(ProcessState(pid), 'T');
  EXPECT_GT(session.Waiting(), 0);  // the line is still the terminal's
  const std::string err = vexa_test::ReadFile(dir.path() / "vexsim.err");
  EXPECT_NE(err.find("vexsim: in the background of its terminal: standard input left alone"),
            std::string::npos)
      << err;

  // Brought to the foreground, it reads the terminal again, at once: the line waiting there first.
  session.BringToForeground();
  EXPECT_TRUE(WaitUntil([&] { return session.Waiting() == 0; }));
  EXPECT_NE(Ask(socket, "status").find("field: mifare1k\n"), std::string::npos);

  EXPECT_EQ(Ask(socket, "quit"), "");
  EXPECT_EQ(session.Wait(), 0);
}

}  // namespace
