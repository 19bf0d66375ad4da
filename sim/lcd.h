// The reader's LCD: 128 x 64 pixels, addressed as 4 text rows of 16 cells of
// 8 x 16 pixels. A cell arrives as 16 bytes: columns 0-7 of the upper band,
// then of the lower band, bit 7 the band's top pixel.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "sim/contact_card.h"

namespace vexsim {

class Lcd {
 public:
  static constexpr int kWidth = 128, kHeight = 64, kRows = 4, kCells = 16;

  // 00 0C 00 params: 00 row column cells...
  CardReply show(std::span<const uint8_t> params);
  void clear() { pixels_.fill(0); }

  bool pixel(int x, int y) const { return pixels_[static_cast<size_t>(y * kWidth + x)] != 0; }
  bool blank() const;
  // One text line per pixel row: '#' lit, '.' dark, framed.
  std::string text_art() const;
  std::string pbm() const;                   // binary PBM (P4)
  Bytes png() const;                         // 1-bit greyscale PNG, lit pixels black
  bool save(const std::string &path) const;  // .png by extension, else PBM

 private:
  std::array<uint8_t, kWidth * kHeight> pixels_{};
};

}  // namespace vexsim
