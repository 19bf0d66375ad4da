// Value blocks are read from the card: any 16 bytes must be either refused
// or decoded to the value in bytes 0-3, and a rebuilt block must decode alike.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cards/mifare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::array<uint8_t, 16> block{};
  std::memcpy(block.data(), data, size < block.size() ? size : block.size());
  uint32_t value = 0xA5A5A5A5;
  const int16_t st = vexdrv::decode_value_block(block, value);
  if (st != 0) {
    if (value != 0xA5A5A5A5) std::abort();
    return 0;
  }
  const uint32_t expect = block[0] | block[1] << 8 | block[2] << 16 | uint32_t{block[3]} << 24;
  if (value != expect) std::abort();
  std::array<uint8_t, 16> rebuilt;
  vexdrv::encode_value_block(value, block[12], rebuilt);
  uint32_t again = 0;
  if (vexdrv::decode_value_block(rebuilt, again) != 0 || again != value) std::abort();
  return 0;
}
