/*
 * Forwards the VexdrvLibrary methods to the C functions of the reader library and turns a status
 * number into a readable line. Arguments and results pass through as they are, so handles, buffer
 * sizes and status checks are up to the caller. describeStatus asks the VexdrvApi it is given
 * rather than the C functions, so it works with whichever implementation is passed in.
 */
#include "member/VexdrvApi.h"

#include <cstdio>
#include <string_view>

#include "vexdrv.h"
#include "vexdrv_linux.h"

namespace vexa {

// Builds, for example, "-5 (NAME: text; reason)": both branches open the parenthesis, the last
// error is added when there is one, and the return closes it. The name, text and error must be
// non-null, as strings are built from them.
std::string describeStatus(VexdrvApi &api, int16_t status) {
  std::string out = std::to_string(status);
  const std::string_view name = api.status_name(status);
  if (name == "READER_STATUS") {
    // The reader's own status words have no documented meaning beyond "refused".
    char word[8];
    // The status is negated as an int, so even -32768 does not overflow and prints as 8000. The
    // mask keeps four hex digits, so word has room for them and the terminator.
    std::snprintf(word, sizeof word, "%04X", static_cast<unsigned>(-status) & 0xFFFFu);
    out += std::string(" (the reader refused, status ") + word;
  } else {
    out += " (" + std::string(name) + ": " + api.status_text(status);
  }
  if (const std::string_view reason = api.last_error(); !reason.empty()) out += "; " + std::string(reason);
  return out + ")";
}

int32_t VexdrvLibrary::open_device(int32_t port, int32_t baud) {
  // The leading :: matters in the wrappers that share their C function's name: without it the call
  // would find the method itself and recurse without end.
  return ::open_device(port, baud);
}
int16_t VexdrvLibrary::close_device(int32_t handle) {
  return ::close_device(handle);
}
int16_t VexdrvLibrary::dev_beep(int32_t handle, uint8_t duration, uint8_t interval, uint8_t count) {
  return ::dev_beep(handle, duration, interval, count);
}
int16_t VexdrvLibrary::asc_hex(const char *text, uint8_t *data, uint32_t length) {
  return ::asc_hex(text, data, length);
}
int16_t VexdrvLibrary::rf_card(int32_t handle, uint8_t mode, uint8_t *snr) {
  return ::rf_card(handle, mode, snr);
}
int16_t VexdrvLibrary::rf_authentication_key(int32_t handle, uint8_t keymode, uint8_t block,
                                             const uint8_t *key) {
  return ::rf_authentication_key(handle, keymode, block, key);
}
// No length is passed, so data must have room for all that the library writes.
int16_t VexdrvLibrary::rf_read(int32_t handle, uint8_t block, uint8_t *data) {
  return ::rf_read(handle, block, data);
}
int16_t VexdrvLibrary::rf_write(int32_t handle, uint8_t block, const uint8_t *data) {
  return ::rf_write(handle, block, data);
}
int16_t VexdrvLibrary::CloseCard(int32_t handle) {
  return ::CloseCard(handle);
}
void VexdrvLibrary::set_kb_type(int32_t kbtype) {
  ::set_kb_type(kbtype);
}
int16_t VexdrvLibrary::zq_kb_open(int32_t port, int32_t baud) {
  return ::zq_kb_open(port, baud);
}
int16_t VexdrvLibrary::zq_kb_close(int32_t handle) {
  return ::zq_kb_close(handle);
}
int16_t VexdrvLibrary::zq_kb_settimeout(int32_t handle, uint8_t seconds) {
  return ::zq_kb_settimeout(handle, seconds);
}
int16_t VexdrvLibrary::zq_kb_setpasslen(int32_t handle, uint8_t length) {
  return ::zq_kb_setpasslen(handle, length);
}
int16_t VexdrvLibrary::zq_kb_downloadmainkey(int32_t handle, int32_t algorithm, uint8_t mainkey,
                                             const char *keytext) {
  return ::zq_kb_downloadmainkey(handle, algorithm, mainkey, keytext);
}
int16_t VexdrvLibrary::zq_kb_downloaduserkey(int32_t handle, int32_t algorithm, uint8_t mainkey,
                                             uint8_t workkey, const char *keytext) {
  return ::zq_kb_downloaduserkey(handle, algorithm, mainkey, workkey, keytext);
}
int16_t VexdrvLibrary::zq_kb_activekey(int32_t handle, int32_t mainkey, int32_t workkey) {
  return ::zq_kb_activekey(handle, mainkey, workkey);
}
// As with rf_read, no size goes along with pin; the caller provides the room.
int16_t VexdrvLibrary::zq_kb_getpin(int32_t handle, int32_t prompt, uint8_t *pin) {
  return ::zq_kb_getpin(handle, prompt, pin);
}
// From here on the C names carry a vexdrv_ prefix that the methods drop.
int16_t VexdrvLibrary::bind_serial_port(int32_t port, const char *path) {
  return ::vexdrv_bind_serial_port(port, path);
}
const char *VexdrvLibrary::status_name(int16_t status) {
  return ::vexdrv_status_name(status);
}
const char *VexdrvLibrary::status_text(int16_t status) {
  return ::vexdrv_status_text(status);
}
const char *VexdrvLibrary::last_error() {
  return ::vexdrv_last_error();
}

}  // namespace vexa
