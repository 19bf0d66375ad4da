#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "device/lcd_cells.h"
#include "device/lcd_render.h"
#include "fonts/lcd_fonts.h"

namespace {

namespace fonts = vexdrv::fonts;

bool blank(const uint8_t *p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

const uint8_t *gb(int region, int position) {
  return fonts::kGb2312 + ((region - 1) * 94 + (position - 1)) * 32;
}

TEST(LcdFonts, TablesHaveTheirSizes) {
  EXPECT_EQ(sizeof fonts::kGb2312, 267712u);
  EXPECT_EQ(sizeof fonts::kSingleByte, 4096u);
}

TEST(LcdFonts, SingleByteFontHoldsPrintableAscii) {
  for (int c = 0x21; c <= 0x7E; ++c)
    EXPECT_FALSE(blank(fonts::kSingleByte + 16 * c, 16)) << "character " << c;
  EXPECT_TRUE(blank(fonts::kSingleByte + 16 * ' ', 16));
  EXPECT_TRUE(blank(fonts::kSingleByte + 16 * 0xA0, 16));
}

TEST(LcdFonts, Gb2312AssignedCodesDrawnAndEmptyPositionsBlank) {
  struct Code {
    const char *what;
    int region, position;
    bool drawn;
  };
  const Code cases[] = {
      {"啊", 16, 1, true},
      {"中", 54, 48, true},
      {"last character 齄", 87, 94, true},
      {"full-width A", 3, 33, true},
      {"region 2 position 1", 2, 1, false},
      {"region 10", 10, 1, false},
      {"region 55 position 90", 55, 90, false},
      {"region 88", 88, 1, false},
      {"region 89", 89, 94, false},
  };
  for (const auto &c : cases) EXPECT_EQ(!blank(gb(c.region, c.position), 32), c.drawn) << c.what;
}

TEST(LcdFonts, NarrowGlyphsAreCentred) {
  // A1E3 is the degree sign, which Unifont draws 8 pixels wide.
  const uint8_t *g = gb(1, 0x43);
  ASSERT_FALSE(blank(g, 32));
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(g[2 * r] & 0xF0, 0) << "row " << r;
    EXPECT_EQ(g[2 * r + 1] & 0x0F, 0) << "row " << r;
  }
}

TEST(LcdRender, ArtShowsTheCellsAsTheDisplayWould) {
  // "请输入密码:" in GB2312, as a Chinese program passes it.
  const uint8_t text[] = {0xC7, 0xEB, 0xCA, 0xE4, 0xC8, 0xEB, 0xC3, 0xDC, 0xC2, 0xEB, 0x3A};
  uint8_t cells[sizeof text * 16];
  ASSERT_EQ(vexdrv::lcd::render_text(text, cells), sizeof text);
  const std::string art = vexdrv::lcd::render_art(cells);
  std::printf("%s", art.c_str());  // for a person to look at

  ASSERT_EQ(art.size(), 16u * (11 * 8 + 1));
  // Every line is 88 pixels wide, and each character's pixels come back from its glyph.
  const auto line = [&](int r) { return art.substr(r * 89, 88); };
  for (int r = 0; r < 16; ++r) {
    const std::string l = line(r);
    for (int ch = 0; ch < 5; ++ch) {
      const uint8_t *g = vexdrv::lcd::gb2312_glyph(text[2 * ch], text[2 * ch + 1]);
      for (int c = 0; c < 16; ++c)
        EXPECT_EQ(l[ch * 16 + c] == '#', (g[2 * r + c / 8] >> (7 - c % 8) & 1) == 1);
    }
    const uint8_t colon = fonts::kSingleByte[16 * ':' + r];
    for (int c = 0; c < 8; ++c) EXPECT_EQ(l[80 + c] == '#', (colon >> (7 - c) & 1) == 1);
  }
}

TEST(LcdRender, DrawsUnifontsShapes) {
  // "1中", drawn by hand from GNU Unifont's lines 0031:000000000818280808080808083E0000
  // and 4E2D:01000100010001003FF8210821082108210821083FF821080100010001000100.
  const char *const want =
      "...............#........\n"
      "...............#........\n"
      "...............#........\n"
      "...............#........\n"
      "....#.....###########...\n"
      "...##.....#....#....#...\n"
      "..#.#.....#....#....#...\n"
      "....#.....#....#....#...\n"
      "....#.....#....#....#...\n"
      "....#.....#....#....#...\n"
      "....#.....###########...\n"
      "....#.....#....#....#...\n"
      "....#..........#........\n"
      "..#####........#........\n"
      "...............#........\n"
      "...............#........\n";
  const uint8_t text[] = {'1', 0xD6, 0xD0};
  uint8_t cells[sizeof text * 16];
  ASSERT_EQ(vexdrv::lcd::render_text(text, cells), sizeof text);
  EXPECT_EQ(vexdrv::lcd::render_art(cells), want);
}

TEST(LcdRender, RefusesTooSmallOutput) {
  uint8_t cell[16] = {0x80};
  char out[16 * 9 - 1];
  EXPECT_EQ(vexdrv::lcd::render_art(cell, out), 0u);
}

}  // namespace
