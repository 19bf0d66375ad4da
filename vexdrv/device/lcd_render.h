// LCD cells back to text art, for people: what a run of cells (as sent in the
// show-text command, 16 bytes each) looks like on the display. Used by tests
// and by the simulator's LCD print-out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vexdrv::lcd {

// Writes 16 lines of 8 characters per cell, each line ending in '\n', `on`
// for a lit pixel and `off` for a dark one. out needs art_size(cells) chars;
// returns the number written (0 when out is too small). A trailing partial
// cell is ignored.
size_t art_size(size_t cell_bytes);
size_t render_art(std::span<const uint8_t> cells, std::span<char> out, char on = '#', char off = '.');

inline std::string render_art(std::span<const uint8_t> cells, char on = '#', char off = '.') {
  std::string s(art_size(cells.size()), '\0');
  s.resize(render_art(cells, s, on, off));
  return s;
}

}  // namespace vexdrv::lcd
