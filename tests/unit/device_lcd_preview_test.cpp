// vexdrv_lcd_render: the cells a program previews are the cells the reader
// receives and shows.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "fake_clock.h"
#include "link/link_state.h"
#include "recording_reader.h"
#include "sim/usb_endpoint.h"
#include "sim/virtual_reader.h"
#include "vexdrv.h"
#include "vexdrv_linux.h"

namespace {

using vexa_test::bytes;
using vexa_test::Bytes;

constexpr size_t kCell = 16;

Bytes render(int16_t column, const Bytes &text) {
  Bytes cells(text.size() * kCell, 0xEE);
  EXPECT_EQ(vexdrv_lcd_render(column, static_cast<int16_t>(text.size()), text.data(), cells.data(),
                              static_cast<int32_t>(cells.size())),
            RS_OK);
  return cells;
}

// Worked out by hand from GNU Unifont's lines
//   0031:000000000818280808080808083E0000
//   0041:0000000018242442427E424242420000
//   4E2D:01000100010001003FF8210821082108210821083FF821080100010001000100
const Bytes kOne = bytes("00 00 02 04 0F 00 00 00 00 00 04 04 FC 04 04 00");
const Bytes kA = bytes("00 01 06 08 08 06 01 00 00 FC 40 40 40 40 FC 00");
const Bytes kZhongLeft = bytes("00 00 0F 08 08 08 08 FF 00 00 F0 20 20 20 20 FF");
const Bytes kZhongRight = bytes("08 08 08 08 0F 00 00 00 20 20 20 20 F0 00 00 00");

TEST(LcdPreview, HandWorkedCells) {
  Bytes want = kOne;
  want.insert(want.end(), kZhongLeft.begin(), kZhongLeft.end());
  want.insert(want.end(), kZhongRight.begin(), kZhongRight.end());
  want.insert(want.end(), kA.begin(), kA.end());
  EXPECT_EQ(render(0, {'1', 0xD6, 0xD0, 'A'}), want);  // 1中A
}

TEST(LcdPreview, RefusesWhatTheDisplayCallRefuses) {
  struct Case {
    const char *what;
    int16_t column, length;
    bool text, cells;
    int32_t cells_size;
    int16_t status;
  };
  const Case cases[] = {
      {"full line", 0, 16, true, true, 256, RS_OK},
      {"column 14, two bytes", 14, 2, true, true, 32, RS_OK},
      {"empty text, no buffers", 3, 0, false, false, 0, RS_OK},
      {"column 14, three bytes", 14, 3, true, true, 256, RS_BAD_ARGUMENT},
      {"column 15", 15, 0, true, true, 256, RS_BAD_ARGUMENT},
      {"column -1", -1, 1, true, true, 256, RS_BAD_ARGUMENT},
      {"length 17", 0, 17, true, true, 512, RS_BAD_ARGUMENT},
      {"length -1", 0, -1, true, true, 256, RS_BAD_ARGUMENT},
      {"no text", 0, 1, false, true, 256, RS_BAD_ARGUMENT},
      {"no cells", 0, 1, true, false, 256, RS_BAD_ARGUMENT},
      {"cells one byte short", 0, 2, true, true, 31, RS_BAD_ARGUMENT},
      {"negative cells size", 0, 0, true, true, -1, RS_BAD_ARGUMENT},
  };
  const std::vector<uint8_t> text(17, 'x');
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> cells(512, 0xEE);
    EXPECT_EQ(vexdrv_lcd_render(c.column, c.length, c.text ? text.data() : nullptr,
                                c.cells ? cells.data() : nullptr, c.cells_size),
              c.status);
    // Only the length's cells are written, and nothing on a refusal.
    const size_t written = c.status == RS_OK ? static_cast<size_t>(c.length) * kCell : 0;
    for (size_t i = 0; i < cells.size(); ++i)
      if ((i < written) == (cells[i] == 0xEE)) FAIL() << "byte " << i;
  }
}

class LcdPreviewOnReader : public ::testing::Test {
 protected:
  void SetUp() override {
    vexdrv::reset_link_state();
    handle = open_device(0, 115200);
    ASSERT_GT(handle, 1);
  }
  void TearDown() override { close_device(handle); }

  vexa_test::ScopedFakeClock clock;
  vexsim::VirtualReader reader;
  vexsim::UsbEndpoint usb{reader};
  int32_t handle = 0;
};

TEST_F(LcdPreviewOnReader, DisplayShowsThePreviewsPixels) {
  struct Case {
    const char *what;
    int16_t row, column;
    Bytes text;
  };
  const Case cases[] = {
      {"请输入密码:", 0, 0, {0xC7, 0xEB, 0xCA, 0xE4, 0xC8, 0xEB, 0xC3, 0xDC, 0xC2, 0xEB, 0x3A}},
      {"1中A at the last row", 3, 5, {'1', 0xD6, 0xD0, 'A'}},
      {"full line of ASCII", 1, 0, Bytes(16, '#')},
      {"a lone first byte at the end", 2, 14, {'A', 0xB0}},
      {"a code outside the font", 2, 0, {0xFA, 0xA1, 0xA0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes cells = render(c.column, c.text);
    ASSERT_EQ(lcd_clear(handle), RS_OK);
    reader.clear_frames();
    ASSERT_EQ(lcd_display_string(handle, c.row, c.column, static_cast<int16_t>(c.text.size()), c.text.data()),
              RS_OK);
    // The same bytes went out...
    ASSERT_EQ(reader.frames().size(), 1u);
    const Bytes &frame = reader.frames()[0];
    ASSERT_GE(frame.size(), cells.size());
    EXPECT_TRUE(std::equal(cells.begin(), cells.end(), frame.end() - static_cast<ptrdiff_t>(cells.size())));
    // ...and the display lit exactly the preview's pixels.
    for (int y = 0; y < vexsim::Lcd::kHeight; ++y)
      for (int x = 0; x < vexsim::Lcd::kWidth; ++x) {
        const int cell = x / 8 - c.column, band = (y - c.row * 16) / 8;
        bool lit = false;
        if (y / 16 == c.row && cell >= 0 && cell < static_cast<int>(c.text.size()))
          lit = cells[static_cast<size_t>(cell) * kCell + static_cast<size_t>(band * 8 + x % 8)] >>
                    (7 - y % 8) &
                1;
        if (reader.lcd().pixel(x, y) != lit) FAIL() << "pixel " << x << "," << y;
      }
  }
}

}  // namespace
