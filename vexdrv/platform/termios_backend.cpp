// Serial primitives on Linux termios.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fd_util.h"
#include "platform/serial_backend.h"
#include "serial_speed.h"
#include "vexdrv.h"

namespace vexdrv {
namespace {

// Closes fd and returns `status`, errno kept as the failure left it.
int fail_closing(int fd, int status) {
  const int err = errno;
  ::close(fd);
  errno = err;
  return status;
}

// Each open port keeps the read timeout it was opened with.
struct PortTimeout {
  int fd = -1;
  uint32_t ms = 0;
};
PortTimeout port_timeouts[32];

void remember_timeout(int fd, uint32_t ms) {
  for (auto &p : port_timeouts)
    if (p.fd == fd || p.fd < 0) {
      p = {fd, ms};
      return;
    }
  port_timeouts[0] = {fd, ms};  // table full: evict; a lookup miss falls back to the default
}

uint32_t timeout_of(int fd) {
  for (auto &p : port_timeouts)
    if (p.fd == fd) return p.ms;
  return 100;
}

class TermiosBackend final : public SerialBackend {
 public:
  int open(const char *path, uint32_t rate, uint32_t read_timeout_ms) override {
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? RS_PORT_IN_USE : RS_PORT_OPEN_FAILED;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail_closing(fd, RS_PORT_IN_USE);
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return fail_closing(fd, RS_PORT_STATE_FAILED);
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed_of_rate(rate, B9600));
    cfsetospeed(&tio, speed_of_rate(rate, B9600));
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return fail_closing(fd, RS_PORT_SETUP_FAILED);
    // DTR and RTS on; a pseudo-terminal has no modem lines, so this may fail there.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &lines);
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd = move_above_stdio(fd);
    if (fd < 0) return RS_PORT_OPEN_FAILED;
    remember_timeout(fd, read_timeout_ms);
    return fd;
  }

  void purge(int fd) override { tcflush(fd, TCIOFLUSH); }

  bool write_byte(int fd, uint8_t b) override {
    for (;;) {
      ssize_t n = ::write(fd, &b, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    tcdrain(fd);
    return true;
  }

  int read_byte(int fd, uint8_t &b) override {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, static_cast<int>(timeout_of(fd)));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (p.revents & POLLIN) {
      ssize_t n;
      do {
        n = ::read(fd, &b, 1);
      } while (n < 0 && errno == EINTR);
      if (n == 1) return 1;
      if (n < 0 && errno != EAGAIN) return -1;
    }
    // The other end went away (a pulled adapter, a closed pseudo-terminal):
    // a hung-up line reads 0 at once for ever, so this is the link failing,
    // not a reader that is slow to answer.
    if (p.revents & (POLLHUP | POLLERR)) return kHungUp;
    return p.revents & POLLIN ? 0 : -1;
  }

  void close(int fd) override {
    for (auto &p : port_timeouts)
      if (p.fd == fd) p.fd = -1;
    ::close(fd);
  }
};

TermiosBackend termios_backend;
SerialBackend *current = &termios_backend;

}  // namespace

SerialBackend &serial_backend() {
  return *current;
}
void set_serial_backend(SerialBackend *b) {
  current = b ? b : &termios_backend;
}

void serial_port_default_path(uint8_t port, char (&path)[256]) {
  std::snprintf(path, sizeof path, "/dev/ttyS%u", static_cast<unsigned>(port));
}

}  // namespace vexdrv
