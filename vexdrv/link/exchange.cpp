// exchange_frame: frame a payload, send it on the open channel, receive and
// check the reply frame, turn the reader's status word into a ReaderStatus.
#include "link/exchange.h"

#include <cstring>

#include "link/channel.h"
#include "link/last_failure.h"
#include "link/link_state.h"
#include "vexdrv_linux.h"

namespace vexdrv {
namespace {

// The one work area: holds the command frame, then the reply frame.
uint8_t work_area[kMaxFrame];

}  // namespace

uint8_t frame_bcc(std::span<const uint8_t> bytes) {
  uint8_t x = 0;
  for (uint8_t b : bytes) x ^= b;
  return x;
}

int16_t check_frame_bcc(std::span<const uint8_t> bytes) {
  return frame_bcc(bytes) == 0 ? RS_OK : RS_BAD_CHECKSUM;
}

int16_t exchange_frame(int32_t handle, std::span<const uint8_t> payload, std::span<uint8_t> reply,
                       int32_t &reply_len) {
  clear_failure();
  if (handle <= 0) return RS_BAD_HANDLE;
  reply_len = 0;
  if (!reply.empty()) reply[0] = 0;
  if (payload.size() > kMaxPayload) return RS_FRAME_TOO_LONG;

  const size_t n = payload.size();
  work_area[0] = 0x02;
  work_area[1] = static_cast<uint8_t>(n >> 8);
  work_area[2] = static_cast<uint8_t>(n);
  if (n) std::memcpy(work_area + 3, payload.data(), n);
  work_area[3 + n] = frame_bcc(payload);
  work_area[4 + n] = 0x03;

  // The channel the handle was opened on, so a later open_device (which may
  // fail and switch transport_kind) cannot move it; a handle the library did
  // not open goes by the process-wide kind.
  uint8_t kind = handle_kind(handle);
  if (kind == kTransportNone) kind = link_state().transport_kind;
  const bool usb = kind == kTransportUsb;
  std::span<const uint8_t> frame(work_area, n + 5);
  int16_t st = usb ? hid_send_frame(handle, frame) : serial_send_frame(handle, frame);
  if (st != RS_OK) return st;

  size_t total = 0;
  std::span<uint8_t> in(work_area, kMaxFrame);
  st = usb ? hid_receive_frame(handle, total, in) : serial_receive_frame(handle, total, in);
  // A reply that came but makes no frame: the line or the reader is at fault.
  if (st != RS_OK && failure_kind() == VEXDRV_FAIL_NONE)
    note_failure(VEXDRV_FAIL_IO, 0, handle_path(handle), "reply frame damaged");
  if (st != RS_OK) return st;
  // A payload shorter than its 3-byte header has no status word to read.
  if (total < 8) {
    note_failure(VEXDRV_FAIL_IO, 0, handle_path(handle), "reply frame damaged");
    return RS_NO_END_BYTE;
  }

  const uint16_t status_word = static_cast<uint16_t>(work_area[3] << 8 | work_area[4]);
  if (status_word != 0) return static_cast<int16_t>(-static_cast<int32_t>(status_word));

  const size_t data_len = total - 8;
  if (data_len > reply.size()) return RS_FRAME_TOO_LONG;
  if (data_len) std::memcpy(reply.data(), work_area + 6, data_len);
  reply_len = static_cast<int32_t>(data_len);
  return RS_OK;
}

}  // namespace vexdrv
