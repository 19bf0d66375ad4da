// pcsc-lite's pcscd run as a program in the foreground, on a socket of the
// test's own: the test binds the listening socket and hands it over as
// systemd's socket activation does (descriptor 3, LISTEN_FDS/LISTEN_PID), so
// it never meets a system pcscd. Clients reach it with PCSCLITE_CSOCK_NAME
// set to the same path (read once per process by libpcsclite). Its output
// goes to a log file.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vexa_test {

class PcscdProcess {
 public:
  // conf_dir: a reader.conf.d folder; log: pcscd's output.
  PcscdProcess(const std::filesystem::path &conf_dir, const std::filesystem::path &socket,
               const std::filesystem::path &log);
  ~PcscdProcess();
  PcscdProcess(const PcscdProcess &) = delete;
  PcscdProcess &operator=(const PcscdProcess &) = delete;

  bool started() const { return pid_ > 0; }
  std::string Log() const;
  // SIGTERM, then SIGKILL if it has not ended within timeoutMs; exit status or 128 + signal.
  int Stop(int timeoutMs = 10000);

 private:
  bool Running();
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// One reader.conf entry.
void WriteReaderConf(const std::filesystem::path &file, const std::string &friendly_name,
                     const std::string &device_name, const std::string &library);

}  // namespace vexa_test
