/*
 * Runs MIFARE card operations from one dialog: find a card, authenticate, read and write blocks,
 * work on value blocks and halt. Methods that address a block get its number from blockInput and
 * stop if it returns nothing, because the user has then already been told. The checked input is
 * copied into a job for run, which makes one library call and returns its message and field texts.
 * MIFARE Classic wants a card found and its sector authenticated before block access; the dialog
 * keeps no record of that order and reports the status the library returns.
 */
#include "M1CardDlg.h"

#include <QButtonGroup>

#include "FieldText.h"
#include "InfoBox.h"
#include "MifareBlocks.h"
#include "ui_M1CardDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

M1CardDlg::M1CardDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : OperationDlg(worker, handle, parent), ui_(std::make_unique<Ui::M1CardDlg>()) {
  ui_->setupUi(this);
  // The eleven buttons listed as operations are the same ones connected below; a new operation
  // button belongs in both places.
  wire({.infoBox = ui_->ctl1068,
        .operations = {ui_->ctl1051, ui_->ctl1053, ui_->ctl1054, ui_->ctl1055, ui_->ctl1033, ui_->ctl1035,
                       ui_->ctl1046, ui_->ctl1050, ui_->ctl1048, ui_->ctl1047, ui_->ctl1064},
        .clearInfo = ui_->ctl1063});
  // The group makes the two choices exclusive. authenticate looks at ctl1036 alone and takes
  // unchecked to mean the other one.
  auto *keyType = new QButtonGroup(this);
  keyType->addButton(ui_->ctl1036);
  keyType->addButton(ui_->ctl1037);

  connect(ui_->ctl1051, &QPushButton::clicked, this, &M1CardDlg::findCard);
  connect(ui_->ctl1053, &QPushButton::clicked, this, &M1CardDlg::authenticate);
  connect(ui_->ctl1054, &QPushButton::clicked, this, &M1CardDlg::readBlock);
  connect(ui_->ctl1055, &QPushButton::clicked, this, &M1CardDlg::writeBlock);
  connect(ui_->ctl1033, &QPushButton::clicked, this, &M1CardDlg::readValue);
  // The three value buttons differ only in the library function and the texts, so they share
  // valueOperation; the next two buttons share blockOperation in the same way.
  connect(ui_->ctl1035, &QPushButton::clicked, this, [this] {
    valueOperation(rf_initval, QStringLiteral("写入的数值不能为空!"), QStringLiteral("写值块成功!\r\n"),
                   QStringLiteral("写值块失败，错误号：%1.\r\n"));
  });
  connect(ui_->ctl1046, &QPushButton::clicked, this, [this] {
    valueOperation(rf_increment, QStringLiteral("增加的数值不能为空!"), QStringLiteral("加值操作成功!\r\n"),
                   QStringLiteral("加值操作失败，错误号：%1.\r\n"));
  });
  connect(ui_->ctl1050, &QPushButton::clicked, this, [this] {
    valueOperation(rf_decrement, QStringLiteral("减少的数值不能为空!"), QStringLiteral("减值操作成功!\r\n"),
                   QStringLiteral("减值操作失败，错误号：%1.\r\n"));
  });
  connect(ui_->ctl1048, &QPushButton::clicked, this, [this] {
    blockOperation(rf_transfer, QStringLiteral("传值操作成功!\r\n"),
                   QStringLiteral("传值操作失败，错误号：%1.\r\n"));
  });
  connect(ui_->ctl1047, &QPushButton::clicked, this, [this] {
    blockOperation(rf_restore, QStringLiteral("回值操作成功!\r\n"),
                   QStringLiteral("回值操作失败，错误号：%1.\r\n"));
  });
  connect(ui_->ctl1064, &QPushButton::clicked, this, &M1CardDlg::halt);
}

// Ui::M1CardDlg is a complete type only in this file, and deleting ui_ needs that.
M1CardDlg::~M1CardDlg() = default;

// Reports an empty field itself, so callers just return on nullopt. Only emptiness is refused
// here: decimalField reads text without leading digits as 0, so "abc" as the sector goes on to
// blockNumber as sector 0.
std::optional<uint8_t> M1CardDlg::blockInput() {
  const auto sector = decimalField(ui_->ctl1026->text());
  if (!sector) {
    inputError(QStringLiteral("扇区号不能为空!"), ui_->ctl1026);
    return std::nullopt;
  }
  const auto block = decimalField(ui_->ctl1027->text());
  if (!block) {
    inputError(QStringLiteral("块地址不能为空!"), ui_->ctl1027);
    return std::nullopt;
  }
  return blockNumber(*sector, *block);
}

// The caller supplies the message because each value operation words it differently.
std::optional<uint32_t> M1CardDlg::valueInput(const QString &emptyMessage) {
  const auto value = decimalField(ui_->ctl1061->text());
  if (!value) {
    inputError(emptyMessage, ui_->ctl1061);
    return std::nullopt;
  }
  // The conversion is modulo 2^32, so -1 is passed on as 4294967295. Typed numbers above
  // 2147483647 have already been clamped to that by decimalField.
  return static_cast<uint32_t>(*value);
}

void M1CardDlg::findCard() {
  const int32_t h = handle();
  QLineEdit *serialField = ui_->ctl1042, *typeField = ui_->ctl1044;
  run([=] {
    uint8_t serial[101] = {};  // the library may return up to 100 bytes
    const int16_t st = rf_card(h, 0, serial);
    // A failure names no fields in its result, so only the message is returned; success fills
    // both.
    if (st != 0)
      return OperationResult{.message = QStringLiteral("寻卡片失败，错误号：%1.\r\n").arg(errorNumber(st))};
    // Only the first four bytes of the buffer are shown, as eight hex digits. The type text is
    // fixed and does not come from the library's answer.
    return OperationResult{
        .message = QStringLiteral("寻卡片成功!\r\n"),
        .fields = {{typeField, QStringLiteral("其他")}, {serialField, hexText(serial, 4)}}};
  });
}

