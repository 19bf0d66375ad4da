#include "crypto/hex.h"

#include "vexdrv.h"

namespace vexdrv {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// -1 for anything that is not a hex digit (the terminating NUL included).
constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void bytes_to_hex(std::span<const uint8_t> data, char *text) {
  for (uint8_t b : data) {
    *text++ = kDigits[b >> 4];
    *text++ = kDigits[b & 0x0F];
  }
  *text = '\0';
}

int16_t hex_to_bytes(const char *text, std::span<uint8_t> out) {
  for (uint8_t &b : out) {
    // Test the first digit before reading the second: a NUL there ends the text.
    const int hi = digit_value(text[0]);
    if (hi < 0) return RS_FAILED;
    const int lo = digit_value(text[1]);
    if (lo < 0) return RS_FAILED;
    b = static_cast<uint8_t>(hi << 4 | lo);
    text += 2;
  }
  return RS_OK;
}

}  // namespace vexdrv

extern "C" {

VEXDRV_API int16_t VEXDRV_CALL hex_asc(const uint8_t *data, char *text, uint32_t length) {
  if (text == nullptr || (length > 0 && data == nullptr)) return RS_BAD_ARGUMENT;
  vexdrv::bytes_to_hex({data, length}, text);
  return RS_OK;
}

VEXDRV_API int16_t VEXDRV_CALL asc_hex(const char *text, uint8_t *data, uint32_t length) {
  if (text == nullptr || data == nullptr) return RS_BAD_ARGUMENT;
  const int16_t rc = vexdrv::hex_to_bytes(text, {data, length});
  if (rc == RS_OK) data[length] = 0x00;
  return rc;
}

}  // extern "C"
