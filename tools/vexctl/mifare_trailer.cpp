#include "mifare_trailer.h"

#include <cstdio>

namespace vexctl {

int sector_of_block(int block) {
  return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}

bool is_trailer_block(int block) {
  return block < 128 ? block % 4 == 3 : (block - 128) % 16 == 15;
}

std::string irreversible_trailer_effect(std::span<const uint8_t, 16> trailer, int sector) {
  // Bytes 6-8: C2 C1 inverted | C1 C3 inverted | C3 C2, one nibble each, bit
  // n of a nibble for block group n (3: the trailer).
  const uint8_t b6 = trailer[6], b7 = trailer[7], b8 = trailer[8];
  const unsigned c1 = b7 >> 4, c2 = b8 & 0x0F, c3 = b8 >> 4;
  char bytes[16];
  std::snprintf(bytes, sizeof bytes, "%02X %02X %02X", b6, b7, b8);
  const std::string s = std::to_string(sector);
  if ((~b6 & 0x0F) != c1 || (~b6 >> 4 & 0x0F) != c2 || (~b7 & 0x0F) != c3)
    return "its access bits (bytes 6-8: " + std::string(bytes) +
           ") do not match their inverted copies, and the card would block sector " + s + " for good";
  // Trailer conditions C1 C2 C3 = 001, 011 and 101 keep the access bits writable.
  const unsigned trailer_bits = (c1 >> 3 & 1) << 2 | (c2 >> 3 & 1) << 1 | (c3 >> 3 & 1);
  if (trailer_bits != 0b001 && trailer_bits != 0b011 && trailer_bits != 0b101) {
    char bits[8];
    std::snprintf(bits, sizeof bits, "%u%u%u", trailer_bits >> 2, trailer_bits >> 1 & 1, trailer_bits & 1);
    return "its access bits (bytes 6-8: " + std::string(bytes) + ") give the trailer the conditions " + bits +
           ", under which no key may write the access bits again: sector " + s +
           "'s access conditions would be fixed for good";
  }
  return {};
}

}  // namespace vexctl
