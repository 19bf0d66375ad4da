#include "state/library_state.h"

namespace vexdrv {
namespace {

LibraryState state;

}  // namespace

LibraryState &library_state() {
  return state;
}

LinkState &link_state() {
  return state.link;
}
HandleTable &handle_table() {
  return state.handles;
}
SerialBindings &serial_bindings() {
  return state.serial;
}
std::span<uint8_t, kMaxFrame> exchange_work_area() {
  return state.work_area;
}
PinpadState &pinpad_state() {
  return state.pinpad;
}
RememberedAts &remembered_ats() {
  return state.ats;
}

// Every part but the work area, which holds nothing between exchanges.
void reset_link_state() {
  state.link = LinkState{};
  state.handles = HandleTable{};
  state.serial = SerialBindings{};
  state.pinpad = PinpadState{};
  state.ats = RememberedAts{};
}
void reset_pinpad_state() {
  state.pinpad = PinpadState{};
}
void reset_remembered_ats() {
  state.ats = RememberedAts{};
}

}  // namespace vexdrv
