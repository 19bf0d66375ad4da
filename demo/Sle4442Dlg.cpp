/*
 * Reads and writes the data and protection memory of a 256-byte card and reads its error counter.
 * SleCardDlg does the type check and the security code through the calls handed to it in the
 * constructor. Data reads and writes reduce the address to its low byte, while the protection
 * write refuses an address outside 0 to 31. A write passes address, length and data checks in that
 * order, and the first failure ends it before a job is started.
 */
#include "Sle4442Dlg.h"

#include "FieldText.h"
#include "InfoBox.h"
#include "ui_Sle4442Dlg.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {
// Three bytes make the base class limit both code fields to 6 hex digits.
constexpr int kCodeBytes = 3;
// A length of 256 does not fit one byte, so lengths travel as uint16_t although addresses are
// uint8_t.
constexpr size_t kMemory = 256;
constexpr size_t kReplyArea = 100;  // the library's reply maximum for counters and protection
}  // namespace

// With true for reportsNoCard, a type check answer of 255 asks the user to insert a card instead
// of naming a wrong type.
Sle4442Dlg::Sle4442Dlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : SleCardDlg({kCodeBytes, QStringLiteral("4442"), true,
                  [](int32_t h, uint8_t *answer) { return sle4442_is42(h, answer); },
                  [](int32_t h, const uint8_t *code) { return sle4442_pwd_check(h, code); },
                  [](int32_t h, const uint8_t *code) { return sle4442_pwd_modify(h, code); }},
                 worker, handle, parent),
      ui_(std::make_unique<Ui::Sle4442Dlg>()) {
  // The controls exist only from here on; setUpControls and the connections below use their
  // pointers.
  ui_->setupUi(this);
  // The buttons that need the card found; the shared controls come from the form.
  setUpControls(*ui_, {ui_->ctl1108, ui_->ctl1140, ui_->ctl1107, ui_->ctl1089, ui_->ctl1091, ui_->ctl1105,
                       ui_->ctl1106});
  connect(ui_->ctl1107, &QPushButton::clicked, this, &Sle4442Dlg::readErrorCount);
  connect(ui_->ctl1089, &QPushButton::clicked, this, &Sle4442Dlg::readData);
  connect(ui_->ctl1091, &QPushButton::clicked, this, &Sle4442Dlg::writeDataToCard);
  connect(ui_->ctl1105, &QPushButton::clicked, this, &Sle4442Dlg::readProtection);
  connect(ui_->ctl1106, &QPushButton::clicked, this, &Sle4442Dlg::writeProtection);
}

Sle4442Dlg::~Sle4442Dlg() = default;

// Needs no input from the form. A failed call empties the field, so that an old count is not taken
// for the card's present one.
void Sle4442Dlg::readErrorCount() {
  const int32_t h = handle();
  QLineEdit *countField = ui_->ctl1027;
  run([=] {
    uint8_t count[kReplyArea] = {};
    const int16_t st = sle4442_errcount_read(h, count);
    if (st != 0)
      return OperationResult{
          .message = QStringLiteral("读取密码错误次数失败，错误号：%1.\r\n").arg(errorNumber(st)),
          .fields = {{countField, QString()}}};
    // Only the first byte of the reply is shown, as a plain decimal number and not decoded
    // further.
    return OperationResult{.message = QStringLiteral("读取密码错误次数成功!\r\n"),
                           .fields = {{countField, QString::number(count[0])}}};
  });
}

// Tests the number before narrowing it, so 65537 is refused and not taken as 1. Accepts 1 to 256;
// the upper bound is also the size of the buffer in readData, so the two must change together.
std::optional<uint16_t> Sle4442Dlg::lengthInput(const QString &message) {
  const auto length = decimalField(ui_->ctl1023->text());
  if (!length || *length < 1 || *length > int32_t(kMemory)) {
    inputError(message, ui_->ctl1023, Mark::Select);
    return std::nullopt;
  }
  return uint16_t(*length);
}

