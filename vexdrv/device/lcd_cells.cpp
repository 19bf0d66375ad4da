/*
 * Turns text bytes into LCD cells by looking up row-wise font bitmaps and transposing them into
 * column bytes. render_text walks the text, picks a single-byte glyph or a GB2312 pair, and has
 * glyph_to_cell write each 8-pixel-wide half. The text index doubles as the cell index, so a pair
 * fills two cells.
 */
#include "device/lcd_cells.h"

#include <cstring>

#include "fonts/lcd_fonts.h"

namespace vexdrv::lcd {

void glyph_to_cell(const uint8_t *rows, size_t stride, std::span<uint8_t, kCellBytes> cell) {
  for (size_t band = 0; band < 2; ++band) {
    for (int c = 0; c < 8; ++c) {
      uint8_t column = 0;
      for (int r = 0; r < 8; ++r) {
        const uint8_t row = rows[(band * 8 + r) * stride];
        // Pixel (r, c) moves to bit 7 - r of column c: a top row of 0x80 sets bit 7 of the band's
        // first byte.
        column |= static_cast<uint8_t>((row >> (7 - c) & 1) << (7 - r));
      }
      cell[band * 8 + c] = column;
    }
  }
}

const uint8_t *gb2312_glyph(uint8_t first, uint8_t second) {
  const int region = static_cast<uint8_t>(first - 0xA0);
  const int position = static_cast<uint8_t>(second - 0xA0);
  if (region < 1 || region > fonts::kGbRegions || position < 1 || position > fonts::kGbPositions)
    return nullptr;
  // Glyphs lie region by region: the pair B0 A1 is region 16, position 1, so 15 full regions are
  // skipped.
  return fonts::kGb2312 + ((region - 1) * fonts::kGbPositions + (position - 1)) * fonts::kGbGlyph;
}

size_t render_text(std::span<const uint8_t> text, std::span<uint8_t> out) {
  size_t i = 0;
  auto cell = [&](size_t index) {
    return std::span<uint8_t, kCellBytes>(out.data() + index * kCellBytes, kCellBytes);
  };
  while (i < text.size()) {
    const uint8_t b = text[i];
    if (b <= kLastSingleByte || i + 1 == text.size()) {
      glyph_to_cell(fonts::kSingleByte + b * fonts::kSingleByteGlyph, 1, cell(i));
      i += 1;
      continue;
    }
    if (const uint8_t *glyph = gb2312_glyph(b, text[i + 1])) {
      // Each row is two bytes, left then right, hence stride 2 and the one-byte offset for the
      // right half.
      glyph_to_cell(glyph, 2, cell(i));
      glyph_to_cell(glyph + 1, 2, cell(i + 1));
    } else {
      std::memset(cell(i).data(), 0, 2 * kCellBytes);
    }
    i += 2;
  }
  return i;
}

}  // namespace vexdrv::lcd
