// Shared plumbing of the contact-slot and peripheral families: a payload
// built in a fixed local buffer, one exchange, reply data in a local area.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "link/exchange.h"

namespace vexdrv::cards {

// Reply areas of these families. A reply larger than its area is refused by
// exchange_frame, so no copy to a caller can exceed the stated maximum.
constexpr size_t kShortReply = 100;  // ATR and other short contact-slot replies
constexpr size_t kLongReply = 1000;  // APDU and pass-through responses
constexpr size_t kMaxCommand = kLongReply - 3;
constexpr size_t kHexCommand = 297;   // command bytes of the _hex forms
constexpr size_t kHexReply = 300;     // response bytes of the _hex forms
constexpr size_t kUnitReply = 20;     // mechanism status and 2.4 GHz card ID
constexpr size_t kRecordReply = 300;  // record unit

// A command payload: class, command, third header byte, then parameters.
template <size_t N>
class Payload {
 public:
  Payload(uint8_t cla, uint8_t cmd, uint8_t p3 = 0) { push(cla), push(cmd), push(p3); }
  void push(uint8_t b) { buf_[n_++] = b; }
  void push(std::span<const uint8_t> bytes) {
    std::memcpy(buf_.data() + n_, bytes.data(), bytes.size());
    n_ += bytes.size();
  }
  std::span<const uint8_t> bytes() const { return {buf_.data(), n_}; }

 private:
  std::array<uint8_t, N> buf_{};
  size_t n_ = 0;
};

// A payload with no parameters whose reply data is not used.
template <size_t Area = kShortReply>
int16_t send_simple(int32_t handle, uint8_t cla, uint8_t cmd, uint8_t p3 = 0) {
  Payload<3> p(cla, cmd, p3);
  return exchange_status<Area>(handle, p.bytes());
}

// Exchanges `payload` into the local area `reply` and, on success, hands the
// reply data to the caller's `out` (which holds at least reply.size() bytes).
inline int16_t exchange_into(int32_t handle, std::span<const uint8_t> payload, std::span<uint8_t> reply,
                             uint8_t *out, int32_t &len) {
  int16_t st = exchange_frame(handle, payload, reply, len);
  if (st == 0 && len > 0) std::memcpy(out, reply.data(), static_cast<size_t>(len));
  return st;
}

}  // namespace vexdrv::cards
