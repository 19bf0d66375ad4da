// The PIN pad (class C5): timeout and length settings, key downloads, PIN
// entry in plain or as an encrypted block, and host-side decryption under a
// stored work key.
#include "cards/pinpad.h"

#include <cstring>
#include <span>

#include "crypto/hex.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "vexdrv.h"

namespace vexdrv {
namespace {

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
constexpr size_t kControlReplyArea = 100;
constexpr size_t kPinReplyArea = 16;
constexpr size_t kPinBlockReplyArea = 16;

PinpadState g_state;

int16_t control(int32_t handle, std::span<const uint8_t> payload) {
  return exchange_status<kControlReplyArea>(handle, payload);
}

bool valid_prompt(int32_t prompt) {
  return prompt == 1 || prompt == 2;
}
uint8_t prompt_letter(int32_t prompt) {
  return prompt == 1 ? 'I' : 'E';
}

// -66 before -65, after the argument checks.
int16_t pin_preconditions() {
  if (!g_state.timeout_set) return RS_PIN_TIMEOUT_NOT_SET;
  if (!g_state.length_set) return RS_PIN_LENGTH_NOT_SET;
  return RS_OK;
}

bool separate_pad() {
  return g_state.keypad_kind == 1;
}

// A work key or main key download. `numbers` are the key numbers that follow
// the algorithm byte (one for a main key, two for a work key).
int16_t download_key(int32_t handle, uint8_t cmd, int32_t algorithm, std::span<const uint8_t> numbers,
                     const char *keytext, KeySlot *keep) {
  if (algorithm != 0 && algorithm != 1) return RS_BAD_ARGUMENT;
  const size_t keylen = algorithm == 0 ? 8 : 16;
  std::array<uint8_t, 16> key{};
  const int16_t conv = hex_to_bytes(keytext, std::span<uint8_t>(key.data(), keylen));
  if (conv != RS_OK) return conv;

  std::array<uint8_t, 3 + 1 + 2 + 16> payload{kClass, cmd, 0x00, static_cast<uint8_t>(algorithm)};
  size_t n = 4;
  for (uint8_t num : numbers) payload[n++] = num;
  std::memcpy(payload.data() + n, key.data(), keylen);
  n += keylen;
  const int16_t st = control(handle, std::span<const uint8_t>(payload.data(), n));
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
  int32_t len = 0;
  const int16_t st = exchange_frame(handle, payload, reply, len);
  if (st != RS_OK) return st;
  bytes_to_hex(std::span<const uint8_t>(reply.data(), static_cast<size_t>(len)), pinblock);
  return RS_OK;
}

}  // namespace

PinpadState &pinpad_state() {
  return g_state;
}
void reset_pinpad_state() {
  g_state = PinpadState{};
}

}  // namespace vexdrv

using namespace vexdrv;

