/*
 * Carries control lines from file descriptors to Control and writes the answers back. After
 * open(), accept_client() adds a client with its own buffer, and serve_client() hands what one
 * read returns to feed_control_lines(), which runs the complete lines and keeps the rest. Each
 * call does one accept or one read, so waiting for readiness is left to the caller.
 */
#include "sim/control_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexsim {

void write_all(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

bool feed_control_lines(Control &control, std::string &buffer, const char *data, size_t n, int out_fd) {
  buffer.append(data, n);
  if (buffer.size() > 65536) return false;  // no control line is that long
  // An unfinished line stays buffered for the next call: "sta" and then "tus\nl" runs `status` and
  // leaves "l".
  for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
    std::string line = buffer.substr(0, nl);
    buffer.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    write_all(out_fd, control.command(line));
    // The answer to `quit` has been written by now; lines after it are not run.
    if (control.quit_requested()) return false;
  }
  return true;
}

ControlSocket::~ControlSocket() {
  for (const auto &c : clients_) close(c.fd);
  if (listener_ < 0) return;
  close(listener_);
  unlink(path_.c_str());
}

std::string ControlSocket::open(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return "socket path too long";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // bind() fails on a path that already exists, so a leftover socket file has to go first.
  unlink(path.c_str());
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(listener_, 4) != 0)
    return "control socket " + path + ": " + std::strerror(errno);
  path_ = path;
  return "";
}

void ControlSocket::accept_client() {
  const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c >= 0) clients_.push_back({c, {}});
}

bool ControlSocket::serve_client(Control &control, size_t k) {
  Client &c = clients_[k];
  char buf[4096];
  const ssize_t n = read(c.fd, buf, sizeof buf);
  if (n > 0 && feed_control_lines(control, c.buffer, buf, static_cast<size_t>(n), c.fd)) return true;
  close(c.fd);
  // Later clients move down by one, so after false the same k names the next client, and `c` is no
  // longer valid.
  clients_.erase(clients_.begin() + static_cast<long>(k));
  return false;
}

}  // namespace vexsim
