#include "link/link_state.h"

#include <cstring>

namespace vexdrv {
namespace {

uint32_t probe_window = kProbeWindowMs;

}  // namespace

void set_link_timeouts(uint32_t timeout_ms, uint32_t poll_interval_ms) {
  LinkState &state = link_state();
  state.link_timeout_ms = timeout_ms;
  state.poll_interval_ms = poll_interval_ms;
}

void use_timing(LinkTiming timing) {
  set_link_timeouts(timing.timeout_ms, timing.poll_interval_ms);
}

uint32_t probe_window_ms() {
  return probe_window;
}

LinkTiming serial_probe_timing() {
  return {.timeout_ms = probe_window, .poll_interval_ms = 10};
}

bool track_handle(int fd, const Channel &channel, const char *path, int port) {
  for (auto &h : handle_table())
    if (h.fd == fd || h.fd < 0) {
      h.fd = fd;
      h.channel = &channel;
      h.port = port;
      h.path[0] = '\0';
      if (path) {
        const size_t n = std::strlen(path);
        if (n < sizeof h.path) std::memcpy(h.path, path, n + 1);
      }
      return true;
    }
  return false;
}

const char *handle_path(int fd) {
  if (fd >= 0)
    for (auto &h : handle_table())
      if (h.fd == fd) return h.path;
  return "";
}

int handle_port(int fd) {
  if (fd >= 0)
    for (auto &h : handle_table())
      if (h.fd == fd) return h.port;
  return -1;
}

const Channel *handle_channel(int fd) {
  if (fd < 0) return nullptr;
  for (auto &h : handle_table())
    if (h.fd == fd) return h.channel;
  return nullptr;
}

const Channel &channel_for(int fd) {
  if (const Channel *c = handle_channel(fd)) return *c;
  const LinkState &state = link_state();
  return state.channel ? *state.channel : serial_channel;
}

void untrack_handle(int fd) {
  for (auto &h : handle_table())
    if (h.fd == fd) {
      h.fd = -1;
      h.channel = nullptr;
      h.port = -1;
      h.path[0] = '\0';
    }
}

}  // namespace vexdrv

extern "C" VEXDRV_API uint32_t VEXDRV_CALL vexdrv_test_probe_window(uint32_t ms) {
  const uint32_t was = vexdrv::probe_window;
  vexdrv::probe_window = ms ? ms : vexdrv::kProbeWindowMs;
  return was;
}