extern "C" {

// The PIN pad travels over the reader's own link: nothing to open or close.
int16_t zq_kb_open(int32_t /*port*/, int32_t /*baud*/) {
  return RS_OK;
}
int16_t zq_kb_close(int32_t /*handle*/) {
  return RS_OK;
}

void set_kb_type(int32_t kbtype) {
  g_state.keypad_kind = kbtype;
}

int16_t zq_kb_settimeout(int32_t handle, uint8_t seconds) {
  if (seconds < 6) return RS_BAD_ARGUMENT;
  const uint8_t payload[] = {kClass, kCmdTimeout, 0x00, seconds};
  const int16_t st = control(handle, payload);
  if (st != RS_OK) return st;
  g_state.timeout_set = true;
  // The PIN reply comes only once the user is done: wait one second longer
  // than the pad does, and ask for the reply without pausing.
  set_link_timeouts((uint32_t{seconds} + 1) * 1000, 0);
  return RS_OK;
}

int16_t zq_kb_setpasslen(int32_t handle, uint8_t length) {
  if (length < 1 || length > 14) return RS_BAD_ARGUMENT;
  const uint8_t payload[] = {kClass, kCmdPinLength, 0x00, length};
  const int16_t st = control(handle, payload);
  if (st == RS_OK) g_state.length_set = true;
  return st;
}

int16_t zq_kb_downloadmainkey(int32_t handle, int32_t algorithm, uint8_t mainkey, const char *keytext) {
  const uint8_t numbers[] = {mainkey};
  return download_key(handle, kCmdMainKey, algorithm, numbers, keytext, slot(g_state.main_keys, mainkey));
}

int16_t zq_kb_downloaduserkey(int32_t handle, int32_t algorithm, uint8_t mainkey, uint8_t workkey,
                              const char *keytext) {
  const uint8_t numbers[] = {mainkey, workkey};
  return download_key(handle, kCmdWorkKey, algorithm, numbers, keytext, slot(g_state.work_keys, workkey));
}

int16_t zq_kb_downloaduserkey_nb(int32_t handle, int32_t algorithm, uint8_t mainkey, uint8_t workkey,
                                 const char *keytext) {
  const uint8_t numbers[] = {mainkey, workkey};
  return download_key(handle, kCmdWorkKeyNb, algorithm, numbers, keytext, slot(g_state.work_keys, workkey));
}

int16_t zq_kb_activekey(int32_t /*handle*/, int32_t mainkey, int32_t workkey) {
  g_state.active_main_key = mainkey;
  g_state.active_work_key = static_cast<uint8_t>(workkey);
  return RS_OK;
}

int16_t zq_kb_getpin(int32_t handle, int32_t prompt, uint8_t *pin) {
  if (!valid_prompt(prompt)) return RS_BAD_ARGUMENT;
  if (const int16_t pre = pin_preconditions(); pre != RS_OK) return pre;
  const uint8_t payload[] = {kClass, separate_pad() ? kCmdPinPlainPad : kCmdPinPlainBuiltIn, 0x00, kEsc,
                             prompt_letter(prompt)};
  std::array<uint8_t, kPinReplyArea> reply;
  int32_t len = 0;
  const int16_t st = exchange_frame(handle, payload, reply, len);
  if (st == RS_OK) std::memcpy(pin, reply.data(), static_cast<size_t>(len));
  return st;
}

int16_t zq_kb_getenpin(int32_t handle, int32_t prompt, const char *cardtext, char *pinblock) {
  if (!valid_prompt(prompt)) return RS_BAD_ARGUMENT;
  std::array<uint8_t, 14> payload{kClass,
                                  separate_pad() ? kCmdPinBlockPad : kCmdPinBlockBuiltIn,
                                  0x00,
                                  kEsc,
                                  prompt_letter(prompt),
                                  g_state.active_work_key,
                                  0x00,
                                  0x00};
  const int16_t conv = hex_to_bytes(cardtext, std::span<uint8_t>(payload.data() + 8, 6));
  if (conv != RS_OK) return conv;
  if (const int16_t pre = pin_preconditions(); pre != RS_OK) return pre;
  return read_pin_block(handle, payload, pinblock);
}

int16_t zq_kb_getenpin_nb(int32_t handle, int32_t prompt, uint8_t workkey, char *pinblock) {
  if (!valid_prompt(prompt)) return RS_BAD_ARGUMENT;
  if (const int16_t pre = pin_preconditions(); pre != RS_OK) return pre;
  const uint8_t payload[] = {kClass, kCmdPinBlockNb, 0x00, kEsc, prompt_letter(prompt), workkey};
  return read_pin_block(handle, payload, pinblock);
}

int16_t pwd_decrypt(const uint8_t *data, uint8_t length, uint8_t *out) {
  // Only slots 0-15 exist; a larger active number must not reach past them.
  const KeySlot *key = slot(g_state.work_keys, g_state.active_work_key);
  if (key == nullptr) return RS_BAD_ARGUMENT;
  if (key->kind == 1) return des3_decrypt(key->key.data(), data, length, out);
  return des_decrypt(key->key.data(), data, length, out);
}

}  // extern "C"
