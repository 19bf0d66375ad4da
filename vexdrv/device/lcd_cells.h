// Text to LCD character cells: 8 x 16 pixels sent as 16 bytes, bytes 0-7 the
// pixel columns of the upper band (rows 0-7), bytes 8-15 those of the lower
// band; bit 7 is the band's top pixel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexdrv::lcd {

constexpr size_t kCellBytes = 16;
constexpr size_t kMaxCells = 16;           // 128 pixels
constexpr uint8_t kLastSingleByte = 0xA0;  // above it a byte starts a GB2312 pair

// One 8-pixel-wide glyph half: row r is rows[r * stride], bit 7 leftmost.
void glyph_to_cell(const uint8_t *rows, size_t stride, std::span<uint8_t, kCellBytes> cell);

// The 16 x 16 glyph of a GB2312 pair, or nullptr when the code lies outside
// the font (drawn as a blank pair).
const uint8_t *gb2312_glyph(uint8_t first, uint8_t second);

// Renders text into cells, one cell per text byte: bytes up to 0xA0 from the
// single-byte font, pairs with a first byte above 0xA0 from the GB2312 font.
// A text whose last byte starts a pair draws that byte alone from the
// single-byte font (blank there); nothing past text.size() is read.
// out must hold text.size() cells; returns the number of cells written.
size_t render_text(std::span<const uint8_t> text, std::span<uint8_t> out);

}  // namespace vexdrv::lcd
