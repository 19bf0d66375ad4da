// Control lines from elsewhere than the terminal: a Unix stream socket whose
// clients each send lines and get the answers back, and the line splitter
// both it and standard input use.
#pragma once
#include <string>
#include <vector>

#include "sim/control.h"

namespace vexsim {

// Bytes in, each complete line run through `control`, the answers written to
// `out_fd`. False when the peer should be dropped (a line past 64 KiB, or quit).
bool feed_control_lines(Control &control, std::string &buffer, const char *data, size_t n, int out_fd);
void write_all(int fd, const std::string &text);

class ControlSocket {
 public:
  ControlSocket() = default;
  ~ControlSocket();
  ControlSocket(const ControlSocket &) = delete;
  ControlSocket &operator=(const ControlSocket &) = delete;

  // Binds and listens at `path` (a socket left there before is replaced).
  // Empty string on success, else why not.
  std::string open(const std::string &path);
  int listener() const { return listener_; }

  struct Client {
    int fd;
    std::string buffer;
  };
  std::vector<Client> &clients() { return clients_; }
  void accept_client();
  // Reads what client `k` sent and answers it; false when it went away (closed here).
  bool serve_client(Control &control, size_t k);

 private:
  int listener_ = -1;
  std::string path_;
  std::vector<Client> clients_;
};

}  // namespace vexsim
