// Contact CPU cards and SAMs in the five contact positions, plus the two
// user-slot commands the memory-card families build on.
#include <array>
#include <cstring>

#include "cards/card_exchange.h"
#include "cards/contact_kind.h"

namespace {

using namespace vexdrv::cards;

constexpr uint8_t kPowerUp = 0x30;
constexpr uint8_t kApdu = 0x31;
constexpr uint8_t kPowerDown = 0x32;
constexpr uint8_t kResetFlag = 0x01;  // low nibble of the power-up header byte

bool slot_class(uint8_t slot, uint8_t &cla) {
  static constexpr std::array<uint8_t, 5> kClass = {0xC0, 0xC2, 0xC3, 0xC4, 0xC5};
  if (slot >= kClass.size()) return false;
  cla = kClass[slot];
  return true;
}

bool valid_baud(uint8_t code) {
  return code == 0x10 || code == 0x20 || code == 0x30 || code == 0x40 || code == 0x50;
}

// Power-up or reset: ATR into the short area, then to the caller.
int16_t power_up(int32_t handle, uint8_t cla, uint8_t p3, uint8_t *atr, uint8_t *atrlen) {
  Payload<3> p(cla, kPowerUp, p3);
  std::array<uint8_t, kShortReply> reply;
  int32_t len = 0;
  int16_t st = exchange_into(handle, p.bytes(), reply, atr, len);
  if (st == RS_OK) *atrlen = static_cast<uint8_t>(len);
  return st;
}

int16_t power_up_checked(int32_t handle, uint8_t slot, uint8_t p3, uint8_t *atr, uint8_t *atrlen) {
  if (atrlen == nullptr) return RS_BAD_ARGUMENT;
  *atrlen = 0;
  uint8_t cla = 0;
  if (!slot_class(slot, cla) || atr == nullptr) return RS_BAD_ARGUMENT;
  return power_up(handle, cla, p3, atr, atrlen);
}

int16_t power_up_baud(int32_t handle, uint8_t slot, uint8_t baud, uint8_t flag, uint8_t *atr,
                      uint8_t *atrlen) {
  if (atrlen == nullptr) return RS_BAD_ARGUMENT;
  *atrlen = 0;
  uint8_t cla = 0;
  if (!slot_class(slot, cla) || !valid_baud(baud) || atr == nullptr) return RS_BAD_ARGUMENT;
  return power_up(handle, cla, static_cast<uint8_t>(baud | flag), atr, atrlen);
}

}  // namespace

namespace vexdrv::cards {

ContactKind classify_contact_reply(std::span<const uint8_t> reply) {
  // Fewer than two bytes cannot name a card; treat like an unknown pair.
  if (reply.size() < 2) return ContactKind::unknown;
  if (id_in(kSle4442Ids, reply[0], reply[1])) return ContactKind::sle4442;
  if (id_in(kSle4428Ids, reply[0], reply[1])) return ContactKind::sle4428;
  if (reply[0] == reply[1] && (reply[0] == 0x00 || reply[0] == 0xFF)) return ContactKind::blank;
  return ContactKind::unknown;
}

}  // namespace vexdrv::cards

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL ICC_Reset(int32_t handle, uint8_t slot, uint8_t *atr, uint8_t *atrlen) {
  return power_up_checked(handle, slot, kResetFlag, atr, atrlen);
}

VEXDRV_API int16_t VEXDRV_CALL ICC_PowerOn(int32_t handle, uint8_t slot, uint8_t *atr, uint8_t *atrlen) {
  return power_up_checked(handle, slot, 0x00, atr, atrlen);
}

VEXDRV_API int16_t VEXDRV_CALL ICC_Reset_Baud(int32_t handle, uint8_t slot, uint8_t baud, uint8_t *atr,
                                              uint8_t *atrlen) {
  return power_up_baud(handle, slot, baud, kResetFlag, atr, atrlen);
}

VEXDRV_API int16_t VEXDRV_CALL ICC_PowerOn_Baud(int32_t handle, uint8_t slot, uint8_t baud, uint8_t *atr,
                                                uint8_t *atrlen) {
  return power_up_baud(handle, slot, baud, 0x00, atr, atrlen);
}

VEXDRV_API int16_t VEXDRV_CALL ICC_PowerOn_hex(int32_t handle, uint8_t slot, char *text, uint8_t *atrlen) {
  if (atrlen == nullptr) return RS_BAD_ARGUMENT;
  *atrlen = 0;
  uint8_t cla = 0;
  if (!slot_class(slot, cla) || text == nullptr) return RS_BAD_ARGUMENT;
  std::array<uint8_t, kShortReply> atr;
  uint8_t n = 0;
  int16_t st = power_up(handle, cla, 0x00, atr.data(), &n);
  if (st != RS_OK) return st;
  vexdrv::bytes_to_hex({atr.data(), n}, text);
  *atrlen = n;
  return RS_OK;
}

VEXDRV_API int16_t VEXDRV_CALL ICC_CommandExchange(int32_t handle, uint8_t slot, const uint8_t *cmd,
                                                   uint16_t cmdlen, uint8_t *resp, uint16_t *resplen) {
  if (resplen == nullptr) return RS_BAD_ARGUMENT;
  *resplen = 0;
  uint8_t cla = 0;
  if (!slot_class(slot, cla)) return RS_BAD_ARGUMENT;
  return pass_through<kMaxCommand, kLongReply>(handle, cla, kApdu, cmd, cmdlen, resp, resplen);
}

VEXDRV_API int16_t VEXDRV_CALL ICC_CommandExchange_hex(int32_t handle, uint8_t slot, const char *cmdtext,
                                                       char *resptext) {
  if (cmdtext == nullptr || resptext == nullptr) return RS_BAD_ARGUMENT;
  HexCommand cmd;
  if (const int16_t st = read_hex_command(cmdtext, cmd); st != RS_OK) return st;
  uint8_t cla = 0;
  if (!slot_class(slot, cla)) return RS_BAD_ARGUMENT;
  return hex_pass_through(handle, cla, kApdu, cmd, resptext);
}

VEXDRV_API int16_t VEXDRV_CALL ICC_PowerOff(int32_t handle, uint8_t slot) {
  uint8_t cla = 0;
  if (!slot_class(slot, cla)) return RS_BAD_ARGUMENT;
  return send_simple(handle, cla, kPowerDown);
}

VEXDRV_API int16_t VEXDRV_CALL contact_select(int32_t handle, uint8_t cardtype) {
  Payload<4> p(kUserSlot, 0x3F);
  p.push(cardtype);
  return send_payload(handle, p.bytes());
}

VEXDRV_API int16_t VEXDRV_CALL contact_verify(int32_t handle, uint8_t *kind) {
  if (kind == nullptr) return RS_BAD_ARGUMENT;
  Payload<3> p(kUserSlot, 0x82);
  std::array<uint8_t, kShortReply> reply;
  int32_t len = 0;
  int16_t st = vexdrv::exchange_frame(handle, p.bytes(), reply, len);
  if (st != RS_OK) return st;
  const ContactKind k = classify_contact_reply({reply.data(), static_cast<size_t>(len)});
  if (k == ContactKind::unknown) return RS_PORT_IN_USE;  // the value this command reports for "no known card"
  *kind = static_cast<uint8_t>(k);
  return RS_OK;
}

}  // extern "C"
