// vexsim: a virtual Vexa reader on a pseudo-terminal, driven by hand or by
// tests through its control interface.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/control.h"
#include "sim/pty_link.h"
#include "sim/status_words.h"
#include "sim/trace_replay.h"
#include "sim/virtual_reader.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
  g_stop = 1;
}

uint64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void usage(FILE *out) {
  std::fprintf(out, "%s", R"(Usage: vexsim [OPTIONS]

A virtual Vexa smart-card reader: reader commands, Mifare Classic 1K/4K and
contactless CPU cards, contact and SAM slots, a PIN pad with a scripted member,
the LCD. Programs reach it through a pseudo-terminal speaking the reader's
serial frame protocol.

Options:
  --link PATH       create the pseudo-terminal and make PATH a symlink to it;
                    bind it in a program with vexdrv_bind_serial_port(n, PATH)
                    and open_device(n, 115200)
  --baud RATE       the reader's serial rate at start (9600, 19200, 38400, 57600,
                    115200; default 115200); the baud command changes it
  --any-rate        answer whatever rate the host's port is set to
  --line-rate       send replies no faster than the reader's serial rate
                    carries them (10 bits a byte: ~87 us at 115200), as a
                    real reader on a serial line; default: at once
  --socket PATH     also accept control lines on a Unix stream socket at PATH
                    (e.g. `socat - UNIX-CONNECT:PATH`)
  --scenario FILE   run the control lines of FILE at start (e.g. place cards)
  --replay FILE     answer on the link as the libvexdrv trace FILE (VEXDRV_TRACE)
                    recorded: each command must be the next one the trace shows
                    sent, and gets the reply it shows received; the first other
                    command stops vexsim (status 1) naming the trace line
  --no-stdin        do not read control lines from standard input
  -v, --verbose     print every command and reply payload on standard error
  -h, --help        this text

Control lines (standard input, the socket, scenario files):
)");
  std::fprintf(out, "%s", vexsim::Control::help().c_str());
  std::fprintf(out, "\nStatus words the reader answers on failure (the library reports them negated):\n");
  for (const auto &e : vexsim::sw::kTable)
    std::fprintf(out, "  %04X  %-18s %.*s\n", e.word, std::string(e.name).c_str(),
                 static_cast<int>(e.meaning.size()), e.meaning.data());
  std::fprintf(out,
               "\nExample:\n  vexsim --link /tmp/vexa --scenario cards.txt\n  > place mifare1k A1B2C3D4\n  > "
               "pin 123456 3000\n");
}

struct Client {
  int fd;
  std::string buffer;
};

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