void M1CardDlg::authenticate() {
  const uint8_t keymode = ui_->ctl1036->isChecked() ? 0 : 1;
  const auto block = blockInput();
  if (!block) return;
  const QString keyText = ui_->ctl1028->text();
  if (keyText.trimmed().isEmpty()) return inputError(QStringLiteral("认证的密码不能为空!"), ui_->ctl1028);
  // Six bytes need twelve digits once white space is gone. Too few digits give nullopt just as an
  // illegal character does, so eleven digits also end in the message below.
  const auto key = hexBytes(withoutWhiteSpace(keyText), 6);
  if (!key) return inputError(QStringLiteral("认证的密码含非法字符!"), ui_->ctl1028, Mark::Select);
  const int32_t h = handle();
  // The copy of key inside the job owns the bytes, so the pointer made from it is good until the
  // call returns, even though this method may be long finished.
  run([=] {
    const int16_t st =
        rf_authentication_key(h, keymode, *block, reinterpret_cast<const uint8_t *>(key->constData()));
    return OperationResult{.message = statusMessage(st, QStringLiteral("认证成功!\r\n"),
                                                    QStringLiteral("认证失败，错误号：%1.\r\n"))};
  });
}

void M1CardDlg::readBlock() {
  const auto block = blockInput();
  if (!block) return;
  const int32_t h = handle();
  QLineEdit *dataField = ui_->ctl1038;
  run([=] {
    uint8_t data[16] = {};
    const int16_t st = rf_read(h, *block, data);
    // Unlike findCard and readValue, a failed read hands back an empty text for its field, so that
    // data from an earlier read is not offered as this block's.
    return OperationResult{.message = statusMessage(st, QStringLiteral("读数据成功!\r\n"),
                                                    QStringLiteral("读数据失败，错误号：%1.\r\n")),
                           .fields = {{dataField, st == 0 ? hexText(data, 16) : QString()}}};
  });
}

void M1CardDlg::writeBlock() {
  const auto block = blockInput();
  if (!block) return;
  const QString dataText = ui_->ctl1040->text();
  if (dataText.trimmed().isEmpty()) return inputError(QStringLiteral("写入的数据不能为空!"), ui_->ctl1040);
  // A block is 16 bytes, so 32 digits are needed; spaces between them do not count.
  const auto data = hexBytes(withoutWhiteSpace(dataText), 16);
  if (!data) return inputError(QStringLiteral("写入的数据含非法字符!"), ui_->ctl1040, Mark::Select);
  const int32_t h = handle();
  run([=] {
    const int16_t st = rf_write(h, *block, reinterpret_cast<const uint8_t *>(data->constData()));
    return OperationResult{.message = statusMessage(st, QStringLiteral("写数据成功!\r\n"),
                                                    QStringLiteral("写数据失败，错误号：%1.\r\n"))};
  });
}

void M1CardDlg::readValue() {
  const auto block = blockInput();
  if (!block) return;
  const int32_t h = handle();
  QLineEdit *valueField = ui_->ctl1059;
  run([=] {
    uint32_t value = 0;
    const int16_t st = rf_readval(h, *block, &value);
    if (st != 0)
      return OperationResult{.message = QStringLiteral("读值块失败，错误号：%1.\r\n").arg(errorNumber(st))};
    // Shown as an unsigned decimal, from 0 to 4294967295.
    return OperationResult{.message = QStringLiteral("读值块成功!\r\n"),
                           .fields = {{valueField, QString::number(value)}}};
  });
}

// call is one of the library functions that take a handle, a block and a value. The block is
// checked before the value, so with both fields empty only the block's message appears.
void M1CardDlg::valueOperation(int16_t (*call)(int32_t, uint8_t, uint32_t), const QString &emptyMessage,
                               const QString &success, const QString &failure) {
  const auto block = blockInput();
  if (!block) return;
  const auto value = valueInput(emptyMessage);
  if (!value) return;
  const int32_t h = handle();
  // [=] copies the strings behind success and failure, not the references. The button handlers
  // pass temporaries that are gone once this method returns, so capturing by reference would leave
  // the job with dead strings.
  run([=] { return OperationResult{.message = statusMessage(call(h, *block, *value), success, failure)}; });
}

// For calls that need a block but no value. In the MIFARE Classic command set, restore loads a
// block into the card's internal register and transfer writes that register to a block.
void M1CardDlg::blockOperation(int16_t (*call)(int32_t, uint8_t), const QString &success,
                               const QString &failure) {
  const auto block = blockInput();
  if (!block) return;
  const int32_t h = handle();
  // As in valueOperation, the job must own copies of both texts.
  run([=] { return OperationResult{.message = statusMessage(call(h, *block), success, failure)}; });
}

// Needs no field, so nothing typed in the dialog can stop it.
void M1CardDlg::halt() {
  const int32_t h = handle();
  run([=] {
    const int16_t st = rf_halt(h);
    return OperationResult{.message = st == 0 ? QStringLiteral("中止成功!\r\n")
                                              : QStringLiteral("中止失败! %1\r\n").arg(errorNumber(st)),
                           .log = OperationResult::Log::Replace};  // halt starts the box afresh
  });
}

}  // namespace vexa::demo
