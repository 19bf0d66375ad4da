// What one line of text will look like on the reader's 128 x 64 display,
// drawn from the library's own fonts (vexdrv_lcd_render), so the technician
// sees it before sending. Pixels are drawn kScale screen pixels square.
#pragma once
#include <QImage>
#include <QWidget>
#include <span>

namespace vexa::demo {

class LcdPreview : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 128, kHeight = 64, kScale = 3, kMargin = 4;
  static constexpr int kCells = 16, kRows = 4;

  explicit LcdPreview(QWidget *parent = nullptr);

  // Shows `text` (GB2312 bytes) at row and column on an otherwise blank
  // display; the display cells listed in `refused` are struck through.
  // What the library would refuse to send leaves the display blank.
  void showLine(int row, int column, const QByteArray &text, std::span<const int> refused = {});

  // The display's pixels, 128 x 64, lit pixels 1.
  bool lit(int x, int y) const { return display_.pixelIndex(x, y) != 0; }
  // Where display pixel (x, y) is painted, in widget coordinates.
  static QRect pixelRect(int x, int y) {
    return {kMargin + x * kScale, kMargin + y * kScale, kScale, kScale};
  }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QImage display_;
  QList<QRect> refused_;  // in display pixels
};

}  // namespace vexa::demo
