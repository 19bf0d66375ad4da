#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "device/lcd_cells.h"
#include "fonts/lcd_fonts.h"
#include "recording_reader.h"
#include "vexdrv.h"

namespace {

using vexa_test::bytes;
using vexa_test::Bytes;
using vexa_test::RecordingReader;

constexpr size_t kCell = 16;

// Cells of a 16 x 16 glyph pixel by pixel, straight from the display's
// definition: cell byte (band, c) has bit 7 - (r mod 8) set when pixel (r, c) is.
Bytes reference_cells(const uint8_t *glyph) {
  auto pixel = [&](int r, int c) { return glyph[2 * r + c / 8] >> (7 - c % 8) & 1; };
  Bytes out(2 * kCell, 0);
  for (int half = 0; half < 2; ++half)
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 8; ++c)
        if (pixel(r, half * 8 + c))
          out[half * kCell + (r / 8) * 8 + c] |= static_cast<uint8_t>(1 << (7 - r % 8));
  return out;
}

const uint8_t *glyph(uint8_t first, uint8_t second) {
  const uint8_t *g = vexdrv::lcd::gb2312_glyph(first, second);
  EXPECT_NE(g, nullptr);
  return g;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const auto &p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Worked out by hand from GNU Unifont's lines 0041:0000000018242442427E424242420000
// and 4E2D:01000100010001003FF8210821082108210821083FF821080100010001000100 (中).
const Bytes kCellA = bytes("00 01 06 08 08 06 01 00 00 FC 40 40 40 40 FC 00");
const Bytes kCellsZhong = bytes(
    "00 00 0F 08 08 08 08 FF 00 00 F0 20 20 20 20 FF "
    "08 08 08 08 0F 00 00 00 20 20 20 20 F0 00 00 00");
const Bytes kBlank(kCell, 0);
const Bytes kBlankPair(2 * kCell, 0);

TEST(LcdCells, SinglePixelGlyphsLandInTheFirstAndLastCellByte) {
  std::array<uint8_t, 16> rows{};
  std::array<uint8_t, 16> cell{};
  rows[0] = 0x80;  // row 0, column 0
  vexdrv::lcd::glyph_to_cell(rows.data(), 1, cell);
  EXPECT_EQ(Bytes(cell.begin(), cell.end()), bytes("80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
  rows = {};
  rows[15] = 0x01;  // row 15, column 7
  vexdrv::lcd::glyph_to_cell(rows.data(), 1, cell);
  EXPECT_EQ(Bytes(cell.begin(), cell.end()), bytes("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"));
}

struct Shown {
  const char *name;
  int16_t row, column;
  Bytes text;
  Bytes cells;  // expected cells after the six header bytes
};

TEST(LcdDisplayString, SendsHeaderAndOneCellPerTextByte) {
  const Bytes ah = reference_cells(glyph(0xB0, 0xA1));  // 啊, region 16 position 1
  const Shown cases[] = {
      {"empty text", 1, 3, {}, {}},
      {"A and a two-byte character", 0, 0, {0x41, 0xB0, 0xA1}, cat({kCellA, ah})},
      {"0xA0 is a single byte", 2, 5, {0xA0, 0x41}, cat({kBlank, kCellA})},
      {"0xA1 starts a pair; A as its second byte is outside the font", 3, 0, {0xA1, 0x41}, kBlankPair},
      {"region above 89 is blank", 0, 0, {0xFA, 0xA1, 0x41}, cat({kBlankPair, kCellA})},
      {"position above 94 is blank", 0, 0, {0xB0, 0xFF}, kBlankPair},
      {"last byte opening a pair is drawn alone", 0, 14, {0x41, 0xB0}, cat({kCellA, kBlank})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader r;
    // Exactly sized, so a read past the text would be caught by the sanitizer build.
    const std::vector<uint8_t> text(c.text);
    EXPECT_EQ(lcd_display_string(r.handle(), c.row, c.column, static_cast<int16_t>(text.size()), text.data()),
              RS_OK);
    ASSERT_EQ(r.payloads.size(), 1u);
    const Bytes header{0x00, 0x0C, 0x00, 0x00, static_cast<uint8_t>(c.row), static_cast<uint8_t>(c.column)};
    EXPECT_EQ(r.payloads[0], cat({header, c.cells}));
  }
}

TEST(LcdDisplayString, FullLineOfSixteenCells) {
  RecordingReader r;
  const Bytes text{0xD6, 0xD0, 'A', 'A', 'A', 'A', 'A',  'A',
                   'A',  'A',  'A', 'A', 'A', 'A', 0xB0, 0xA1};  // 中AAAAAAAAAAAA啊
  ASSERT_EQ(lcd_display_string(r.handle(), 3, 0, 16, text.data()), RS_OK);
  ASSERT_EQ(r.payloads.size(), 1u);
  const Bytes &p = r.payloads[0];
  ASSERT_EQ(p.size(), 6 + 16 * kCell);
  EXPECT_EQ(Bytes(p.begin() + 6, p.begin() + 6 + 2 * kCell), kCellsZhong);
  EXPECT_EQ(kCellsZhong, reference_cells(glyph(0xD6, 0xD0)));
  EXPECT_EQ(Bytes(p.begin() + 6 + 2 * kCell, p.begin() + 6 + 3 * kCell), kCellA);
  EXPECT_EQ(Bytes(p.end() - 2 * kCell, p.end()), reference_cells(glyph(0xB0, 0xA1)));
}

TEST(LcdDisplayString, RangeViolationsSendNothing) {
  struct Range {
    int16_t row, column, length;
    int16_t status;
  };
  const Range cases[] = {
      {0, 14, 2, RS_OK},
      {3, 0, 16, RS_OK},
      {0, 14, 3, RS_BAD_ARGUMENT},
      {0, 15, 0, RS_BAD_ARGUMENT},
      {0, 15, 1, RS_BAD_ARGUMENT},
      {4, 0, 1, RS_BAD_ARGUMENT},
      {-1, 0, 1, RS_BAD_ARGUMENT},
      {0, -1, 1, RS_BAD_ARGUMENT},
      {0, 0, 17, RS_BAD_ARGUMENT},
      {0, 0, -1, RS_BAD_ARGUMENT},
      {256, 0, 1, RS_BAD_ARGUMENT},
  };
  const Bytes text(16, 'x');
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column << " length " << c.length);
    RecordingReader r;
    EXPECT_EQ(lcd_display_string(r.handle(), c.row, c.column, c.length, text.data()), c.status);
    EXPECT_EQ(r.payloads.size(), c.status == RS_OK ? 1u : 0u);
  }
}

TEST(LcdDisplayString, ReturnsTheExchangeStatus) {
  RecordingReader r;
  r.reply_status(0x6A82);
  EXPECT_EQ(lcd_display_string(r.handle(), 0, 0, 1, bytes("41").data()), -27266);
  EXPECT_EQ(lcd_display_string(0, 0, 0, 1, bytes("41").data()), RS_BAD_HANDLE);
  EXPECT_EQ(r.payloads.size(), 1u);
}

TEST(LcdClear, SendsClearCommand) {
  RecordingReader r;
  EXPECT_EQ(lcd_clear(r.handle()), RS_OK);
  r.reply_status(0x0001);
  EXPECT_EQ(lcd_clear(r.handle()), -1);
  ASSERT_EQ(r.payloads.size(), 2u);
  EXPECT_EQ(r.payloads[0], bytes("00 0D 00"));
  EXPECT_EQ(r.payloads[1], bytes("00 0D 00"));
  EXPECT_EQ(lcd_clear(-1), RS_BAD_HANDLE);
}

}  // namespace