// Feeds received bytes; runs each complete line. False when the peer should be dropped.
bool feed_lines(vexsim::Control &control, std::string &buffer, const char *data, size_t n, int out_fd) {
  buffer.append(data, n);
  if (buffer.size() > 65536) return false;  // no control line is that long
  for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
    std::string line = buffer.substr(0, nl);
    buffer.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    write_all(out_fd, control.command(line));
    if (control.quit_requested()) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string link, socket_path, scenario, replay_file;
  uint32_t rate = 115200;
  bool any_rate = false, use_stdin = true, verbose = false, line_rate = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vexsim: %s needs a value (see --help)\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      usage(stdout);
      return 0;
    } else if (a == "--link") {
      link = value();
    } else if (a == "--socket") {
      socket_path = value();
    } else if (a == "--scenario") {
      scenario = value();
    } else if (a == "--replay") {
      replay_file = value();
    } else if (a == "--baud") {
      const std::string v = value();
      rate = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
      if (rate != 9600 && rate != 19200 && rate != 38400 && rate != 57600 && rate != 115200) {
        std::fprintf(stderr, "vexsim: unsupported rate %s\n", v.c_str());
        return 2;
      }
    } else if (a == "--any-rate") {
      any_rate = true;
    } else if (a == "--line-rate") {
      line_rate = true;
    } else if (a == "--no-stdin") {
      use_stdin = false;
    } else if (a == "-v" || a == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(stderr, "vexsim: unknown option %s (see --help)\n", a.c_str());
      return 2;
    }
  }

  vexsim::VirtualReader reader;
  for (uint8_t code = 0; code < 5; ++code)
    if (vexsim::ReaderUnits::baud_rate(code) == rate) reader.units().baud_code = code;
  vexsim::Control control(reader);
  if (!scenario.empty()) {
    const std::string err = control.run_scenario(scenario);
    if (!err.empty()) {
      std::fprintf(stderr, "vexsim: %s\n", err.c_str());
      return 1;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<vexsim::TraceReplay> replay;
  if (!replay_file.empty()) {
    if (link.empty()) {
      std::fprintf(stderr, "vexsim: --replay needs --link\n");
      return 2;
    }
    std::ifstream in(replay_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "vexsim: %s: cannot be read\n", replay_file.c_str());
      return 1;
    }
    vexsim::ParsedTrace parsed = vexsim::parse_trace(text.str());
    if (!parsed.error.empty()) {
      std::fprintf(stderr, "vexsim: %s: %s\n", replay_file.c_str(), parsed.error.c_str());
      return 1;
    }
    replay = std::make_unique<vexsim::TraceReplay>(std::move(parsed.steps));
  }

  vexsim::PtyLink pty(reader);
  if (replay) pty.answer = [&](const vexsim::Frame &f) { return replay->answer(f); };
  pty.check_rate = !any_rate;
  pty.line_rate = line_rate;
  if (verbose)
    pty.trace = [](const std::vector<uint8_t> &p, bool reply) {
      std::fprintf(stderr, "%s", reply ? "<- " : "-> ");
      for (uint8_t b : p) std::fprintf(stderr, "%02X ", b);
      std::fprintf(stderr, "\n");
    };
  control.link_status = [&pty] { return "replies waiting: " + std::to_string(pty.replies_waiting()) + "\n"; };
  if (!link.empty()) {
    const std::string err = pty.open(link, rate);
    if (!err.empty()) {
      std::fprintf(stderr, "vexsim: %s\n", err.c_str());
      return 1;
    }
    std::fprintf(stderr, "vexsim: reader on %s, linked at %s, %u bit/s\n", pty.slave_name().c_str(),
                 link.c_str(), rate);
  }

  int listener = -1;
  if (!socket_path.empty()) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path) {
      std::fprintf(stderr, "vexsim: socket path too long\n");
      return 1;
    }
    std::strcpy(addr.sun_path, socket_path.c_str());
    unlink(socket_path.c_str());
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 4) != 0) {
      std::fprintf(stderr, "vexsim: control socket %s: %s\n", socket_path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  if (link.empty() && socket_path.empty() && !use_stdin) {
    std::fprintf(stderr, "vexsim: nothing to serve (give --link, --socket or keep standard input)\n");
    return 2;
  }
  // Link, socket and scenario are in place: programs and scripts may start.
  std::fprintf(stderr, "vexsim: ready\n");

  std::string stdin_buffer;
  std::vector<Client> clients;
  bool replay_done = false;
  while (!g_stop && !control.quit_requested()) {
    std::vector<pollfd> fds;
    if (pty.fd() >= 0) fds.push_back({pty.fd(), POLLIN, 0});
    if (use_stdin) fds.push_back({STDIN_FILENO, POLLIN, 0});
    if (listener >= 0) fds.push_back({listener, POLLIN, 0});
    for (const auto &c : clients) fds.push_back({c.fd, POLLIN, 0});
    int r;
    if (pty.fd() >= 0 && pty.line_rate) {
      // Byte times are below a millisecond: wait with nanoseconds.
      const int64_t ns = pty.timeout_ns();
      timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      r = ppoll(fds.data(), fds.size(), ns < 0 ? nullptr : &ts, nullptr);
    } else {
      r = poll(fds.data(), fds.size(), pty.fd() >= 0 ? pty.timeout_ms(now_ms()) : -1);
    }
    if (r < 0 && errno != EINTR) break;
    const uint64_t now = now_ms();
    if (pty.fd() >= 0) pty.on_timer(now);
    if (r <= 0) continue;
    size_t i = 0;
    if (pty.fd() >= 0 && (fds[i++].revents & POLLIN)) {
      pty.on_readable(now);
      pty.on_timer(now);  // replies without delay leave at once
      if (replay && !replay->error().empty()) {
        std::fprintf(stderr, "vexsim: replay of %s: %s\n", replay_file.c_str(), replay->error().c_str());
        return 1;
      }
      if (replay && replay->finished() && !replay_done) {
        replay_done = true;
        std::fprintf(stderr, "vexsim: replay of %s: all %zu commands replayed\n", replay_file.c_str(),
                     replay->size());
      }
    }
    if (use_stdin) {
      if (fds[i++].revents & (POLLIN | POLLHUP)) {
        char buf[4096];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
          use_stdin = false;  // end of input: keep serving the link and socket
          if (link.empty() && listener < 0) break;
        } else {
          feed_lines(control, stdin_buffer, buf, static_cast<size_t>(n), STDOUT_FILENO);
        }
      }
    }
    if (listener >= 0 && (fds[i++].revents & POLLIN)) {
      const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) clients.push_back({c, {}});
    }
    for (size_t k = 0; k < clients.size() && i < fds.size(); ++i) {
      Client &c = clients[k];
      bool keep = true;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[4096];
        const ssize_t n = read(c.fd, buf, sizeof buf);
        keep = n > 0 && feed_lines(control, c.buffer, buf, static_cast<size_t>(n), c.fd);
      }
      if (keep) {
        ++k;
      } else {
        close(c.fd);
        clients.erase(clients.begin() + static_cast<long>(k));
      }
    }
  }
  for (const auto &c : clients) close(c.fd);
  if (listener >= 0) {
    close(listener);
    unlink(socket_path.c_str());
  }
  return 0;
}
