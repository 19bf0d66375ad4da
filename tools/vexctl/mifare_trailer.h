// A Mifare Classic sector trailer about to be written: what it would do to
// the sector that cannot be undone, as the library rules it.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace vexctl {

// Sectors 0-31 hold 4 blocks, 32-39 (4K cards) 16; the last is the trailer.
int sector_of_block(int block);
bool is_trailer_block(int block);

// Empty when the trailer leaves the sector changeable; otherwise what would
// happen, in plain words (vexdrv_mifare_trailer_effect).
std::string irreversible_trailer_effect(std::span<const uint8_t, 16> trailer, int sector);

}  // namespace vexctl
