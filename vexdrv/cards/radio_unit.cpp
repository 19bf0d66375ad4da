// The 2.4 GHz card unit (class C8): the long pass-through and the card ID.
#include <array>

#include "cards/card_exchange.h"

namespace {

using namespace vexdrv::cards;

// Checks the caller's pointers, then leaves framing and copying to the shared exchange helpers,
// with the card ID offered as raw bytes or as hex text.
constexpr uint8_t kRadioUnit = 0xC8;
enum : uint8_t { kPassThrough = 0x00, kCardId = 0x01 };

}  // namespace

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL ds_command_trn(int32_t handle, const uint8_t *cmd, uint16_t cmdlen,
                                              uint8_t *resp, uint16_t *resplen) {
  // The length is cleared ahead of the remaining checks, so a call refused later does not leave an
  // old length behind.
  if (resplen == nullptr) return RS_BAD_ARGUMENT;
  *resplen = 0;
  return pass_through<kMaxCommand, kLongReply>(handle, kRadioUnit, kPassThrough, cmd, cmdlen, resp, resplen);
}

VEXDRV_API int16_t VEXDRV_CALL Get_CARD_ID(int32_t handle, uint8_t *data) {
  if (data == nullptr) return RS_BAD_ARGUMENT;
  std::array<uint8_t, kUnitReply> id;
  int32_t len = 0;
  // The temporary Payload lives until the full call expression ends, so the view from bytes()
  // stays valid during the exchange.
  return exchange_into(handle, Payload<3>(kRadioUnit, kCardId).bytes(), id, data, len);
}

VEXDRV_API int16_t VEXDRV_CALL Get_CARD_ID_hex(int32_t handle, char *text) {
  if (text == nullptr) return RS_BAD_ARGUMENT;
  std::array<uint8_t, kUnitReply> id;
  return exchange_hex(handle, Payload<3>(kRadioUnit, kCardId).bytes(), id, text);
}

}  // extern "C"
