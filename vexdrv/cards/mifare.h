// Mifare Classic value blocks: the 16-byte layout that rf_initval writes and
// rf_readval accepts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexdrv {

constexpr size_t kMifareBlockSize = 16;

// value LSB first, its complement, the value again, then the address byte
// pattern a, ~a, a, ~a.
void encode_value_block(uint32_t value, uint8_t block, std::span<uint8_t, kMifareBlockSize> out);

// RS_OK with `value` set, or RS_BAD_ARGUMENT for a block that breaks the
// acceptance rule (value untouched). The address byte is not compared with
// the block number: a value block copied from elsewhere is accepted.
int16_t decode_value_block(std::span<const uint8_t, kMifareBlockSize> block, uint32_t &value);

}  // namespace vexdrv