void Sle4442Dlg::readData() {
  const auto address = decimalField(ui_->ctl1022->text());
  if (!address) return inputError(QStringLiteral("数据地址输入有误!\r\n"), ui_->ctl1022, Mark::Select);
  const auto length = lengthInput(QStringLiteral("读数据长度输入有误(1-256)!\r\n"));
  if (!length) return;
  // For example, 300 starts the read at 44, and 256 starts it at 0.
  const auto start = uint8_t(*address);  // reads take the low byte of any address
  const int32_t h = handle();
  QPlainTextEdit *dataField = ui_->ctl1026;
  run([=] {
    uint8_t data[kMemory] = {};
    const int16_t st = sle4442_read(h, start, *length, data);
    if (st != 0)
      return OperationResult{.message = QStringLiteral("读数据失败，错误号：%1.\r\n").arg(errorNumber(st)),
                             .fields = {{dataField, QString()}}};
    return OperationResult{.message = QStringLiteral("读数据成功!\r\n"),
                           .fields = {{dataField, byteText(data, *length)}}};
  });
}

// Passes protection on as spacesOut too, so spaces never count as data in a protection write. With
// length 4 and "A1 FF B2" in the field, 6 digits remain, which make 3 bytes, and the mismatch is
// reported.
std::optional<QByteArray> Sle4442Dlg::writeData(uint16_t length, bool protection) {
  return SleCardDlg::writeData(length, protection, protection,
                               QStringLiteral("数据长度有误(数据长度：%1不等于写入的数据长度:%2)！"));
}

void Sle4442Dlg::writeDataToCard() {
  const auto address = decimalField(ui_->ctl1022->text());
  if (!address) return inputError(QStringLiteral("数据地址输入有误!\r\n"), ui_->ctl1022, Mark::Select);
  const auto length = lengthInput(QStringLiteral("数据长度输入有误!\r\n"));
  if (!length) return;
  // Measured against the length accepted above, which is also the length the card call gets.
  const auto data = writeData(*length, false);
  if (!data) return;
  // Narrowed in the same way as in readData, so a number typed for a read reaches the same byte in
  // a write.
  const auto start = uint8_t(*address);
  const int32_t h = handle();
  run([=] {
    const int16_t st = sle4442_write(h, start, *length, reinterpret_cast<const uint8_t *>(data->constData()));
    return OperationResult{.message = statusMessage(st, QStringLiteral("写数据成功!\r\n"),
                                                    QStringLiteral("写数据失败，错误号:%1.\r\n"))};
  });
}

// Takes no address or length: the library reports how many bytes it returned. The result has its
// own field, so data shown by readData stays in place.
void Sle4442Dlg::readProtection() {
  const int32_t h = handle();
  QLineEdit *field = ui_->ctl1111;
  run([=] {
    uint8_t length = 0;
    uint8_t data[kReplyArea] = {};
    const int16_t st = sle4442_probit_read(h, &length, data);
    if (st != 0)
      return OperationResult{.message = QStringLiteral("读保护位失败，错误号：%1.\r\n").arg(errorNumber(st)),
                             .fields = {{field, QString()}}};
    // The length byte can exceed the 100 bytes of the buffer, so the text stops there.
    return OperationResult{.message = QStringLiteral("读保护位成功!\r\n"),
                           .fields = {{field, byteText(data, std::min<size_t>(length, kReplyArea))}}};
  });
}

void Sle4442Dlg::writeProtection() {
  // The address is checked as typed: narrowed first, 256 would protect byte 0 for ever.
  const auto address = decimalField(ui_->ctl1022->text());
  // Only the first 32 bytes of this card can be protected, hence the limit of 31.
  if (!address || *address < 0 || *address > 31)
    return inputError(QStringLiteral("数据地址输入有误!\r\n"), ui_->ctl1022, Mark::Select);
  const auto length = lengthInput(QStringLiteral("数据长度输入有误!\r\n"));
  if (!length) return;
  const auto data = writeData(*length, true);
  if (!data) return;
  // Loses nothing here, because the value is already known to lie between 0 and 31.
  const auto start = uint8_t(*address);
  const int32_t h = handle();
  run([=] {
    const int16_t st =
        sle4442_probit_write(h, start, *length, reinterpret_cast<const uint8_t *>(data->constData()));
    return OperationResult{.message = statusMessage(st, QStringLiteral("写保护位成功!\r\n"),
                                                    QStringLiteral("写保护位失败，错误号:%1.\r\n"))};
  });
}

}  // namespace vexa::demo
