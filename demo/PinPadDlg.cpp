/*
 * Drives a PIN pad through the reader library: settings, key download and activation, PIN entry,
 * and a separate DES/3DES calculator. Each pad operation reads its controls on the GUI thread,
 * checks what was typed, and posts a job holding copies of the values; the status comes back as a
 * message. The two PIN operations share enterPin, which also counts entries in progress. The
 * algorithm list governs both key fields, their length limits and the length keyText accepts. The
 * calculator bypasses the worker and runs directly in the button handler.
 */
#include "PinPadDlg.h"

#include <QRegularExpressionValidator>

#include "FieldText.h"
#include "InfoBox.h"
#include "ui_PinPadDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

PinPadDlg::PinPadDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : OperationDlg(worker, handle, parent), ui_(std::make_unique<Ui::PinPadDlg>()) {
  ui_->setupUi(this);
  ui_->ctl1144->setAccessibleName(QStringLiteral("提示信息"));
  // The pattern also accepts an empty field and numbers of any size, so the ranges are checked
  // when the button is pressed.
  auto *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
  ui_->ctl1029->setValidator(digits);
  ui_->ctl1095->setValidator(digits);
  // The cipher buttons ctl1143 and ctl1157 are left out of the list on purpose of their work: they
  // need no reader, so they stay enabled while the worker is busy.
  wire({.infoBox = ui_->ctl1144,
        .operations = {ui_->ctl1151, ui_->ctl1152, ui_->ctl1154, ui_->ctl1153, ui_->ctl1062, ui_->ctl1142,
                       ui_->ctl1156},
        .clearInfo = ui_->ctl1145});

  // Choosing the algorithm already chosen brings its keys back after an edit.
  connect(ui_->ctl1150, &QComboBox::currentIndexChanged, this, &PinPadDlg::algorithmChanged);
  // Picking a different entry fires both signals and runs the slot twice, which is harmless
  // because it sets the same values again.
  connect(ui_->ctl1150, &QComboBox::activated, this, &PinPadDlg::algorithmChanged);
  connect(ui_->ctl1151, &QPushButton::clicked, this, &PinPadDlg::setTimeout);
  connect(ui_->ctl1152, &QPushButton::clicked, this, &PinPadDlg::setPinLength);
  connect(ui_->ctl1154, &QPushButton::clicked, this, &PinPadDlg::downloadMainKey);
  connect(ui_->ctl1153, &QPushButton::clicked, this, &PinPadDlg::updateWorkKey);
  connect(ui_->ctl1062, &QPushButton::clicked, this, &PinPadDlg::activateKey);
  connect(ui_->ctl1142, &QPushButton::clicked, this, &PinPadDlg::getPin);
  connect(ui_->ctl1156, &QPushButton::clicked, this, &PinPadDlg::getEncryptedPin);
  connect(ui_->ctl1143, &QPushButton::clicked, this, [this] { cipher(true); });
  connect(ui_->ctl1157, &QPushButton::clicked, this, [this] { cipher(false); });
}

PinPadDlg::~PinPadDlg() = default;

void PinPadDlg::algorithmChanged(int algorithm) {
  const bool tripleDes = algorithm == 1;
  // The limit has to change before the text: with the limit still at 16, a 32-digit key would be
  // cut to its first half. Keys edited by hand are overwritten here.
  for (QLineEdit *f : {ui_->ctl1025, ui_->ctl1026}) f->setMaxLength(tripleDes ? 32 : 16);
  ui_->ctl1025->setText(tripleDes ? QStringLiteral("7E7E7E7E7E7E7E7E7E7E7E7E7E7E7E7E")
                                  : QStringLiteral("7E7E7E7E7E7E7E7E"));
  ui_->ctl1026->setText(tripleDes ? QStringLiteral("9D9D9D9D9D9D9D9D9D9D9D9D9D9D9D9D")
                                  : QStringLiteral("9D9D9D9D9D9D9D9D"));
}

void PinPadDlg::setTimeout() {
  const int32_t seconds = leadingNumber(ui_->ctl1029->text());
  // The upper bound is also the largest uint8_t, so the cast in the job loses nothing.
  if (seconds < 6 || seconds > 255)
    return inputError(QStringLiteral("超时时间错误(6-255)!\r\n"), ui_->ctl1029, Mark::Select);
  const int32_t h = handle();
  run([=] {
    return OperationResult{.message =
                               statusMessage(zq_kb_settimeout(h, uint8_t(seconds)),
                                             QStringLiteral("设置密码键盘超时时间成功!\r\n"),
                                             QStringLiteral("设置密码键盘超时时间失败，错误号：%1.\r\n"))};
  });
}

