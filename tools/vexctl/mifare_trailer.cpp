#include "mifare_trailer.h"

#include "vexdrv_linux.h"

namespace vexctl {

int sector_of_block(int block) {
  return vexdrv_mifare_sector(block);
}

bool is_trailer_block(int block) {
  return vexdrv_mifare_is_trailer(block) == 1;
}

std::string irreversible_trailer_effect(std::span<const uint8_t, 16> trailer, int sector) {
  char text[256];
  if (vexdrv_mifare_trailer_effect(trailer.data(), sector, text, sizeof text) <= VEXDRV_TRAILER_CHANGEABLE)
    return {};
  return text;
}

}  // namespace vexctl
