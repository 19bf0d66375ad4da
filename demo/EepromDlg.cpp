#include "EepromDlg.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <vector>

#include "FieldText.h"
#include "InfoBox.h"
#include "ui_EepromDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {
constexpr uint16_t kLastAddress = 200;  // address + length may not pass it
}  // namespace

EepromDlg::EepromDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::EepromDlg>()), worker_(worker), handle_(handle) {
  ui_->setupUi(this);
  connect(ui_->ctl1163, &QPushButton::clicked, this, &EepromDlg::readEeprom);
  connect(ui_->ctl1164, &QPushButton::clicked, this, &EepromDlg::writeEeprom);
  connect(ui_->ctl1034, &QPushButton::clicked, this, [this] { ui_->ctl1169->clear(); });
  connect(&worker_, &vexa::gui::DeviceWorker::busyChanged, this, &EepromDlg::setBusy);
}

EepromDlg::~EepromDlg() = default;

void EepromDlg::setBusy(bool busy) {
  for (QPushButton *b : {ui_->ctl1163, ui_->ctl1164}) b->setEnabled(!busy);
}

void EepromDlg::run(std::function<Outcome()> job) {
  worker_.post<Outcome>(this, std::move(job), [this](Outcome o) {
    if (o.data) ui_->ctl1165->setPlainText(*o.data);
    prependLog(ui_->ctl1169, o.message);
  });
}

void EepromDlg::inputError(const QString &message, QWidget *field, bool select) {
  setLogText(ui_->ctl1169, message);
  field->setFocus();
  if (!select) return;
  if (auto *line = qobject_cast<QLineEdit *>(field)) line->selectAll();
  if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) plain->selectAll();
}

void EepromDlg::readEeprom() {
  const auto address = decimalField(ui_->ctl1167->text());
  if (!address || uint16_t(*address) >= 300)
    return inputError(QStringLiteral("数据地址输入有误！"), ui_->ctl1167, true);
  const auto length = decimalField(ui_->ctl1168->text());
  if (!length || uint16_t(*length) == 0 || uint16_t(*length) > 300)
    return inputError(QStringLiteral("读数据长度输入有误(1-200)！"), ui_->ctl1168, true);
  const auto start = uint16_t(*address), count = uint16_t(*length);
  if (start + count > kLastAddress)
    return inputError(QStringLiteral("起始地址长度加数据长度不能超过200!"), ui_->ctl1167, true);
  const int32_t h = handle_;
  run([=] {
    std::vector<uint8_t> data(1048, 0);
    const int16_t st = dev_readeeprom(h, start, count, data.data());
    if (st != 0)
      return Outcome{QStringLiteral("读数据失败，错误号：%1.\r\n").arg(errorNumber(st)), QString()};
    QString shown;
    for (uint16_t i = 0; i < count; ++i) shown += QStringLiteral("%1 ").arg(data[i], 2, 16, QLatin1Char('0'));
    return Outcome{QStringLiteral("读数据成功!\r\n"), shown};
  });
}

void EepromDlg::writeEeprom() {
  const auto address = decimalField(ui_->ctl1167->text());
  if (!address) return inputError(QStringLiteral("数据地址输入有误!"), ui_->ctl1167, true);
  const auto length = decimalField(ui_->ctl1168->text());
  if (!length || uint16_t(*length) == 0 || uint16_t(*length) > 300)
    return inputError(QStringLiteral("数据长度输入有误!(1-200)"), ui_->ctl1168, true);
  const auto count = uint16_t(*length);
  const QString text = ui_->ctl1166->toPlainText();
  if (text.trimmed().isEmpty()) return inputError(QStringLiteral("写入的数据不能为空!"), ui_->ctl1166, false);
  const QString digits = withoutWhiteSpace(text);
  if (digits.size() / 2 != count)
    return inputError(QStringLiteral("数据长度有误(请按照16进制格式输入数据)!\r\n"), ui_->ctl1168, true);
  const auto data = hexBytes(digits, count);
  if (!data) return inputError(QStringLiteral("写入的数据含非法字符!"), ui_->ctl1166, true);
  // The library gets the address whole; the sum test takes its low byte.
  if (count + uint8_t(*address) > kLastAddress)
    return inputError(QStringLiteral("起始地址长度加数据长度不能超过200!"), ui_->ctl1167, true);
  const auto start = uint16_t(*address);
  const int32_t h = handle_;
  run([=] {
    const int16_t st = dev_writeeeprom(h, start, count, reinterpret_cast<const uint8_t *>(data->constData()));
    return Outcome{st == 0 ? QStringLiteral("写数据成功!\r\n")
                           : QStringLiteral("写数据失败，错误号:%1.\r\n").arg(errorNumber(st)),
                   {}};
  });
}

}  // namespace vexa::demo
