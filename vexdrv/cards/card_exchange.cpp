#include "cards/card_exchange.h"

#include <algorithm>

namespace vexdrv::cards {

int16_t read_hex_command(const char *text, HexCommand &out) {
  out.size = strnlen(text, 2 * kApduCommand + 2) / 2;
  return hex_to_bytes(text, {out.bytes.data(), std::min(out.size, kApduCommand)});
}

int16_t hex_pass_through(int32_t handle, uint8_t cla, uint8_t cmd_byte, const HexCommand &cmd,
                         char *resptext) {
  if (cmd.size == 0 || cmd.size > kApduCommand || resptext == nullptr) return RS_BAD_ARGUMENT;
  Payload<3 + kApduCommand> p(cla, cmd_byte);
  p.push({cmd.bytes.data(), cmd.size});
  std::array<uint8_t, kApduReply> reply;
  return exchange_hex(handle, p.bytes(), reply, resptext);
}

}  // namespace vexdrv::cards
