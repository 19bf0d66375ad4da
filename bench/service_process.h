// What the service load tools share: a vexsim reader with a member card and
// VexaMember on it, loopback clients, and the service's descriptors, threads
// and memory from /proc.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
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

#include "client/ClientSocket.h"

extern char **environ;

namespace vexa_bench {

namespace fs = std::filesystem;

inline pid_t Spawn(const std::vector<std::string> &argv, const fs::path &out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

inline void StopProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// A blocking loopback connection, or -1; from `source` (host order, any
// 127.x.y.z) when given, so that a load looks like several clients.
inline int Connect(uint16_t port, uint32_t source = 0) {
  return vexa::ClientSocket::connectTo(port, INADDR_LOOPBACK, source).release();
}

// One request, everything the service answers until it closes; "" when it
// closed without an answer or nothing came for `limitSeconds` (a service
// that hangs ends the benchmark with a reason instead of holding it).
inline std::string Ask(uint16_t port, const std::string &request, int limitSeconds = 60) {
  return vexa::exchange(port, request, std::chrono::seconds(limitSeconds)).bytes;
}

inline bool SimControl(const fs::path &socketPath, const std::string &line) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return false;
  }
  const std::string l = line + "\n";
  send(fd, l.data(), l.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[512];
  ssize_t n;
  while (got.find("ok\n") == std::string::npos && got.find("error") == std::string::npos &&
         (n = recv(fd, buf, sizeof buf, 0)) > 0)
    got.append(buf, static_cast<size_t>(n));
  close(fd);
  return got.find("ok\n") != std::string::npos;
}

// A field of /proc/PID/status ("VmRSS:", "Threads:"), as a number.
inline long ProcStatus(pid_t pid, const char *field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

inline long OpenDescriptors(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return ec ? -1 : n;
}

struct ProcessSample {
  long fds = -1, threads = -1, rssKb = -1;
};
inline ProcessSample Sample(pid_t pid) {
  return {OpenDescriptors(pid), ProcStatus(pid, "Threads:"), ProcStatus(pid, "VmRSS:")};
}

// The client side needs a descriptor per connection too.
inline long RaiseDescriptorLimit() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
  getrlimit(RLIMIT_NOFILE, &r);
  return static_cast<long>(r.rlim_cur);
}

// vexsim with a Mifare 1K card holding a member block, and VexaMember
// (headless) on it in `dir`, with the extra [SysOption] lines given and
// extra vexsim arguments (such as --line-rate).
struct MemberService {
  fs::path dir;
  pid_t sim = -1, service = -1;
  uint16_t port = 0;

  bool Start(const fs::path &folder, const char *vexsimExe, const char *serviceExe,
             const std::string &sysOptions = "", const std::vector<std::string> &simOptions = {}) {
    dir = folder;
    fs::create_directories(dir);
    std::vector<std::string> simArgs = {
        vexsimExe,   "--link", (dir / "reader").string(), "--socket", (dir / "vexsim.ctl").string(),
        "--no-stdin"};
    simArgs.insert(simArgs.end(), simOptions.begin(), simOptions.end());
    sim = Spawn(simArgs, dir / "vexsim.out");
    for (int i = 0; i < 200 && !fs::exists(dir / "vexsim.ctl"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!SimControl(dir / "vexsim.ctl", "place mifare1k A1B2C3D4") ||
        !SimControl(dir / "vexsim.ctl", "block 4 4B6F7276656C30303031323334350000"))
      return false;
    std::ofstream(dir / "Install.ini")
        << "[Install]\nDefaultPassword=qelvoz\nMemberKey=3C91A6E05B27\nPinPadKey=A5C3E1F70B2D4968\n";
    // The service refuses a key file that others may read.
    fs::permissions(dir / "Install.ini", fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(dir / "Option.ini")
        << "[SysOption]\nMemberPortNo=0\n"
        << sysOptions << "[MemberOption]\nPortName=" << (dir / "reader").string() << "\n";
    service =
        Spawn({serviceExe, "--headless", "--data-dir", dir.string(), "--port-file", (dir / "port").string()},
              dir / "service.out");
    for (int i = 0; i < 400 && port == 0; ++i) {
      std::ifstream in(dir / "port");
      unsigned p = 0;
      if (in >> p) port = static_cast<uint16_t>(p);
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return port != 0;
  }
  void Stop() {
    StopProcess(service);
    StopProcess(sim);
    service = sim = -1;
  }
  ~MemberService() { Stop(); }
};

inline std::string MachineLine() {
  char host[256] = {};
  gethostname(host, sizeof host);
  std::string kernel;
  std::ifstream("/proc/sys/kernel/osrelease") >> kernel;
  return std::to_string(std::thread::hardware_concurrency()) + " CPUs, Linux " + kernel;
}

}  // namespace vexa_bench
