/*
 * Starts pcscd on a socket that is already listening and later ends it. The constructor binds the
 * socket, builds arguments and environment, then forks; the child moves the socket to descriptor 3
 * and calls exec. The parent keeps the process ID and, through ChildRunning, the exit status,
 * which Stop and the destructor rely on.
 */
#include "pcscd_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "child_status.h"
#include "wait.h"

extern char **environ;

namespace vexa_test {

namespace {

// Decimal digits of `n` into `out` without the C library (after fork).
void FormatPid(pid_t n, char *out) {
  // Digits come out lowest first, so 407 is stored as 7, 0, 4 and then copied backwards.
  char digits[16];
  int i = 0;
  do {
    digits[i++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (i > 0) *out++ = digits[--i];
  *out = '\0';
}

}  // namespace

PcscdProcess::PcscdProcess(const std::filesystem::path &conf_dir, const std::filesystem::path &socket,
                           const std::filesystem::path &log)
    : log_(log) {
  // bind fails if the path already exists, even when nobody listens on it.
  std::filesystem::remove(socket);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than sun_path so that a zero byte still ends it. Returning early
  // leaves pid_ at -1, so started() is false.
  if (listener < 0 || socket.string().size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, socket.c_str(), socket.string().size());
  if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 32) != 0) {
    ::close(listener);
    return;
  }
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  // Everything the child needs is prepared here: after fork it only fills
  // in its own process ID and calls exec.
  std::vector<std::string> env_strings;
  // Inherited LISTEN_ variables are dropped so they can't clash with the ones set here.
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "LISTEN_", 7) != 0) env_strings.emplace_back(*e);
  env_strings.emplace_back("LISTEN_FDS=1");
  std::vector<char *> envp;
  for (auto &s : env_strings) envp.push_back(s.data());
  // A writable array, because only the child knows its own ID; envp already points here when the
  // child appends the digits.
  char listen_pid[32] = "LISTEN_PID=";
  envp.push_back(listen_pid);
  envp.push_back(nullptr);
  std::string conf = conf_dir.string();
  std::vector<std::string> argv_strings{"pcscd", "--foreground", "--config", conf};
  std::vector<char *> argv;
  for (auto &a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string program = "/usr/sbin/pcscd";
  if (::access(program.c_str(), X_OK) != 0) program = "/usr/bin/pcscd";
  const pid_t pid = ::fork();
  if (pid == 0) {
    FormatPid(::getpid(), listen_pid + std::strlen("LISTEN_PID="));
    // dup2(3, 3) would change nothing and leave close-on-exec set, so this case clears the flag
    // itself.
    if (listener == 3)
      ::fcntl(3, F_SETFD, 0);  // keep it across exec
    else
      ::dup2(listener, 3);  // dup2 clears close-on-exec on the copy
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    // /usr/sbin is not on an ordinary user's PATH on Debian.
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(listener);
  if (out >= 0) ::close(out);
  pid_ = pid;
}

PcscdProcess::~PcscdProcess() {
  Stop();
}

bool PcscdProcess::Running() {
  return ChildRunning(pid_, status_);
}

int PcscdProcess::Stop(int timeoutMs) {
  // Once the child is reaped, Running() stays false, so a repeated call sends no signal and
  // returns the stored status.
  if (Running()) {
    ::kill(pid_, SIGTERM);
    if (!WaitUntil([&] { return !Running(); }, timeoutMs)) {
      ::kill(pid_, SIGKILL);
      // SIGKILL also needs a wait, to reap the child and record 128 + 9 = 137.
      WaitUntil([&] { return !Running(); }, timeoutMs);
    }
  }
  return status_;
}

std::string PcscdProcess::Log() const {
  std::ifstream in(log_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteReaderConf(const std::filesystem::path &file, const std::string &friendly_name,
                     const std::string &device_name, const std::string &library) {
  std::ofstream out(file);
  out << "FRIENDLYNAME \"" << friendly_name << "\"\nDEVICENAME " << device_name << "\nLIBPATH " << library
      << "\n\n";
}

}  // namespace vexa_test
