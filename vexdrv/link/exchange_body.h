// The body of exchange_frame, built twice: without a line of tracing for
// the usual call, and with it for a process that traces. exchange_frame picks
// one with a single test, so the trace costs nothing more when off.
#pragma once
#include <cstring>
#include <span>

#include "link/channel.h"
#include "link/exchange.h"
#include "link/frame_trace.h"
#include "link/last_failure.h"
#include "link/link_state.h"
#include "vexdrv_linux.h"

namespace vexdrv {

template <bool Tracing>
int16_t exchange_frame_in(std::span<uint8_t, kMaxFrame> work_area, int32_t handle,
                          std::span<const uint8_t> payload, std::span<uint8_t> reply, int32_t &reply_len) {
  clear_failure();
  if (handle <= 0) return RS_BAD_HANDLE;
  reply_len = 0;
  if (!reply.empty()) reply[0] = 0;
  if (payload.size() > kMaxPayload) return RS_FRAME_TOO_LONG;

  const size_t n = payload.size();
  work_area[0] = 0x02;
  work_area[1] = static_cast<uint8_t>(n >> 8);
  work_area[2] = static_cast<uint8_t>(n);
  if (n) std::memcpy(work_area.data() + 3, payload.data(), n);
  work_area[3 + n] = frame_bcc(payload);
  work_area[4 + n] = 0x03;

  const Channel &channel = channel_for(handle);
  std::span<const uint8_t> frame(work_area.data(), n + 5);
  if constexpr (Tracing) trace_frame('>', handle, frame);
  int16_t st = channel.send(handle, frame);
  if (st != RS_OK) return st;

  size_t total = 0;
  st = channel.receive(handle, total, work_area);
  if constexpr (Tracing)  // a whole frame came, good or not
    if (total && (st == RS_OK || st == RS_BAD_CHECKSUM)) trace_frame('<', handle, work_area.first(total));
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
  if (data_len) std::memcpy(reply.data(), work_area.data() + 6, data_len);
  reply_len = static_cast<int32_t>(data_len);
  return RS_OK;
}

}  // namespace vexdrv
