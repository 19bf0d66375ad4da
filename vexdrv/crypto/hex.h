// Hex text <-> bytes, shared by hex_asc/asc_hex and every _hex variant.
#pragma once
#include <cstdint>
#include <span>

namespace vexdrv {

// Writes 2 * data.size() upper-case digits and a NUL to text.
void bytes_to_hex(std::span<const uint8_t> data, char *text);

// asc_hex rules: reads at most 2 * out.size() characters; RS_FAILED at the
// first non-digit (bytes before it kept, nothing after); on success fills out
// and returns RS_OK. Writes no closing 0x00 (asc_hex adds that itself).
int16_t hex_to_bytes(const char *text, std::span<uint8_t> out);

}  // namespace vexdrv
