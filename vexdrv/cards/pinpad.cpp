// The PIN pad (class C5): timeout and length settings, key downloads, PIN
// entry in plain or as an encrypted block, and host-side decryption under a
// stored work key.
#include "cards/pinpad.h"

#include <cstring>
#include <span>

#include "cards/card_exchange.h"
#include "link/link_state.h"

namespace vexdrv {
namespace {

using cards::Payload;

constexpr uint8_t kClass = 0xC5;
enum : uint8_t {
  kCmdTimeout = 0x01,
  kCmdPinLength = 0x02,
  kCmdMainKey = 0x03,
  kCmdWorkKey = 0x04,
  kCmdPinPlainPad = 0x05,
  kCmdPinBlockPad = 0x06,
  kCmdWorkKeyNb = 0x07,
  kCmdPinBlockNb = 0x08,
  kCmdPinPlainBuiltIn = 0x09,
  kCmdPinBlockBuiltIn = 0x0A,
};
constexpr uint8_t kEsc = 0x1B;

// Reply areas. A PIN is at most 14 digits; a PIN block is one DES block, 16
// bytes leave room for a triple-DES one. Settings replies are not used.
constexpr size_t kPinReplyArea = 16;
constexpr size_t kPinBlockReplyArea = 16;

// A setting with its one-byte value.
int16_t setting(int32_t handle, uint8_t cmd, uint8_t value) {
  Payload<4> p(kClass, cmd);
  p.push(value);
  return cards::send_payload(handle, p.bytes());
}

bool valid_prompt(int32_t prompt) {
  return prompt == 1 || prompt == 2;
}
uint8_t prompt_letter(int32_t prompt) {
  return prompt == 1 ? 'I' : 'E';
}

// -66 before -65, after the argument checks.
int16_t pin_preconditions() {
  if (!pinpad_state().timeout_set) return RS_PIN_TIMEOUT_NOT_SET;
  if (!pinpad_state().length_set) return RS_PIN_LENGTH_NOT_SET;
  return RS_OK;
}

bool separate_pad() {
  return pinpad_state().keypad_kind == 1;
}

// A work key or main key download. `numbers` are the key numbers that follow
// the algorithm byte (one for a main key, two for a work key).
int16_t download_key(int32_t handle, uint8_t cmd, int32_t algorithm, std::span<const uint8_t> numbers,
                     const char *keytext, KeySlot *keep) {
  if ((algorithm != 0 && algorithm != 1) || keytext == nullptr) return RS_BAD_ARGUMENT;
  const size_t keylen = algorithm == 0 ? 8 : 16;
  std::array<uint8_t, 16> key{};
  const int16_t conv = hex_to_bytes(keytext, std::span<uint8_t>(key.data(), keylen));
  if (conv != RS_OK) return conv;

  Payload<3 + 1 + 2 + 16> p(kClass, cmd);
  p.push(static_cast<uint8_t>(algorithm));
  p.push(numbers);
  p.push({key.data(), keylen});
  const int16_t st = cards::send_payload(handle, p.bytes());
  if (st != RS_OK) return st;
  if (keep != nullptr) {
    keep->kind = static_cast<uint8_t>(algorithm);
    keep->key = key;  // an 8-byte key leaves the rest zero
  }
  return RS_OK;
}

// Key numbers above 15 go to the PIN pad but have no slot here.
KeySlot *slot(std::array<KeySlot, kKeySlots> &table, uint8_t number) {
  return number < kKeySlots ? &table[number] : nullptr;
}

// Sends a PIN-block command and writes the reply as hex text.
int16_t read_pin_block(int32_t handle, std::span<const uint8_t> payload, char *pinblock) {
  std::array<uint8_t, kPinBlockReplyArea> reply;
  return cards::exchange_hex(handle, payload, reply, pinblock);
}

}  // namespace

}  // namespace vexdrv

using namespace vexdrv;

