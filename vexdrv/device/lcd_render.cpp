/*
 * Turns column-wise LCD cells into text, one line per pixel row running across the whole cells.
 */
#include "device/lcd_render.h"

#include "device/lcd_cells.h"

namespace vexdrv::lcd {

size_t art_size(size_t cell_bytes) {
  return 16 * (cell_bytes / kCellBytes * 8 + 1);
}

size_t render_art(std::span<const uint8_t> cells, std::span<char> out, char on, char off) {
  const size_t n = cells.size() / kCellBytes;
  const size_t need = art_size(cells.size());
  if (out.size() < need) return 0;
  size_t k = 0;
  for (int row = 0; row < 16; ++row) {
    // Each byte is eight vertical pixels, bit 7 on top: row 10 is band 1, bit 5, read from bytes
    // 8-15.
    const int band = row / 8, bit = 7 - row % 8;
    for (size_t cell = 0; cell < n; ++cell)
      for (int c = 0; c < 8; ++c) out[k++] = (cells[cell * kCellBytes + band * 8 + c] >> bit & 1) ? on : off;
    out[k++] = '\n';
  }
  return k;
}

}  // namespace vexdrv::lcd
