#include "LcdDlg.h"

#include "Gb2312Text.h"
#include "ui_LcdDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {
constexpr int64_t kLastColumn = 15;  // text length + column may not pass it
}  // namespace

LcdDlg::LcdDlg(vexa::gui::MessageBoxes &boxes, vexa::gui::DeviceWorker &worker, int32_t handle,
               QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::LcdDlg>()), boxes_(boxes), worker_(worker), handle_(handle) {
  ui_->setupUi(this);
  ui_->ctl1175->setText(QString::number(row_));
  ui_->ctl1176->setText(QString::number(column_));
  ui_->ctl1177->setText(text_);
  connect(ui_->ctl1178, &QPushButton::clicked, this, &LcdDlg::refresh);
  connect(ui_->ctl1179, &QPushButton::clicked, this, &LcdDlg::clearDisplay);
  connect(ui_->ctl1, &QPushButton::clicked, this, &QDialog::accept);
  connect(&worker_, &vexa::gui::DeviceWorker::busyChanged, this, [this](bool busy) {
    ui_->ctl1178->setEnabled(!busy);
    ui_->ctl1179->setEnabled(!busy);
  });
}

LcdDlg::~LcdDlg() = default;

void LcdDlg::takeFields() {
  for (auto [field, member] : {std::pair{ui_->ctl1175, &row_}, std::pair{ui_->ctl1176, &column_}}) {
    bool ok = false;
    const uint32_t value = field->text().trimmed().toUInt(&ok);
    if (ok) {
      *member = value;
    } else {
      boxes_.warning(this, windowTitle(), QStringLiteral("请输入一个无符号整数。"));
      field->setFocus();
      field->selectAll();
    }
  }
  text_ = ui_->ctl1177->text();
}

void LcdDlg::refresh() {
  takeFields();
  const Gb2312Text text = toGb2312(text_);
  if (!text.refused.isEmpty()) {
    boxes_.warning(this, windowTitle(), QStringLiteral("显示屏没有这些字符：%1").arg(text.refused));
    return;
  }
  if (text.bytes.size() > kLastColumn - int64_t(column_)) {
    boxes_.warning(this, windowTitle(), QStringLiteral("显示的数据太长！"));
    return;
  }
  const int32_t h = handle_;
  const auto row = int16_t(row_), column = int16_t(column_);
  const QByteArray bytes = text.bytes;
  // The status is not shown: the display itself is the answer.
  worker_.post(
      this,
      [=] {
        lcd_display_string(h, row, column, int16_t(bytes.size()),
                           reinterpret_cast<const uint8_t *>(bytes.constData()));
      },
      [] {});
}

void LcdDlg::clearDisplay() {
  const int32_t h = handle_;
  worker_.post<int16_t>(
      this, [h] { return lcd_clear(h); },
      [this](int16_t st) {
        if (st != 0) boxes_.warning(this, windowTitle(), QStringLiteral("清除屏幕失败！"));
      });
}

}  // namespace vexa::demo
