// The reader's own commands (class 0x00) and the device handle.
#include <cstring>
#include <span>

#include "link/channel.h"
#include "link/exchange.h"
#include "link/frame_trace.h"
#include "link/last_failure.h"
#include "link/link_state.h"
#include "vexdrv_linux.h"

namespace vexdrv {
namespace {

// Where open_device looks for a reader, in order.
constexpr const Channel *kOpenOrder[] = {&usb_channel, &serial_channel};

constexpr size_t kVersionArea = 100;
constexpr size_t kSerialArea = 100;
constexpr size_t kEepromArea = 800;
// Bounds the address and the length separately. Halved, the highest start address is 100, which
// fits the single address byte of the EEPROM commands.
constexpr uint16_t kEepromLimit = 200;

// For commands whose status is the whole answer; reply data is not handed back to the caller.
int16_t simple_command(int32_t handle, std::span<const uint8_t> payload) {
  return exchange_status<kVersionArea>(handle, payload);
}

bool eeprom_range_ok(uint16_t address, uint16_t length) {
  return address <= kEepromLimit && length >= 1 && length <= kEepromLimit;
}

}  // namespace
}  // namespace vexdrv

using namespace vexdrv;

extern "C" {

VEXDRV_API int32_t VEXDRV_CALL open_device(int32_t port, int32_t baud) {
  clear_failure();
  use_timing(serial_probe_timing());
  int32_t handle = 0;
  // A USB reader we could not open says more than the serial fallback does:
  // keep the first channel's reason when a later one fails too.
  FailureRecord first{};
  for (const Channel *channel : kOpenOrder) {
    handle = channel->open(port, baud);
    if (handle != 0) break;
    if (first.kind == VEXDRV_FAIL_NONE) first = failure_record();
  }
  if (handle <= 1 && first.kind != VEXDRV_FAIL_NONE) failure_record() = first;
  if (handle > 1) {
    uint8_t length = 0;
    uint8_t version[kVersionArea];
    if (get_version(handle, &length, version) != RS_OK) {
      const FailureRecord why = failure_record();
      close_device(handle);
      failure_record() = why;
      if (why.kind == VEXDRV_FAIL_NONE)  // something answered, but not as a reader does
        note_failure(VEXDRV_FAIL_NO_READER, 0, nullptr, "no reader answered");
      handle = 0;
    }
  }
  use_timing(kExchangeTiming);
  if constexpr (kFrameTraceBuilt)
    if (trace_on()) trace_status("open_device", handle, handle);
  return handle;
}

VEXDRV_API int16_t VEXDRV_CALL close_device(int32_t handle) {
  // Traced before closing, while the handle can still be looked up; the status logged is the one
  // returned below.
  if constexpr (kFrameTraceBuilt)
    if (trace_on()) trace_status("close_device", handle, handle_channel(handle) ? RS_OK : RS_FAILED);
  const Channel *channel = handle_channel(handle);
  if (!channel) return RS_FAILED;  // not a descriptor this library opened
  channel->close(handle);
  untrack_handle(handle);
  return RS_OK;
}

// version comes without a size, so it needs room for the whole reply; open_device passes
// kVersionArea bytes. length is set to 0 before the exchange, so it stays 0 when that fails.
VEXDRV_API int16_t VEXDRV_CALL get_version(int32_t handle, uint8_t *length, uint8_t *version) {
  if (!length || !version) return RS_BAD_ARGUMENT;
  *length = 0;
  static constexpr uint8_t payload[] = {0x00, 0x01, 0x00};
  uint8_t reply[kVersionArea];
  int32_t len = 0;
  int16_t st = exchange_frame(handle, payload, reply, len);
  if (st != RS_OK) return st;
  *length = static_cast<uint8_t>(len);
  std::memcpy(version, reply, static_cast<size_t>(len));
  return RS_OK;
}

VEXDRV_API int16_t VEXDRV_CALL dev_beep(int32_t handle, uint8_t duration, uint8_t interval, uint8_t count) {
  // The wire order is count, interval, duration, the reverse of the parameters.
  const uint8_t payload[] = {0x00, 0x02, 0x00, count, interval, duration};
  return simple_command(handle, payload);
}

VEXDRV_API int16_t VEXDRV_CALL dev_disp(int32_t handle, uint8_t state) {
  const uint8_t payload[] = {0x00, 0x03, 0x00, state};
  return simple_command(handle, payload);
}

VEXDRV_API int16_t VEXDRV_CALL dev_setbaud(int32_t handle, uint8_t code) {
  if (code > 4) return RS_BAD_ARGUMENT;
  const uint8_t payload[] = {0x00, 0x04, 0x00, code};
  return simple_command(handle, payload);
}

VEXDRV_API int16_t VEXDRV_CALL dev_cardstate(int32_t handle, uint8_t *state) {
  if (!state) return RS_BAD_ARGUMENT;
  static constexpr uint8_t payload[] = {0x00, 0x07, 0x00};
  uint8_t reply[kVersionArea];
  int32_t len = 0;
  int16_t st = exchange_frame(handle, payload, reply, len);
  // On failure *state keeps the caller's value, so the return code has to be checked first.
  if (st == RS_OK) *state = reply[0];  // reply[0] is 0 when the reader sent no data
  return st;
}

VEXDRV_API int16_t VEXDRV_CALL dev_writesnr(int32_t handle, uint8_t length, const uint8_t *serial) {
  if (length < 1 || length > 20 || !serial) return RS_BAD_ARGUMENT;
  // The command carries a fixed 20-byte field (0x14), which with the 4 header bytes makes 24. A
  // shorter serial is followed by zeros: length 5 sends 5 bytes and 15 zeros.
  uint8_t payload[24] = {0x00, 0x08, 0x00, 0x14};
  std::memcpy(payload + 4, serial, length);
  return simple_command(handle, payload);
}

VEXDRV_API int16_t VEXDRV_CALL dev_readsnr(int32_t handle, uint8_t length, uint8_t *serial) {
  if (length < 1 || length > 20 || !serial) return RS_BAD_ARGUMENT;
  // The request is rounded up to an even count, so length 5 asks for 6; the limit of 20 is already
  // even. Only length bytes reach the caller.
  const uint8_t asked = static_cast<uint8_t>(length + (length & 1));
  const uint8_t payload[] = {0x00, 0x09, 0x00, asked};
  uint8_t reply[kSerialArea] = {};
  int32_t len = 0;
  int16_t st = exchange_frame(handle, payload, reply, len);
  if (st != RS_OK) return st;
  // Clears what the reader did not send, so serial gets exactly length defined bytes even from a
  // short reply.
  if (len < length) std::memset(reply + len, 0, length - static_cast<size_t>(len));
  std::memcpy(serial, reply, length);
  return RS_OK;
}

VEXDRV_API int16_t VEXDRV_CALL dev_readeeprom(int32_t handle, uint16_t address, uint16_t length,
                                              uint8_t *data) {
  if (!eeprom_range_ok(address, length) || !data) return RS_BAD_ARGUMENT;
  // The command addresses two-byte words, so the range is widened to even bounds. Address 5,
  // length 2 becomes start 4, word 2, with wanted 3 and count 4; the copy at the end skips the
  // byte at address 4.
  const bool odd = address & 1;
  const uint16_t start = odd ? address - 1 : address;
  const uint16_t wanted = odd ? length + 1 : length;
  const uint16_t count = static_cast<uint16_t>(wanted + (wanted & 1));
  const uint8_t payload[] = {0x00,
                             0x0B,
                             0x00,
                             static_cast<uint8_t>(start / 2),
                             static_cast<uint8_t>(count >> 8),
                             static_cast<uint8_t>(count)};
  uint8_t reply[kEepromArea];
  int32_t len = 0;
  int16_t st = exchange_frame(handle, payload, reply, len);
  if (st != RS_OK) return st;
  // Bytes the reader did not send read as 0.
  const size_t need = static_cast<size_t>(odd) + length;
  if (static_cast<size_t>(len) < need) std::memset(reply + len, 0, need - static_cast<size_t>(len));
  std::memcpy(data, reply + (odd ? 1 : 0), length);
  return RS_OK;
}

// Writes go out in whole two-byte words. Where the range starts or ends inside a word, the
// neighbouring byte is read first and sent back unchanged; if that read fails, nothing is written.
VEXDRV_API int16_t VEXDRV_CALL dev_writeeeprom(int32_t handle, uint16_t address, uint16_t length,
                                               const uint8_t *data) {
  if (!eeprom_range_ok(address, length) || !data) return RS_BAD_ARGUMENT;
  const bool odd_address = address & 1;
  const bool odd_length = length & 1;
  // Six header bytes, the longest data and up to two neighbour bytes, one on each side.
  uint8_t payload[6 + kEepromLimit + 2];
  uint8_t *out = payload + 6;
  uint16_t start = address;
  uint16_t count = length;
  uint8_t old[kEepromLimit + 2];
  int16_t st = RS_OK;

  if (!odd_address && !odd_length) {
    std::memcpy(out, data, length);
  } else if (!odd_address) {  // even address, odd length: keep the byte after the range
    count = length + 1;
    // Address 4, length 3 covers 4-6. Reading the word at 6 gives bytes 6 and 7, and old[1], byte
    // 7, completes the 4 bytes sent.
    st = dev_readeeprom(handle, address + length - 1, 2, old);
    if (st != RS_OK) return st;
    std::memcpy(out, data, length);
    out[length] = old[1];
  } else if (odd_length) {  // odd address, odd length: keep the byte before the range
    start = address - 1;
    count = length + 1;
    // Address 5, length 3 covers 5-7, which already ends on a word boundary; only byte 4 has to be
    // fetched, as old[0].
    st = dev_readeeprom(handle, address - 1, 2, old);
    if (st != RS_OK) return st;
    out[0] = old[0];
    std::memcpy(out + 1, data, length);
  } else {  // odd address, even length: keep both neighbours
    start = address - 1;
    count = length + 2;
    // Address 5, length 2 covers 5-6. Bytes 4-7 are read; old[0] and old[3] frame the new data.
    st = dev_readeeprom(handle, address - 1, length + 2, old);
    if (st != RS_OK) return st;
    out[0] = old[0];
    std::memcpy(out + 1, data, length);
    out[length + 1] = old[length + 1];
  }
  payload[0] = 0x00;
  payload[1] = 0x0A;
  payload[2] = 0x00;
  payload[3] = static_cast<uint8_t>(start / 2);
  payload[4] = static_cast<uint8_t>(count >> 8);
  payload[5] = static_cast<uint8_t>(count);
  // Only the used part of the buffer is sent; start and count are both even here in each case.
  return simple_command(handle, std::span<const uint8_t>(payload, 6u + count));
}

}  // extern "C"
