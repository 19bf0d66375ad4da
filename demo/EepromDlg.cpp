/*
 * Reads and writes a stretch of the reader's EEPROM at the address and length typed into the
 * dialog. Each button's method tests its fields in turn, and the first bad one ends it through
 * inputError before a library call is made. What passes goes by value into a job for run, which
 * makes the one library call and returns the log message, and for a read the data field's text, as
 * an OperationResult.
 */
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
    : OperationDlg(worker, handle, parent), ui_(std::make_unique<Ui::EepromDlg>()) {
  ui_->setupUi(this);
  wire({.infoBox = ui_->ctl1169, .operations = {ui_->ctl1163, ui_->ctl1164}, .clearInfo = ui_->ctl1034});
  connect(ui_->ctl1163, &QPushButton::clicked, this, &EepromDlg::readEeprom);
  connect(ui_->ctl1164, &QPushButton::clicked, this, &EepromDlg::writeEeprom);
}

// Defined here because unique_ptr needs the whole Ui::EepromDlg to delete it, and the header only
// declares that class.
EepromDlg::~EepromDlg() = default;

void EepromDlg::readEeprom() {
  const auto address = decimalField(ui_->ctl1167->text());
  if (!address || uint16_t(*address) >= 300)
    return inputError(QStringLiteral("数据地址输入有误！"), ui_->ctl1167, Mark::Select);
  const auto length = decimalField(ui_->ctl1168->text());
  if (!length || uint16_t(*length) == 0 || uint16_t(*length) > 300)
    return inputError(QStringLiteral("读数据长度输入有误(1-200)！"), ui_->ctl1168, Mark::Select);
  const auto start = uint16_t(*address), count = uint16_t(*length);
  // The sum is an int, so it cannot wrap. Address 190 with length 10 makes 200 and passes; length
  // 11 is refused.
  if (start + count > kLastAddress)
    return inputError(QStringLiteral("起始地址长度加数据长度不能超过200!"), ui_->ctl1167, Mark::Select);
  const int32_t h = handle();
  // Copied into a local so that the job captures the pointer and not this; the job only names the
  // field in its result.
  QPlainTextEdit *dataField = ui_->ctl1165;
  run([=] {
    std::vector<uint8_t> data(1048, 0);
    const int16_t st = dev_readeeprom(h, start, count, data.data());
    return OperationResult{.message = statusMessage(st, QStringLiteral("读数据成功!\r\n"),
                                                    QStringLiteral("读数据失败，错误号：%1.\r\n")),
                           .fields = {{dataField, st == 0 ? byteText(data.data(), count) : QString()}}};
  });
}

void EepromDlg::writeEeprom() {
  const auto address = decimalField(ui_->ctl1167->text());
  if (!address) return inputError(QStringLiteral("数据地址输入有误!"), ui_->ctl1167, Mark::Select);
  const auto length = decimalField(ui_->ctl1168->text());
  if (!length || uint16_t(*length) == 0 || uint16_t(*length) > 300)
    return inputError(QStringLiteral("数据长度输入有误!(1-200)"), ui_->ctl1168, Mark::Select);
  const auto count = uint16_t(*length);
  const QString text = ui_->ctl1166->toPlainText();
  if (text.trimmed().isEmpty()) return inputError(QStringLiteral("写入的数据不能为空!"), ui_->ctl1166);
  // Byte text as a read shows it has a space after each byte, so white space goes before the
  // count: "0a 1b 2c" is six digits, three bytes.
  const QString digits = withoutWhiteSpace(text);
  if (digits.size() / 2 != count)
    return inputError(QStringLiteral("数据长度有误(请按照16进制格式输入数据)!\r\n"), ui_->ctl1168,
                      Mark::Select);
  // The digit count already matches the length here, so nullopt means an illegal character, as the
  // message says.
  const auto data = hexBytes(digits, count);
  if (!data) return inputError(QStringLiteral("写入的数据含非法字符!"), ui_->ctl1166, Mark::Select);
  // The library gets the address whole; the sum test takes its low byte.
  if (count + uint8_t(*address) > kLastAddress)
    return inputError(QStringLiteral("起始地址长度加数据长度不能超过200!"), ui_->ctl1167, Mark::Select);
  const auto start = uint16_t(*address);
  const int32_t h = handle();
  // The job holds its own copy of data, so constData() stays valid until the library call returns.
  run([=] {
    const int16_t st = dev_writeeeprom(h, start, count, reinterpret_cast<const uint8_t *>(data->constData()));
    return OperationResult{.message = statusMessage(st, QStringLiteral("写数据成功!\r\n"),
                                                    QStringLiteral("写数据失败，错误号:%1.\r\n"))};
  });
}

}  // namespace vexa::demo
