// Mifare Classic layout and the sector-trailer rule: which block is a
// trailer, and which access bits a card would take as a change for good.
// Checked before anything is written, so these never touch the reader.
#include <cstdio>

#include "vexdrv_linux.h"

namespace {

constexpr int32_t kBlocks = 256;  // a 4K card; a 1K card is its first 64
constexpr int32_t kSectors = 40;
constexpr int32_t kSmallSectorBlocks = 128;  // sectors 0-31, 4 blocks each

bool in_card(int32_t block) {
  return block >= 0 && block < kBlocks;
}

// Prints into the caller's text when there is one; always NUL-terminated.
template <typename... Args>
void put_text(char *text, int32_t text_size, const char *format, Args... args) {
  if (text == nullptr || text_size <= 0) return;
  std::snprintf(text, static_cast<size_t>(text_size), format, args...);
}

}  // namespace

extern "C" {

VEXDRV_API int32_t VEXDRV_CALL vexdrv_mifare_sector(int32_t block) {
  if (!in_card(block)) return RS_BAD_ARGUMENT;
  return block < kSmallSectorBlocks ? block / 4 : 32 + (block - kSmallSectorBlocks) / 16;
}

VEXDRV_API int32_t VEXDRV_CALL vexdrv_mifare_is_trailer(int32_t block) {
  if (!in_card(block)) return RS_BAD_ARGUMENT;
  return block < kSmallSectorBlocks ? block % 4 == 3 : (block - kSmallSectorBlocks) % 16 == 15;
}

VEXDRV_API int32_t VEXDRV_CALL vexdrv_mifare_trailer_effect(const uint8_t *trailer, int32_t sector,
                                                            char *text, int32_t text_size) {
  if (trailer == nullptr || sector < 0 || sector >= kSectors) return RS_BAD_ARGUMENT;
  // Bytes 6-8: C2 C1 inverted | C1 C3 inverted | C3 C2, one nibble each, bit
  // n of a nibble for block group n (3: the trailer).
  const unsigned b6 = trailer[6], b7 = trailer[7], b8 = trailer[8];
  const unsigned c1 = b7 >> 4, c2 = b8 & 0x0F, c3 = b8 >> 4;
  if ((~b6 & 0x0F) != c1 || (~b6 >> 4 & 0x0F) != c2 || (~b7 & 0x0F) != c3) {
    put_text(text, text_size,
             "its access bits (bytes 6-8: %02X %02X %02X) do not match their inverted copies, and the card "
             "would block sector %d for good",
             b6, b7, b8, static_cast<int>(sector));
    return VEXDRV_TRAILER_BLOCKS_SECTOR;
  }
  // Trailer conditions C1 C2 C3 = 001, 011 and 101 keep the access bits writable.
  const unsigned bits = (c1 >> 3 & 1) << 2 | (c2 >> 3 & 1) << 1 | (c3 >> 3 & 1);
  if (bits != 0b001 && bits != 0b011 && bits != 0b101) {
    put_text(
        text, text_size,
        "its access bits (bytes 6-8: %02X %02X %02X) give the trailer the conditions %u%u%u, under which "
        "no key may write the access bits again: sector %d's access conditions would be fixed for good",
        b6, b7, b8, bits >> 2, bits >> 1 & 1, bits & 1, static_cast<int>(sector));
    return VEXDRV_TRAILER_FIXES_ACCESS;
  }
  put_text(text, text_size, "%s", "");
  return VEXDRV_TRAILER_CHANGEABLE;
}
}