extern "C" {

// The PIN pad travels over the reader's own link: nothing to open or close.
VEXDRV_API int16_t VEXDRV_CALL zq_kb_open(int32_t /*port*/, int32_t /*baud*/) {
  return RS_OK;
}
VEXDRV_API int16_t VEXDRV_CALL zq_kb_close(int32_t /*handle*/) {
  return RS_OK;
}

VEXDRV_API void VEXDRV_CALL set_kb_type(int32_t kbtype) {
  pinpad_state().keypad_kind = kbtype;
}

VEXDRV_API int16_t VEXDRV_CALL zq_kb_settimeout(int32_t handle, uint8_t seconds) {
  if (seconds < 6) return RS_BAD_ARGUMENT;
  const int16_t st = setting(handle, kCmdTimeout, seconds);
  if (st != RS_OK) return st;
  pinpad_state().timeout_set = true;
  use_timing(pin_entry_timing(seconds));
  return RS_OK;
}

VEXDRV_API int16_t VEXDRV_CALL zq_kb_setpasslen(int32_t handle, uint8_t length) {
  if (length < 1 || length > 14) return RS_BAD_ARGUMENT;
  const int16_t st = setting(handle, kCmdPinLength, length);
  if (st == RS_OK) pinpad_state().length_set = true;
  return st;
}

VEXDRV_API int16_t VEXDRV_CALL zq_kb_downloadmainkey(int32_t handle, int32_t algorithm, uint8_t mainkey,
                                                     const char *keytext) {
  const uint8_t numbers[] = {mainkey};
  return download_key(handle, kCmdMainKey, algorithm, numbers, keytext,
                      slot(pinpad_state().main_keys, mainkey));
}

VEXDRV_API int16_t VEXDRV_CALL zq_kb_downloaduserkey(int32_t handle, int32_t algorithm, uint8_t mainkey,
                                                     uint8_t workkey, const char *keytext) {
  const uint8_t numbers[] = {mainkey, workkey};
  return download_key(handle, kCmdWorkKey, algorithm, numbers, keytext,
                      slot(pinpad_state().work_keys, workkey));
}

VEXDRV_API int16_t VEXDRV_CALL zq_kb_downloaduserkey_nb(int32_t handle, int32_t algorithm, uint8_t mainkey,
                                                        uint8_t workkey, const char *keytext) {
  const uint8_t numbers[] = {mainkey, workkey};
  return download_key(handle, kCmdWorkKeyNb, algorithm, numbers, keytext,
                      slot(pinpad_state().work_keys, workkey));
}

VEXDRV_API int16_t VEXDRV_CALL zq_kb_activekey(int32_t /*handle*/, int32_t mainkey, int32_t workkey) {
  pinpad_state().active_main_key = mainkey;
  pinpad_state().active_work_key = static_cast<uint8_t>(workkey);
  return RS_OK;
}

VEXDRV_API int16_t VEXDRV_CALL zq_kb_getpin(int32_t handle, int32_t prompt, uint8_t *pin) {
  if (!valid_prompt(prompt) || pin == nullptr) return RS_BAD_ARGUMENT;
  if (const int16_t pre = pin_preconditions(); pre != RS_OK) return pre;
  Payload<5> p(kClass, separate_pad() ? kCmdPinPlainPad : kCmdPinPlainBuiltIn);
  p.push(kEsc);
  p.push(prompt_letter(prompt));
  std::array<uint8_t, kPinReplyArea> reply;
  int32_t len = 0;
  return cards::exchange_into(handle, p.bytes(), reply, pin, len);
}

VEXDRV_API int16_t VEXDRV_CALL zq_kb_getenpin(int32_t handle, int32_t prompt, const char *cardtext,
                                              char *pinblock) {
  if (!valid_prompt(prompt) || cardtext == nullptr || pinblock == nullptr) return RS_BAD_ARGUMENT;
  // The card number's 12 digits, after the work key and two zero bytes.
  std::array<uint8_t, 6> card;
  const int16_t conv = hex_to_bytes(cardtext, card);
  if (conv != RS_OK) return conv;
  if (const int16_t pre = pin_preconditions(); pre != RS_OK) return pre;
  Payload<14> p(kClass, separate_pad() ? kCmdPinBlockPad : kCmdPinBlockBuiltIn);
  p.push(kEsc);
  p.push(prompt_letter(prompt));
  p.push(pinpad_state().active_work_key);
  p.push(0x00);
  p.push(0x00);
  p.push(card);
  return read_pin_block(handle, p.bytes(), pinblock);
}

VEXDRV_API int16_t VEXDRV_CALL zq_kb_getenpin_nb(int32_t handle, int32_t prompt, uint8_t workkey,
                                                 char *pinblock) {
  if (!valid_prompt(prompt) || pinblock == nullptr) return RS_BAD_ARGUMENT;
  if (const int16_t pre = pin_preconditions(); pre != RS_OK) return pre;
  Payload<6> p(kClass, kCmdPinBlockNb);
  p.push(kEsc);
  p.push(prompt_letter(prompt));
  p.push(workkey);
  return read_pin_block(handle, p.bytes(), pinblock);
}

VEXDRV_API int16_t VEXDRV_CALL pwd_decrypt(const uint8_t *data, uint8_t length, uint8_t *out) {
  if (data == nullptr || out == nullptr) return RS_BAD_ARGUMENT;
  // Only slots 0-15 exist; a larger active number must not reach past them.
  const KeySlot *key = slot(pinpad_state().work_keys, pinpad_state().active_work_key);
  if (key == nullptr) return RS_BAD_ARGUMENT;
  if (key->kind == 1) return des3_decrypt(key->key.data(), data, length, out);
  return des_decrypt(key->key.data(), data, length, out);
}

}  // extern "C"
