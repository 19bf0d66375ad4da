// Mifare Classic addressing as the Demo's Mifare dialogs use it: sectors
// below 32 have 4 blocks, sectors 32-39 (4K cards) 16.
#pragma once
#include <cstdint>

namespace vexa::demo {

inline int blocksInSector(int sector) {
  return sector < 32 ? 4 : 16;
}

// The block field is an offset not checked against the sector's size; the
// library gets the low eight bits.
inline uint8_t blockNumber(int32_t sector, int32_t block) {
  const int64_t n = sector < 32 ? int64_t{sector} * 4 + block : (int64_t{sector} - 24) * 16 + block;
  return static_cast<uint8_t>(n & 0xFF);
}

}  // namespace vexa::demo
