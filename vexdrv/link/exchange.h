// The frame exchange: one command payload out, one reply frame back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexdrv {

constexpr size_t kMaxFrame = 65530;
constexpr size_t kMaxPayload = kMaxFrame - 5;

// The one work area every exchange frames its command and reply in (the
// library's state holds it: no heap, no stack of 64 KiB).
std::span<uint8_t, kMaxFrame> exchange_work_area();

uint8_t frame_bcc(std::span<const uint8_t> bytes);
int16_t check_frame_bcc(std::span<const uint8_t> bytes);  // 0 or RS_BAD_CHECKSUM

// Sends `payload` framed over the open channel and receives the reply.
// After the handle check: reply_len = 0 and reply[0] = 0 (when reply is not
// empty). On success reply_len = number of reply data bytes, copied to reply.
// A reply whose data exceeds reply.size() gives RS_FRAME_TOO_LONG and copies
// nothing; so does a payload above kMaxPayload (nothing sent).
int16_t exchange_frame(int32_t handle, std::span<const uint8_t> payload, std::span<uint8_t> reply,
                       int32_t &reply_len);

// A command whose reply data nobody uses: the reply is taken into a local
// area of `Area` bytes (a longer one fails as above) and dropped.
template <size_t Area>
int16_t exchange_status(int32_t handle, std::span<const uint8_t> payload) {
  uint8_t reply[Area];
  int32_t len = 0;
  return exchange_frame(handle, payload, reply, len);
}

}  // namespace vexdrv
