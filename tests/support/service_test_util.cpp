/*
 * Gives service tests their surroundings: data folders with settings files, child processes and a
 * TCP exchange. A typical run fills a TempDir with WriteServiceFolder, starts the program as a
 * ChildProcess, learns its port through WaitForPortFile and then talks to it with Exchange. The
 * folder must outlive the child, which is given its output files there and may still be using its
 * settings.
 */
#include "service_test_util.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "child_status.h"
#include "tcp_client.h"
#include "wait.h"

namespace vexa_test {

std::filesystem::path FindLogFile(const std::filesystem::path &dataDir) {
  // The iteration order is unspecified, so the result is definite just while the folder holds a
  // single .LOG file. The match is case-sensitive.
  for (const auto &e : std::filesystem::directory_iterator(dataDir))
    if (e.path().extension() == ".LOG") return e.path();
  return {};
}

std::string ReadLogFile(const std::filesystem::path &dataDir) {
  const auto file = FindLogFile(dataDir);
  return file.empty() ? std::string() : ReadFile(file);
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "vexa-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
  // writable buffer.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away rights on the folder, and remove_all needs them to list and delete.
  // The error_code forms keep file system errors from throwing out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

vexa::InstallSettings ShippedInstall() {
  return {"qelvoz", "3C91A6E05B27", "A5C3E1F70B2D4968"};
}

// These values must match ShippedInstall(), so change both together.
void WriteInstallFile(const std::filesystem::path &dir) {
  WriteFile(dir / "Install.ini",
            "[Install]\nDefaultPassword=qelvoz\nMemberKey=3C91A6E05B27\nPinPadKey=A5C3E1F70B2D4968\n");
  std::filesystem::permissions(dir / "Install.ini",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::string ReadFile(const std::filesystem::path &file) {
  // A file that cannot be opened reads as "", which lets WaitForPortFile poll before the file
  // exists. Binary mode keeps the bytes as they are.
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path &file, const std::string &text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace vexa_test

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace vexa_test {

std::string Exchange(uint16_t port, const std::vector<std::string> &segments, int timeoutMs, int pauseMs) {
  return TcpExchange(port, segments, timeoutMs, pauseMs).bytes;
}

}  // namespace vexa_test

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace vexa_test {

// posix_spawn does not search PATH, so argv[0] must be a usable path. If the start fails, pid_
// stays -1 and Signal does nothing.
ChildProcess::ChildProcess(const std::vector<std::string> &argv, const std::filesystem::path &outputDir,
                           const std::string &name)
    : out_(outputDir / (name + ".out")), err_(outputDir / (name + ".err")) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char *> args;
  // The pointers refer to the strings in argv, which outlive the spawn call. The list must end
  // with a null pointer.
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // Children start with the default signal mask and dispositions.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) == 0) pid_ = pid;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  // The pid_ check matters because kill(-1, ...) would signal every process the user may signal.
  if (pid_ > 0 && Running()) {
    ::kill(pid_, SIGKILL);
    Wait(5000);
  }
}

void ChildProcess::Signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

bool ChildProcess::Running() {
  return ChildRunning(pid_, status_);
}

int ChildProcess::Wait(int timeoutMs) {
  // A child that ended gives its stored status_, while -1 means the time ran out.
  return WaitUntil([&] { return !Running(); }, timeoutMs) ? status_ : -1;
}

uint16_t WaitForPortFile(const std::filesystem::path &file, ChildProcess &process, int timeoutMs) {
  uint16_t port = 0;
  WaitUntil(
      [&] {
        // A half-written file would mislead: "401" out of "40123" is a valid number too, and the
        // wait would end with the wrong port.
        const std::string text = ReadFile(file);  // written whole by a rename
        if (!text.empty()) port = static_cast<uint16_t>(std::stoul(text));
        // Stopping when the process has ended spares a failed start the full timeout; port is then
        // still 0 unless the file was read.
        return port != 0 || !process.Running();
      },
      timeoutMs);
  return port;
}

std::string Env(const char *name) {
  const char *v = std::getenv(name);
  // A null pointer must not reach std::string, so an unset variable becomes "" and looks the same
  // as an empty one.
  return v ? v : "";
}

}  // namespace vexa_test

namespace vexa_test {

void WriteServiceFolder(const std::filesystem::path &dir, const std::filesystem::path &reader,
                        const std::string &extraSysOptions) {
  WriteInstallFile(dir);
  // extraSysOptions lands between the two sections, so each line in it must end with a newline;
  // otherwise the [MemberOption] header would join its last line.
  WriteFile(dir / "Option.ini", "[SysOption]\nMemberPortNo=0\n" + extraSysOptions +
                                    "[MemberOption]\nPortName=" + reader.string() + "\n");
}

std::string MemberResponse(const std::string &code, const std::string &msg, const std::string &card,
                           const std::string &password) {
  // The ending NUL is built with std::string(1, '\0') because appending the literal "\0" would add
  // nothing. Arguments go in unescaped, so pass them as they should appear in the XML.
  return "<DoorResponse><RequestID></RequestID><ResultCode>" + code + "</ResultCode><ResultMessage>" + msg +
         "</ResultMessage><CardNo>" + card +
         "</CardNo><ExpireDate></ExpireDate><GuestName></GuestName><Score></Score><Password>" + password +
         "</Password></DoorResponse>" + std::string(1, '\0');
}

}  // namespace vexa_test