void PinPadDlg::setPinLength() {
  const int32_t length = leadingNumber(ui_->ctl1095->text());
  // Checked as a 32-bit number before the cast; otherwise 257 would wrap to 1 and pass.
  if (length < 1 || length > 14)
    return inputError(QStringLiteral("密码长度错误(1-14)!\r\n"), ui_->ctl1095, Mark::Select);
  const int32_t h = handle();
  run([=] {
    return OperationResult{.message = statusMessage(zq_kb_setpasslen(h, uint8_t(length)),
                                                    QStringLiteral("设置密码长度成功!\r\n"),
                                                    QStringLiteral("设置密码长度失败，错误号：%1.\r\n"))};
  });
}

// Returns the key as digit text rather than bytes, because the pad calls take it in that form. An
// empty optional means the error has already been shown and the caller just returns.
std::optional<QByteArray> PinPadDlg::keyText(QLineEdit *field, const QString &emptyMessage,
                                             const QString &desLength, const QString &tripleDesLength,
                                             bool adjustLimit) {
  const bool tripleDes = ui_->ctl1150->currentIndex() == 1;
  if (field->text().trimmed().isEmpty()) {
    inputError(emptyMessage, field);
    return std::nullopt;
  }
  const QString text = withoutWhiteSpace(field->text());
  // Two digits make a byte, so 16 digits give the 8 that DES needs and 32 give the 16 for 3DES.
  const qsizetype bytes = text.size() / 2;
  if (bytes != (tripleDes ? 16 : 8)) {
    // Puts the field's limit back in step with the algorithm, so a key of the required length can
    // be typed. Only the main key asks for this.
    if (adjustLimit) field->setMaxLength(tripleDes ? 32 : 16);
    inputError(tripleDes ? tripleDesLength : desLength, field);
    return std::nullopt;
  }
  return text.toLatin1();
}

void PinPadDlg::downloadMainKey() {
  // The list index goes to the library unchanged; index 1 is the 3DES case, as in keyText.
  const int32_t algorithm = ui_->ctl1150->currentIndex();
  const auto mainKey = uint8_t(ui_->ctl1158->currentIndex());
  const auto key = keyText(ui_->ctl1025, QStringLiteral("主密钥不能为空!\r\n"),
                           QStringLiteral("输入的主密钥长度错误，DES加密，密钥长度为16!\r\n"),
                           QStringLiteral("输入的主密钥长度错误，3DES加密，密钥长度为32!\r\n"), true);
  if (!key) return;
  const int32_t h = handle();
  // The capture copies the key along with the numbers, so the pointer from constData() stays valid
  // while the job runs on the worker.
  run([=] {
    return OperationResult{.message =
                               statusMessage(zq_kb_downloadmainkey(h, algorithm, mainKey, key->constData()),
                                             QStringLiteral("下载主密钥成功!\r\n"),
                                             QStringLiteral("下载主密钥失败，错误号：%1.\r\n"))};
  });
}

void PinPadDlg::updateWorkKey() {
  const int32_t algorithm = ui_->ctl1150->currentIndex();
  const auto mainKey = uint8_t(ui_->ctl1158->currentIndex());
  const auto workKey = uint8_t(ui_->ctl1159->currentIndex());
  // Uses the same length rule as the main key, but leaves the field's limit alone on an error.
  const auto key = keyText(ui_->ctl1026, QStringLiteral("工作密钥不能为空!\r\n"),
                           QStringLiteral("输入的工作密钥长度错误，DES加密，密钥长度为16!\r\n"),
                           QStringLiteral("输入的工作密钥长度错误，3DES加密，密钥长度为32!\r\n"), false);
  if (!key) return;
  const int32_t h = handle();
  run([=] {
    const int16_t st = zq_kb_downloaduserkey(h, algorithm, mainKey, workKey, key->constData());
    return OperationResult{.message = statusMessage(st, QStringLiteral("更新工作密钥成功!\r\n"),
                                                    QStringLiteral("更新工作密钥失败，错误号：%1.\r\n"))};
  });
}

void PinPadDlg::activateKey() {
  // Both numbers are list positions counted from 0, and they are read here because the job must
  // not touch the lists.
  const int32_t mainKey = ui_->ctl1158->currentIndex(), workKey = ui_->ctl1159->currentIndex();
  const int32_t h = handle();
  run([=] {
    return OperationResult{.message =
                               statusMessage(zq_kb_activekey(h, uint8_t(mainKey), uint8_t(workKey)),
                                             QStringLiteral("激活主密钥工作密钥成功!\r\n"),
                                             QStringLiteral("激活主密钥工作密钥失败，错误号：%1.\r\n"))};
  });
}

