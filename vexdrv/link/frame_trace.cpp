#include "link/frame_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/last_failure.h"
#include "link/link_state.h"
#include "platform/system_error.h"
#include "platform/trace_file.h"
#include "vexdrv_linux.h"

namespace vexdrv {
namespace {

constexpr size_t kBytesPerLine = 1024;
constexpr size_t kLineBuffer = 512 + kBytesPerLine * 3;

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
    trace_file_write(fd, text, n);
  }
};

// "<monotonic> <wall> <kind> <channel>"
void begin(Line &line, const char *kind, int32_t handle) {
  const TraceTimes t = trace_times();
  line.addf("%lld.%06ld %04d-%02d-%02dT%02d:%02d:%02d.%06ldZ %s ", t.mono_s, t.mono_us, t.year, t.month,
            t.day, t.hour, t.minute, t.second, t.wall_us, kind);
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
  const int fd = trace_file_open(target);
  if (fd < 0 && target && *target) {
    char reason[256];
    system_error_text(system_error(), reason, sizeof reason);
    std::fprintf(stderr, "vexdrv: VEXDRV_TRACE: cannot open %s: %s; frames are not traced\n", target, reason);
  }
  return fd;
}

}  // namespace

int trace_fd = open_trace_from_environment();

void set_trace(const char *target) {
  if (trace_fd >= 0) trace_file_close(trace_fd);
  trace_fd = trace_file_open(target);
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
