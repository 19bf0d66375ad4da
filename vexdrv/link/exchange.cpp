// exchange_frame: frame a payload, send it on the open channel, receive and
// check the reply frame, turn the reader's status word into a ReaderStatus.
#include "link/exchange.h"

#include <cstring>

#include "link/exchange_body.h"

namespace vexdrv {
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
  if constexpr (kFrameTraceBuilt) {
    if (trace_on()) [[unlikely]] {
      const int16_t st = exchange_frame_in<true>(exchange_work_area(), handle, payload, reply, reply_len);
      trace_status("exchange", handle, st);
      return st;
    }
  }
  return exchange_frame_in<false>(exchange_work_area(), handle, payload, reply, reply_len);
}

}  // namespace vexdrv
