// The exported cipher functions: argument rules, zero padding and output
// lengths around the ECB routines.
#include <cstring>

#include "crypto/des.h"
#include "vexdrv.h"

namespace {

using vexdrv::DesDirection;

// des_ / des3_: the low byte of length, 1-16; one or two blocks, output cut
// to length.
template <size_t KeyLen>
int16_t short_ecb(const uint8_t *key, const uint8_t *data, uint8_t length, uint8_t *out, DesDirection dir) {
  // Everything is checked before the first copy: length must be 1-16 because work holds two
  // blocks, and on RS_BAD_ARGUMENT out is left untouched.
  if (length == 0 || length > 16 || !key || !data || !out) return RS_BAD_ARGUMENT;
  // Zeroed so that the bytes after a short input act as its padding. Working in this copy also
  // lets data and out overlap, since data is fully read before out is written.
  uint8_t work[16] = {};
  std::memcpy(work, data, length);
  const size_t n = length <= 8 ? 8 : 16;
  // The branch is picked at compile time because each routine takes a span of fixed size, 8 or 16
  // bytes of key.
  if constexpr (KeyLen == 8)
    vexdrv::des_ecb(std::span<const uint8_t, 8>(key, 8), work, work, n, dir);
  else
    vexdrv::des3_ecb(std::span<const uint8_t, 16>(key, 16), work, work, n, dir);
  // Only length bytes are returned, so a length of 5 yields the first 5 of 8 result bytes; lengths
  // 8 and 16 return whole blocks.
  std::memcpy(out, work, length);
  return RS_OK;
}

// rf_: any length, whole blocks out, the last one zero-padded.
int16_t long_ecb(const uint8_t *key, const uint8_t *data, uint16_t length, uint8_t *out, DesDirection dir) {
  // With length 0, data and out may be null; nothing is written and the result is RS_OK.
  if (!key || (length > 0 && (!data || !out))) return RS_BAD_ARGUMENT;
  const std::span<const uint8_t, 8> k(key, 8);
  // Rounds down to whole blocks: length 13 gives whole 8 and rest 5, and out then needs room for
  // 16 bytes. The padded size is not reported, so the caller must round up itself.
  const size_t whole = length & ~size_t{7};
  vexdrv::des_ecb(k, data, out, whole, dir);
  if (const size_t rest = length - whole; rest != 0) {
    uint8_t last[8] = {};
    // The tail is still intact when out is data, because the call above wrote only the first whole
    // bytes.
    std::memcpy(last, data + whole, rest);
    vexdrv::des_ecb(k, last, out + whole, 8, dir);
  }
  return RS_OK;
}

}  // namespace

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL des_encrypt(const uint8_t *key, const uint8_t *data, uint8_t length,
                                           uint8_t *out) {
  return short_ecb<8>(key, data, length, out, DesDirection::encrypt);
}
VEXDRV_API int16_t VEXDRV_CALL des_decrypt(const uint8_t *key, const uint8_t *data, uint8_t length,
                                           uint8_t *out) {
  return short_ecb<8>(key, data, length, out, DesDirection::decrypt);
}
// The 16-byte key is K1 then K2; with equal halves the first two stages cancel and the result is
// that of des_encrypt.
VEXDRV_API int16_t VEXDRV_CALL des3_encrypt(const uint8_t *key, const uint8_t *data, uint8_t length,
                                            uint8_t *out) {
  return short_ecb<16>(key, data, length, out, DesDirection::encrypt);
}
VEXDRV_API int16_t VEXDRV_CALL des3_decrypt(const uint8_t *key, const uint8_t *data, uint8_t length,
                                            uint8_t *out) {
  return short_ecb<16>(key, data, length, out, DesDirection::decrypt);
}
VEXDRV_API int16_t VEXDRV_CALL rf_encrypt(const uint8_t *key, const uint8_t *data, uint16_t length,
                                          uint8_t *out) {
  return long_ecb(key, data, length, out, DesDirection::encrypt);
}
VEXDRV_API int16_t VEXDRV_CALL rf_decrypt(const uint8_t *key, const uint8_t *data, uint16_t length,
                                          uint8_t *out) {
  return long_ecb(key, data, length, out, DesDirection::decrypt);
}

}  // extern "C"
