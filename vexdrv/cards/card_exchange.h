// The one helper set of the card families: a payload built in a fixed local
// buffer, one exchange, reply data in a local area, handed to the caller only
// on success.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "crypto/hex.h"
#include "link/exchange.h"
#include "vexdrv.h"

namespace vexdrv::cards {

// Reply areas. A reply larger than its area is refused by exchange_frame, so
// no copy to a caller can exceed the stated maximum.
constexpr size_t kShortReply = 100;  // ATR, activation and other short replies
constexpr size_t kLongReply = 1000;  // contact APDU and pass-through responses
constexpr size_t kMaxCommand = kLongReply - 3;
// A 300-byte payload: the _hex forms and the contactless CPU APDU.
constexpr size_t kApduCommand = 297;
constexpr size_t kApduReply = 300;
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

// A payload whose reply data is not used.
template <size_t Area = kShortReply>
int16_t send_payload(int32_t handle, std::span<const uint8_t> payload) {
  return exchange_status<Area>(handle, payload);
}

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

// As exchange_into, the reply written as hex text instead.
inline int16_t exchange_hex(int32_t handle, std::span<const uint8_t> payload, std::span<uint8_t> reply,
                            char *text) {
  int32_t len = 0;
  const int16_t st = exchange_frame(handle, payload, reply, len);
  if (st == RS_OK) bytes_to_hex(reply.first(static_cast<size_t>(len)), text);
  return st;
}

// The long pass-through: class and command, then the caller's bytes; the
// reply goes back whole. A command the payload cannot hold is refused before
// sending; `resplen` is set only once the arguments pass.
template <size_t MaxCommand, size_t ReplyArea>
int16_t pass_through(int32_t handle, uint8_t cla, uint8_t cmd_byte, const uint8_t *cmd, uint16_t cmdlen,
                     uint8_t *resp, uint16_t *resplen) {
  if (cmdlen == 0 || cmdlen > MaxCommand || cmd == nullptr || resp == nullptr || resplen == nullptr)
    return RS_BAD_ARGUMENT;
  *resplen = 0;
  Payload<3 + MaxCommand> p(cla, cmd_byte);
  p.push({cmd, cmdlen});
  std::array<uint8_t, ReplyArea> reply;
  int32_t len = 0;
  const int16_t st = exchange_into(handle, p.bytes(), reply, resp, len);
  if (st == RS_OK) *resplen = static_cast<uint16_t>(len);
  return st;
}

// A command given as hex text: half the digits make it, an odd trailing digit
// is ignored. `size` may exceed what `bytes` holds (only the first
// kApduCommand bytes are read); hex_pass_through refuses that.
struct HexCommand {
  std::array<uint8_t, kApduCommand> bytes;
  size_t size = 0;
};

// RS_FAILED at a non-digit among the bytes read.
int16_t read_hex_command(const char *text, HexCommand &out);

// The pass-through with hex text both ways: an empty or too long command is
// refused before sending.
int16_t hex_pass_through(int32_t handle, uint8_t cla, uint8_t cmd_byte, const HexCommand &cmd,
                         char *resptext);

}  // namespace vexdrv::cards