void PinPadDlg::enterPin(std::function<int16_t(char *pin)> entry, QLineEdit *field) {
  // Counted before posting, so an entry still waiting in the worker's queue is included. The count
  // goes up and down on the GUI thread only and needs no lock.
  ++pinEntries_;
  run<OperationResult>(
      [=] {
        // Zeroed up front and passed on with its full size, which bounds how far readerText may
        // look.
        char pin[400] = {};
        const int16_t st = entry(pin);
        return OperationResult{
            .message = statusMessage(st, QStringLiteral("获取输入的密码成功!\r\n"),
                                     QStringLiteral("获取输入的密码错误，错误号：%1.\r\n")),
            .fields = {{field, st == 0 ? readerText(pin, sizeof pin) : QString()}}};
      },
      [this](OperationResult r) {
        // Lowered on success and failure alike, and before the result is shown, so the count is
        // already right when the widgets change.
        --pinEntries_;
        showResult(r);
      });
}

void PinPadDlg::getPin() {
  // List positions start at 0 and the prompt numbers passed to the pad at 1: the first entry sends
  // 1.
  const auto prompt = uint8_t(ui_->ctl1128->currentIndex() + 1);
  const int32_t h = handle();
  enterPin([=](char *pin) { return zq_kb_getpin(h, prompt, reinterpret_cast<uint8_t *>(pin)); },
           ui_->ctl1028);
}

void PinPadDlg::getEncryptedPin() {
  const auto prompt = uint8_t(ui_->ctl1128->currentIndex() + 1);
  if (ui_->ctl1066->text().trimmed().isEmpty())
    return inputError(QStringLiteral("卡号不能为空!\r\n"), ui_->ctl1066);
  const QString card = withoutWhiteSpace(ui_->ctl1066->text());
  // Twelve digits make 12 / 2 = 6; ten make 5 and are refused.
  if (card.size() / 2 != 6)
    return inputError(QStringLiteral("输入的卡号长度错误，卡号长度为12!\r\n"), ui_->ctl1066);
  // A named byte array that the lambda copies, so the text outlives this function until the pad
  // has answered.
  const QByteArray cardText = card.toLatin1();
  const int32_t h = handle();
  enterPin([=](char *block) { return zq_kb_getenpin(h, prompt, cardText.constData(), block); }, ui_->ctl1023);
}

// Key checks come before data checks, and each failure returns at once, so nothing is computed
// until both inputs have parsed.
void PinPadDlg::cipher(bool encrypt) {
  if (ui_->ctl1031->text().trimmed().isEmpty())
    return inputError(encrypt ? QStringLiteral("密钥不能为空!\r\n") : emptyDecryptKeyMessage(), ui_->ctl1031);
  const QString keyDigits = withoutWhiteSpace(ui_->ctl1031->text());
  const auto n = uint32_t(keyDigits.size() / 2);
  // The key length selects the algorithm here, not the list: 16 digits give 8 bytes and DES, 32
  // give 16 bytes and 3DES.
  if (n != 8 && n != 16)
    return inputError(QStringLiteral("输入的密钥长度错误，密钥长度为16或32!\r\n"), ui_->ctl1031);
  const auto key = hexBytes(keyDigits, n);
  if (!key) return inputError(QStringLiteral("输入的密钥含非法字符!\r\n"), ui_->ctl1031, Mark::Select);
  if (ui_->ctl1030->text().trimmed().isEmpty())
    return inputError(QStringLiteral("数据不能为空!\r\n"), ui_->ctl1030);
  const QString dataDigits = withoutWhiteSpace(ui_->ctl1030->text());
  const auto m = uint32_t(dataDigits.size() / 2);
  // The bound matches the 16-byte output buffer below and keeps the later cast of m to uint8_t
  // exact.
  if (m > 16)
    return inputError(QStringLiteral("最多只能输入16个字节的数据!\r\n"), ui_->ctl1030, Mark::Select);
  const auto data = hexBytes(dataDigits, m);
  if (!data) return inputError(QStringLiteral("输入的数据含非法字符!\r\n"), ui_->ctl1030, Mark::Select);

  // The library alone, no reader: done here, so it never waits behind a PIN entry.
  const auto *k = reinterpret_cast<const uint8_t *>(key->constData());
  const auto *d = reinterpret_cast<const uint8_t *>(data->constData());
  uint8_t out[16] = {};
  // The key length picks the row and the encrypt flag picks the direction. The call blocks the GUI
  // thread, but its input is 16 bytes at most.
  const int16_t st =
      n == 8 ? (encrypt ? des_encrypt(k, d, uint8_t(m), out) : des_decrypt(k, d, uint8_t(m), out))
             : (encrypt ? des3_encrypt(k, d, uint8_t(m), out) : des3_decrypt(k, d, uint8_t(m), out));
  // Nothing is logged either way.
  showResult({.fields = {{ui_->ctl1032, st == 0 ? hexText(out, m) : QString()}}});
}

}  // namespace vexa::demo
