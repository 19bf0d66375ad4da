/*
 * Draws a line of display text into a one-bit image and paints that image enlarged. showLine has
 * the library render the text into cell bytes, unpacks them into display_ and notes the refused
 * cells; paintEvent later draws both from those two members.
 */
#include "LcdPreview.h"

#include <QPainter>
#include <array>

#include "vexdrv_linux.h"

namespace vexa::demo {

namespace {
constexpr int kCellBytes = 16;
const QColor kGlass(0xC6, 0xD6, 0xA8);
const QColor kLit(0x1E, 0x2A, 0x1A);
const QColor kRefused(0xD0, 0x20, 0x20);
}  // namespace

LcdPreview::LcdPreview(QWidget *parent) : QWidget(parent), display_(kWidth, kHeight, QImage::Format_Mono) {
  // Only the pixel index matters: paintEvent asks lit and paints with its own colours.
  display_.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  // QImage leaves new pixels uninitialised.
  display_.fill(0);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LcdPreview::sizeHint() const {
  return {kWidth * kScale + 2 * kMargin, kHeight * kScale + 2 * kMargin};
}

void LcdPreview::showLine(int row, int column, const QByteArray &text, std::span<const int> refused) {
  display_.fill(0);
  refused_.clear();
  std::array<uint8_t, kCells * kCellBytes> cells{};
  const auto length = int16_t(text.size());
  // The row and size tests come first, so the renderer is not called for more text than cells can
  // hold.
  const bool shown =
      row >= 0 && row < kRows && text.size() <= kCells &&
      vexdrv_lcd_render(int16_t(column), length, reinterpret_cast<const uint8_t *>(text.constData()),
                        cells.data(), int32_t(cells.size())) == RS_OK;
  if (shown) {
    for (int i = 0; i < length; ++i)
      for (int band = 0; band < 2; ++band)
        for (int c = 0; c < 8; ++c) {
          // A cell has eight column bytes for its upper half, then eight for its lower, with the
          // top pixel in bit 7. For i = 1, band = 1, c = 4 this is byte 28; at column 5, row 2 its
          // top bit lands on pixel (52, 40).
          const uint8_t bits = cells[size_t(i * kCellBytes + band * 8 + c)];
          for (int r = 0; r < 8; ++r)
            if (bits >> (7 - r) & 1) display_.setPixel((column + i) * 8 + c, row * 16 + band * 8 + r, 1);
        }
    // The caller may list cells beyond the display's edge; these are dropped.
    for (int cell : refused)
      if (cell >= 0 && cell < kCells) refused_.append(QRect(cell * 8, row * 16, 8, 16));
  }
  update();
}

void LcdPreview::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), kGlass.darker(130));
  p.fillRect(QRect(kMargin, kMargin, kWidth * kScale, kHeight * kScale), kGlass);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (lit(x, y)) p.fillRect(pixelRect(x, y), kLit);
  p.setPen(QPen(kRefused, 2));
  for (const QRect &cell : refused_) {
    // QRect's right and bottom are the last pixels inside, so joining the two corner pixels covers
    // the whole enlarged cell, 24 by 48 screen pixels.
    const QRect r(pixelRect(cell.left(), cell.top()).topLeft(),
                  pixelRect(cell.right(), cell.bottom()).bottomRight());
    p.drawRect(r.adjusted(1, 1, -1, -1));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
  }
}

}  // namespace vexa::demo
