// VexaMember with its main window against the headless service, in the same
// run: time from process start to ready (window shown / port listening) and
// resident memory at that moment. The windowed program reports "shown" and
// its memory itself when VEXAMEMBER_QUIT_AFTER_SHOWN=1 (a measurement hook)
// and then ends as on SIGTERM; the headless one is ready once its port
// accepts and is stopped with SIGTERM. Without a display the window runs on
// Qt's offscreen platform.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both globals are set by main before the benchmarks run: spawn passes the folder to each process,
// and the headless benchmark polls the port.
fs::path g_dir;
uint16_t g_port = 0;

// Sums over the successful runs of one mode, which main divides by `runs`. They sit outside the
// benchmark state because main prints its own table, with memory in it, after the library is done.
struct Totals {
  double seconds = 0;
  double rssKb = 0;
  int runs = 0;
};
Totals g_windowed, g_headless;

// Binding to port 0 lets the kernel pick an unused port, and getsockname reads back which one. The
// socket is closed again so that the service can bind the number itself.
uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Each try needs a fresh socket. On loopback a port nobody listens on refuses at once, so the
// caller can poll at short intervals.
bool listening(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Resident memory in kB from /proc. stol skips the blanks after the label and stops at the unit,
// so "VmRSS:   5120 kB" gives 5120. Returns -1 when there is no such line, for instance because
// the process is gone.
long rssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Starts VexaMember on the data folder; stdout to `outFd` (or /dev/null).
pid_t spawn(bool headless, int outFd) {
  std::vector<std::string> argv = {VEXAMEMBER_EXE, "--data-dir", g_dir.string()};
  if (headless) argv.push_back("--headless");
  // Pointers are taken only once `argv` is complete: a later push_back could move the strings and
  // leave them dangling. The environment below is built in the same order for the same reason.
  std::vector<char *> args;
  for (auto &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("VEXAMEMBER_QUIT_AFTER_SHOWN=1");
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY") && !getenv("QT_QPA_PLATFORM"))
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copy, so the child keeps the pipe as its stdout while the
  // original descriptors close at exec.
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void BM_StartToWindowShown(benchmark::State &state) {
  for (auto _ : state) {
    int fds[2];
    // Close-on-exec keeps the read end and the spare write end out of the child.
    if (pipe2(fds, O_CLOEXEC) != 0) return state.SkipWithError("pipe");
    const auto t0 = Clock::now();
    const pid_t pid = spawn(false, fds[1]);
    // The parent must drop its write end, or read would never see end of file when the child exits
    // without a line.
    close(fds[1]);
    // A start that shows a message box instead of the window waits for a
    // click that never comes: it is ended after a minute, with the reason.
    const auto limit = t0 + std::chrono::minutes(1);
    std::string out;
    bool late = false;
    char buf[256];
    // The report may arrive in pieces, so they are gathered up to the first newline. End of file
    // ends the loop too, and the missing text is then reported as an error.
    while (out.find('\n') == std::string::npos) {
      // Rounded up, so that a remainder of 0.4 ms waits 1 ms instead of counting as expired.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now()).count();
      pollfd p{fds[0], POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
        late = true;
        break;
      }
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    // Taken before the child is waited for, so its shutdown is not part of the start time.
    const auto t1 = Clock::now();
    close(fds[0]);
    if (late && pid > 0) kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child before the next start, so that two never run on the same data folder.
    if (pid > 0) waitpid(pid, &status, 0);
    const size_t at = out.find("shown rss_kb=");
    if (late)
      return state.SkipWithError(
          "the window was not shown within a minute (a refused start waits on its message box)");
    if (pid < 0 || at == std::string::npos) return state.SkipWithError("the window was not shown");
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    g_windowed.seconds += s;
    // 13 is the length of "shown rss_kb=", so "shown rss_kb=51200" adds 51200.
    g_windowed.rssKb += std::stod(out.substr(at + 13));
    ++g_windowed.runs;
  }
}

void BM_StartToListeningHeadless(benchmark::State &state) {
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const pid_t pid = spawn(true, -1);
    bool up = false;
    // Polls every 200 microseconds, which bounds how finely the start is timed, and gives up after
    // 20 seconds.
    while (!(up = listening(g_port)) && Clock::now() - t0 < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto t1 = Clock::now();
    // Read while the service still runs, since its memory figure goes with the process.
    const long rss = rssKb(pid);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!up) return state.SkipWithError("the service did not listen");
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    g_headless.seconds += s;
    g_headless.rssKb += rss;
    ++g_headless.runs;
  }
}

}  // namespace

int main(int argc, char **argv) {
  char templ[] = "/tmp/vexa-bench-window-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  g_dir = templ;
  // The port has to be known before Option.ini is written below, as the service and the polling
  // must use the same one.
  g_port = freePort();
  std::ofstream(g_dir / "Install.ini")
      << "[Install]\nDefaultPassword=qelvoz\nMemberKey=3C91A6E05B27\nPinPadKey=A5C3E1F70B2D4968\n";
  fs::permissions(g_dir / "Install.ini", fs::perms::owner_read | fs::perms::owner_write);
  // No reader: the start-up check fails at once, the same for both.
  std::ofstream(g_dir / "Option.ini")
      << "[SysOption]\r\nMemberPortNo=" << g_port
      << "\r\nListenAddress=127.0.0.1\r\n[MemberOption]\r\nPortName=/nonexistent/reader\r\n";

  // A fixed count of 10 starts spares the library's trial runs, which would otherwise add to the
  // totals as well. Manual time makes it report the seconds measured around each start.
  benchmark::RegisterBenchmark("BM_StartToWindowShown", BM_StartToWindowShown)
      ->UseManualTime()
      ->Iterations(10)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_StartToListeningHeadless", BM_StartToListeningHeadless)
      ->UseManualTime()
      ->Iterations(10)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Skipped when either side has no successful run, such as when a filter leaves one out, which
  // also avoids dividing by zero. Ten starts that sum to 2.5 s print as 250.0 ms.
  if (g_windowed.runs && g_headless.runs) {
    const double w = g_windowed.seconds / g_windowed.runs * 1e3,
                 h = g_headless.seconds / g_headless.runs * 1e3;
    const double wr = g_windowed.rssKb / g_windowed.runs, hr = g_headless.rssKb / g_headless.runs;
    std::printf("\n%-34s %12s %12s %8s\n", "VexaMember, window vs headless", "window", "headless", "ratio");
    std::printf("%-34s %9.1f ms %9.1f ms %8.2f\n", "process start to ready", w, h, w / h);
    std::printf("%-34s %9.0f kB %9.0f kB %8.2f\n", "resident memory when ready", wr, hr, wr / hr);
  }
  // With an error code, a failed cleanup does not throw and the results stand.
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  return 0;
}
