// vexsim run as a program, in a folder of the test's own: a pseudo-terminal
// linked at dir/reader, control lines over a Unix socket at dir/vexsim.ctl
// (or through its standard input), standard error kept in dir/vexsim.err.
// It is ready once vexsim says "vexsim: ready", i.e. link, socket and
// scenario are all in place.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "probe_window.h"

namespace vexa_test {

class VexsimProcess {
 public:
  struct Options {
    std::vector<std::string> args;  // further options: --baud 9600, --scenario F, ...
    bool link = true;               // --link dir/reader
    bool socket = true;             // --socket dir/vexsim.ctl; without it control lines go to stdin
  };

  explicit VexsimProcess(const std::filesystem::path &dir) : VexsimProcess(dir, Options{}) {}
  VexsimProcess(const std::filesystem::path &dir, Options options, int timeoutMs = 10000);
  ~VexsimProcess();
  VexsimProcess(const VexsimProcess &) = delete;
  VexsimProcess &operator=(const VexsimProcess &) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path &link() const { return link_; }
  const std::filesystem::path &socket() const { return socket_; }

  // One control line; its answer without the closing "ok" line, or the
  // "error: ..." line, or what came with "(timeout)"/"(eof)" appended.
  std::string Control(const std::string &line);
  // A further client of the control socket (closed by the caller); -1 if none.
  int ConnectControl() const;
  // Control on a client of ConnectControl.
  static std::string Control(int fd, const std::string &line);

  // Exit status (or 128 + signal); -1 if still running after timeoutMs.
  int Wait(int timeoutMs);
  // SIGTERM, then its exit status as Wait gives it.
  int Stop(int timeoutMs = 10000);
  std::string Stderr() const;
  // Ends it at once (SIGKILL): the pty goes away under whoever has it open
  // and the link is left behind, as when a reader's cable is pulled.
  void Kill();

 private:
  bool Running();

  ProbeWindow probe_window_;  // for opens from this process; its children get the preload
  std::filesystem::path link_, socket_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
  int to_ = -1, from_ = -1;  // standard input and output, without a socket
  int control_ = -1;         // the socket client of Control(line)
  bool ready_ = false;
};

}  // namespace vexa_test
