// Shared pieces of the service tests: a temporary data folder with the
// installation settings, reading files, a connection that keeps what it got.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/InstallSettings.h"
#include "core/MessageHandler.h"

namespace vexa_test {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The shipped installation values.
vexa::InstallSettings ShippedInstall();
// Writes Install.ini with the shipped values into `dir`.
void WriteInstallFile(const std::filesystem::path &dir);

std::string ReadFile(const std::filesystem::path &file);
// The service's log file in `dataDir` (its one *.LOG); empty before the first entry.
std::filesystem::path FindLogFile(const std::filesystem::path &dataDir);
// Its text; "" when there is none yet.
std::string ReadLogFile(const std::filesystem::path &dataDir);
void WriteFile(const std::filesystem::path &file, const std::string &text);

class RecordingConnection : public vexa::Connection {
 public:
  void write(std::span<const uint8_t> bytes) override {
    ++writes;
    data.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }
  std::string peerAddress() const override { return "127.0.0.1"; }
  std::string data;
  int writes = 0;
};

}  // namespace vexa_test

namespace vexa_test {

// TcpExchange (tcp_client.h) with only the bytes received.
std::string Exchange(uint16_t port, const std::vector<std::string> &segments, int timeoutMs = 10000,
                     int pauseMs = 5);
// A member-mode response as the service sends it, terminator included.
std::string MemberResponse(const std::string &code, const std::string &msg, const std::string &card,
                           const std::string &password = "");
// A request with its NUL.
inline std::string Framed(const std::string &xml) {
  return xml + std::string(1, '\0');
}

}  // namespace vexa_test

namespace vexa_test {

// A child process with its output in files; killed (SIGKILL) if still running
// when destroyed.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string> &argv, const std::filesystem::path &outputDir,
               const std::string &name);
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  int pid() const { return pid_; }
  void Signal(int sig);
  // Exit status (or 128 + signal); -1 if it did not end within timeoutMs.
  int Wait(int timeoutMs);
  bool Running();
  std::string Stdout() const { return ReadFile(out_); }
  std::string Stderr() const { return ReadFile(err_); }

 private:
  int pid_ = -1;
  int status_ = -1;
  std::filesystem::path out_, err_;
};

// The port a VexaMember started with `--port-file file` listens on, once it
// has written it; 0 if the process ended first or timeoutMs passed.
uint16_t WaitForPortFile(const std::filesystem::path &file, ChildProcess &process, int timeoutMs = 10000);
// Environment variable or "".
std::string Env(const char *name);

}  // namespace vexa_test

namespace vexa_test {

// The data folder of a VexaMember bound to `reader`, listening on a port the
// system picks (MemberPortNo=0; start it with --port-file to learn which).
void WriteServiceFolder(const std::filesystem::path &dir, const std::filesystem::path &reader,
                        const std::string &extraSysOptions = "");

}  // namespace vexa_test
