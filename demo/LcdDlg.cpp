#include "LcdDlg.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Gb2312Text.h"
#include "LcdPreview.h"
#include "ui_LcdDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {
constexpr int64_t kLastColumn = 15;  // text length + column may not pass it

// Row and column fields take unsigned numbers only.
std::optional<uint32_t> unsignedField(const QLineEdit *field) {
  bool ok = false;
  const uint32_t value = field->text().trimmed().toUInt(&ok);
  return ok ? std::optional(value) : std::nullopt;
}

QString refusedMessage(const QString &chars) {
  return QStringLiteral("显示屏没有这些字符：%1").arg(chars);
}
}  // namespace

LcdDlg::LcdDlg(vexa::gui::MessageBoxes &boxes, vexa::gui::DeviceWorker &worker, int32_t handle,
               QWidget *parent)
    : OperationDlg(worker, handle, parent), ui_(std::make_unique<Ui::LcdDlg>()), boxes_(boxes) {
  ui_->setupUi(this);
  // No info box: the display itself is the answer, and refusals come in message boxes.
  wire({.infoBox = nullptr, .operations = {ui_->ctl1178, ui_->ctl1179}, .inputErrorBoxes = &boxes});
  ui_->ctl1175->setText(QString::number(row_));
  ui_->ctl1176->setText(QString::number(column_));
  ui_->ctl1177->setText(text_);
  for (QLineEdit *field : {ui_->ctl1175, ui_->ctl1176, ui_->ctl1177})
    connect(field, &QLineEdit::textChanged, this, &LcdDlg::updatePreview);
  updatePreview();
  connect(ui_->ctl1178, &QPushButton::clicked, this, &LcdDlg::refresh);
  connect(ui_->ctl1179, &QPushButton::clicked, this, &LcdDlg::clearDisplay);
  connect(ui_->ctl1, &QPushButton::clicked, this, &QDialog::accept);
}

LcdDlg::~LcdDlg() = default;

void LcdDlg::takeFields() {
  for (auto [field, member] : {std::pair{ui_->ctl1175, &row_}, std::pair{ui_->ctl1176, &column_}}) {
    if (const auto value = unsignedField(field)) {
      *member = *value;
    } else {
      inputError(QStringLiteral("请输入一个无符号整数。"), field, Mark::Select);
    }
  }
  text_ = ui_->ctl1177->text();
}

void LcdDlg::updatePreview() {
  // The fields as the refresh button would take them, without its messages.
  const int64_t row = unsignedField(ui_->ctl1175).value_or(row_);
  const int64_t column = unsignedField(ui_->ctl1176).value_or(column_);
  const QString text = ui_->ctl1177->text();

  // A character the display has no code for keeps its place, two cells
  // wide, struck through; so do the cells past what may be sent.
  QByteArray bytes;
  std::vector<int> struck;
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const Gb2312Text ch = toGb2312(text.mid(i, n));
    i += n;
    if (ch.refused.isEmpty()) {
      bytes += ch.bytes;
    } else {
      for (int k = 0; k < 2; ++k) struck.push_back(int(column + bytes.size() + k));
      bytes += "  ";
    }
  }
  const Gb2312Text whole = toGb2312(text);
  const bool tooLong = bytes.size() > kLastColumn - column;
  for (int64_t k = std::max<int64_t>(0, kLastColumn - column); k < bytes.size(); ++k)
    struck.push_back(int(column + k));
  const int64_t onDisplay = std::clamp<int64_t>(LcdPreview::kCells - column, 0, LcdPreview::kCells);
  ui_->lcdPreview->showLine(int(std::min<int64_t>(row, LcdPreview::kRows)),
                            int(std::min<int64_t>(column, 99)), bytes.left(onDisplay), struck);
  ui_->lcdNote->setText(!whole.refused.isEmpty() ? refusedMessage(whole.refused)
                        : tooLong                ? QStringLiteral("显示的数据太长！")
                                                 : QString());
}

void LcdDlg::refresh() {
  takeFields();
  const Gb2312Text text = toGb2312(text_);
  if (!text.refused.isEmpty()) return boxes_.warning(this, windowTitle(), refusedMessage(text.refused));
  if (text.bytes.size() > kLastColumn - int64_t(column_))
    return boxes_.warning(this, windowTitle(), QStringLiteral("显示的数据太长！"));
  const int32_t h = handle();
  const auto row = int16_t(row_), column = int16_t(column_);
  const QByteArray bytes = text.bytes;
  // The status is not shown: the display itself is the answer.
  worker().post(
      this,
      [=] {
        lcd_display_string(h, row, column, int16_t(bytes.size()),
                           reinterpret_cast<const uint8_t *>(bytes.constData()));
      },
      [] {});
}

void LcdDlg::clearDisplay() {
  const int32_t h = handle();
  run<int16_t>([h] { return lcd_clear(h); },
               [this](int16_t st) {
                 if (st != 0) boxes_.warning(this, windowTitle(), QStringLiteral("清除屏幕失败！"));
               });
}

}  // namespace vexa::demo
