#include "link/link_state.h"

namespace vexdrv {
namespace {

LinkState state;

struct OpenHandle {
  int fd = -1;
  uint8_t kind = kTransportNone;
};
OpenHandle open_handles[64];

}  // namespace

LinkState &link_state() { return state; }

void set_link_timeouts(uint32_t timeout_ms, uint32_t poll_interval_ms) {
  state.link_timeout_ms = timeout_ms;
  state.poll_interval_ms = poll_interval_ms;
}

void reset_link_state() { state = LinkState{}; }

bool track_handle(int fd, uint8_t kind) {
  for (auto &h : open_handles)
    if (h.fd == fd || h.fd < 0) {
      h = {fd, kind};
      return true;
    }
  return false;
}

uint8_t handle_kind(int fd) {
  if (fd < 0) return kTransportNone;
  for (auto &h : open_handles)
    if (h.fd == fd) return h.kind;
  return kTransportNone;
}

void untrack_handle(int fd) {
  for (auto &h : open_handles)
    if (h.fd == fd) h = {};
}

}  // namespace vexdrv
