#include "link/frame_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "link/last_failure.h"
#include "link/link_state.h"
#include "platform/fd_util.h"
#include "vexdrv_linux.h"

namespace vexdrv {
namespace {

constexpr size_t kBytesPerLine = 1024;
constexpr size_t kLineBuffer = 512 + kBytesPerLine * 3;

int open_trace(const char *target) {
  if (!target || !*target) return -1;
  if (std::strcmp(target, "stderr") == 0) return STDERR_FILENO;
  // Frames carry keys and card data: the file is the user's alone.
  return move_above_stdio(::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
}

// Appends to a fixed line, dropping what does not fit.
struct Line {
  char text[kLineBuffer];
  size_t n = 0;

  void add(const char *s) {
    while (*s && n < sizeof text - 1) text[n++] = *s++;
  }
  void addf(const char *fmt, auto... args) {
    const int r = std::snprintf(text + n, sizeof text - n, fmt, args...);
    if (r > 0) n = n + static_cast<size_t>(r) < sizeof text ? n + static_cast<size_t>(r) : sizeof text - 1;
  }
  // A word: spaces would split the field, so they become '?'.
  void add_word(const char *s) {
    for (; *s && n < sizeof text - 1; ++s) text[n++] = *s == ' ' || *s == '\n' ? '?' : *s;
  }
  void write_out(int fd) {
    text[n++] = '\n';
    for (size_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, text + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      done += static_cast<size_t>(w);
    }
  }
};

// "<monotonic> <wall> <kind> <channel>"
void begin(Line &line, const char *kind, int32_t handle) {
  timespec mono{}, wall{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &wall);
  tm utc{};
  gmtime_r(&wall.tv_sec, &utc);
  line.addf("%lld.%06ld %04d-%02d-%02dT%02d:%02d:%02d.%06ldZ %s ", static_cast<long long>(mono.tv_sec),
            mono.tv_nsec / 1000, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
            utc.tm_sec, wall.tv_nsec / 1000, kind);
  // "usb:<node>", "serial:<port>:<path>", "-" for a handle we did not open.
  const Channel *channel = handle_channel(handle);
  if (!channel) {
    line.add("-");
    return;
  }
  line.add(channel->name);
  if (const int port = handle_port(handle); port >= 0) line.addf(":%d", port);
  line.add(":");
  line.add_word(handle_path(handle));
}

// The trace named in the environment; one it cannot open is said once on
// standard error, or whoever asked for it would look for a file that never
// comes.
int open_trace_from_environment() {
  const char *target = std::getenv("VEXDRV_TRACE");
  const int fd = open_trace(target);
  if (fd < 0 && target && *target) {
    const int err = errno;
    std::fprintf(stderr, "vexdrv: VEXDRV_TRACE: cannot open %s: %s; frames are not traced\n", target,
                 std::strerror(err));
  }
  return fd;
}

}  // namespace

int trace_fd = open_trace_from_environment();

void set_trace(const char *target) {
  if (trace_fd > STDERR_FILENO) ::close(trace_fd);
  trace_fd = open_trace(target);
}

void trace_frame(char direction, int32_t handle, std::span<const uint8_t> frame) {
  const int fd = trace_fd;
  if (fd < 0) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t off = 0;
  do {
    const char kind[3] = {direction, off ? '+' : '\0', '\0'};
    Line line;
    begin(line, kind, handle);
    const size_t end = frame.size() - off < kBytesPerLine ? frame.size() : off + kBytesPerLine;
    for (; off < end; ++off) {
      line.text[line.n++] = ' ';
      line.text[line.n++] = kHex[frame[off] >> 4];
      line.text[line.n++] = kHex[frame[off] & 15];
    }
    line.write_out(fd);
  } while (off < frame.size());
}

void trace_status(const char *what, int32_t handle, int32_t status) {
  const int fd = trace_fd;
  if (fd < 0) return;
  Line line;
  begin(line, "=", handle);
  line.addf(" %s %d", what, static_cast<int>(status));
  if (status < 0 && status >= INT16_MIN) {
    line.add(" ");
    line.add(vexdrv_status_name(static_cast<int16_t>(status)));
  }
  if (failure_kind() != VEXDRV_FAIL_NONE) {
    line.add(" ");
    line.add(vexdrv_last_error());
  }
  line.write_out(fd);
}

}  // namespace vexdrv
