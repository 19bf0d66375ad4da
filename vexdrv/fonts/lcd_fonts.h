// The LCD's two bitmap fonts, generated at build time from GNU Unifont
// (fonts/font_gen.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

namespace vexdrv::fonts {

// 8 x 16 single-byte font: glyph of byte b at 16 * b, one byte per pixel row
// (top row first), bit 7 leftmost. Printable ASCII at its codes, the rest blank.
inline constexpr size_t kSingleByteGlyph = 16;
inline constexpr size_t kSingleByteSize = 256 * kSingleByteGlyph;

// 16 x 16 GB2312 font in region/position order, regions 1-89: glyph of
// (region, position) at ((region - 1) * 94 + position - 1) * 32; pixel row r
// is bytes 2r (left half) and 2r + 1 (right half), bit 7 leftmost. Positions
// GB2312 leaves empty are blank.
inline constexpr int kGbRegions = 89;
inline constexpr int kGbPositions = 94;
inline constexpr size_t kGbGlyph = 32;
inline constexpr size_t kGb2312Size = size_t{kGbRegions} * kGbPositions * kGbGlyph;  // 267,712

extern const uint8_t kSingleByte[kSingleByteSize];
extern const uint8_t kGb2312[kGb2312Size];

}  // namespace vexdrv::fonts
