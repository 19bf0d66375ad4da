/*
 * Reads and writes the data and the protection bits of a 1024-byte card. The constructor hands the
 * card's own calls to SleCardDlg, which does the type check and the security code. The four
 * handlers here turn the address and length fields into a Range, and the writes then measure the
 * write field against that length. A failed check reports its message and returns before a job is
 * started, so the card is not touched.
 */
#include "Sle4428Dlg.h"

#include "FieldText.h"
#include "InfoBox.h"
#include "ui_Sle4428Dlg.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {
// Two bytes make the base class limit both code fields to 4 hex digits.
constexpr int kCodeBytes = 2;
constexpr uint16_t kMemory = 1024;
}  // namespace

// The lambdas capture nothing, so they convert to the plain function pointers in Card. With false
// for reportsNoCard, an answer of 255 is reported like other non-zero answers: not a 4428 card.
Sle4428Dlg::Sle4428Dlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : SleCardDlg({kCodeBytes, QStringLiteral("4428"), false,
                  [](int32_t h, uint8_t *answer) { return sle4428_is28(h, answer); },
                  [](int32_t h, const uint8_t *code) { return sle4428_pwd_check(h, code); },
                  [](int32_t h, const uint8_t *code) { return sle4428_pwd_modify(h, code); }},
                 worker, handle, parent),
      ui_(std::make_unique<Ui::Sle4428Dlg>()) {
  // Has to come before setUpControls, which copies the control pointers out of the form.
  ui_->setupUi(this);
  // The buttons that need the card found; the shared controls come from the form.
  setUpControls(*ui_, {ui_->ctl1108, ui_->ctl1140, ui_->ctl1089, ui_->ctl1091, ui_->ctl1105, ui_->ctl1106});
  connect(ui_->ctl1089, &QPushButton::clicked, this, &Sle4428Dlg::readData);
  connect(ui_->ctl1091, &QPushButton::clicked, this, &Sle4428Dlg::writeDataToCard);
  connect(ui_->ctl1105, &QPushButton::clicked, this, &Sle4428Dlg::readProtection);
  connect(ui_->ctl1106, &QPushButton::clicked, this, &Sle4428Dlg::writeProtection);
}

Sle4428Dlg::~Sle4428Dlg() = default;

// Checks the address before the length and stops at the first bad field, so one message appears at
// a time. readData passes Prepend for the log; the other three handlers take the default, Replace.
std::optional<Sle4428Dlg::Range> Sle4428Dlg::rangeInput(const QString &addressMessage,
                                                        const QString &lengthMessage,
                                                        OperationResult::Log log) {
  const auto address = decimalField(ui_->ctl1022->text());
  // The check looks at the low 16 bits, the same value that goes into the Range: -1 becomes 65535
  // and is refused. Addresses run from 0 to 1023, while the length below runs from 1 to 1024.
  if (!address || uint16_t(*address) >= kMemory) {
    inputError(addressMessage, ui_->ctl1022, Mark::Select, log);
    return std::nullopt;
  }
  const auto length = decimalField(ui_->ctl1023->text());
  if (!length || uint16_t(*length) < 1 || uint16_t(*length) > kMemory) {
    inputError(lengthMessage, ui_->ctl1023, Mark::Select, log);
    return std::nullopt;
  }
  return Range{uint16_t(*address), uint16_t(*length)};
}

void Sle4428Dlg::readData() {
  const auto range =
      rangeInput(QStringLiteral("数据地址输入有误!请输入0-1023\r\n"),
                 QStringLiteral("数据长度输入有误!请输入0-1023\r\n"), OperationResult::Log::Prepend);
  if (!range) return;
  const int32_t h = handle();
  QPlainTextEdit *dataField = ui_->ctl1026;
  run([=] {
    // Sized for the largest length rangeInput lets through, so a read of 1024 bytes just fills it.
    uint8_t data[kMemory] = {};
    const int16_t st = sle4428_read(h, range->address, range->length, data);
    // A failed read also empties the data field, so that old data is not taken for the answer.
    if (st != 0)
      return OperationResult{.message = QStringLiteral("读数据失败，错误号：%1.\r\n").arg(errorNumber(st)),
                             .fields = {{dataField, QString()}}};
    return OperationResult{.message = QStringLiteral("读数据成功!\r\n"),
                           .fields = {{dataField, byteText(data, range->length)}}};
  });
}

// Hides the base method of the same name and passes false for spacesOut. A data write counts the
// digits alone, while a protection write counts the text with its inner white space.
std::optional<QByteArray> Sle4428Dlg::writeData(uint16_t length, bool protection) {
  return SleCardDlg::writeData(length, protection, false,
                               protection ? QStringLiteral("数据长度有误：%1不等于的数据长度:%2!")
                                          : QStringLiteral("数据长度有误：%1不等于写入的数据长度:%2!"));
}

void Sle4428Dlg::writeDataToCard() {
  const auto range = rangeInput(QStringLiteral("数据地址输入有误！请输入0-1023!\r\n"),
                                QStringLiteral("数据长度输入有误!\r\n"));
  if (!range) return;
  // Comes after the range because the write field is measured against the length just accepted.
  const auto data = writeData(range->length, false);
  if (!data) return;
  const int32_t h = handle();
  run([=] {
    const int16_t st =
        sle4428_write(h, range->address, range->length, reinterpret_cast<const uint8_t *>(data->constData()));
    return OperationResult{.message = statusMessage(st, QStringLiteral("写数据成功!\r\n"),
                                                    QStringLiteral("写数据失败，错误号:%1.\r\n"))};
  });
}

// Shows its result in the same field as readData, so each replaces the other's text. A length of 3
// shows 6 bytes, and the maximum of 1024 fills all 2048 bytes of the buffer.
void Sle4428Dlg::readProtection() {
  const auto range =
      rangeInput(QStringLiteral("数据地址输入有误!\r\n"), QStringLiteral("读数据长度输入有误(1-1024)!\r\n"));
  if (!range) return;
  const int32_t h = handle();
  QPlainTextEdit *dataField = ui_->ctl1026;
  run([=] {
    uint8_t data[2 * kMemory] = {};  // two bytes an address
    const int16_t st = sle4428_probit_readdata(h, range->address, range->length, data);
    if (st != 0)
      return OperationResult{.message = QStringLiteral("读数据失败，错误号：%1.\r\n").arg(errorNumber(st)),
                             .fields = {{dataField, QString()}}};
    return OperationResult{.message = QStringLiteral("读数据成功!\r\n"),
                           .fields = {{dataField, byteText(data, 2 * size_t(range->length))}}};
  });
}

// A protection bit set on this kind of card cannot be cleared again, so the range and the data are
// both checked before the job starts.
void Sle4428Dlg::writeProtection() {
  const auto range =
      rangeInput(QStringLiteral("数据地址输入有误!\r\n"), QStringLiteral("数据长度输入有误!\r\n"));
  if (!range) return;
  const auto data = writeData(range->length, true);
  if (!data) return;
  const int32_t h = handle();
  run([=] {
    const int16_t st = sle4428_probit_writedata(h, range->address, range->length,
                                                reinterpret_cast<const uint8_t *>(data->constData()));
    return OperationResult{.message = statusMessage(st, QStringLiteral("写数据成功!\r\n"),
                                                    QStringLiteral("写数据失败，错误号:%1.\r\n"))};
  });
}

}  // namespace vexa::demo
