#include "PinPadDlg.h"

#include <QRegularExpressionValidator>

#include "FieldText.h"
#include "InfoBox.h"
#include "ui_PinPadDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

PinPadDlg::PinPadDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::PinPadDlg>()), worker_(worker), handle_(handle) {
  ui_->setupUi(this);
  ui_->ctl1144->setAccessibleName(QStringLiteral("提示信息"));
  auto *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
  ui_->ctl1029->setValidator(digits);
  ui_->ctl1095->setValidator(digits);

  connect(ui_->ctl1150, &QComboBox::currentIndexChanged, this, &PinPadDlg::algorithmChanged);
  connect(ui_->ctl1151, &QPushButton::clicked, this, &PinPadDlg::setTimeout);
  connect(ui_->ctl1152, &QPushButton::clicked, this, &PinPadDlg::setPinLength);
  connect(ui_->ctl1154, &QPushButton::clicked, this, &PinPadDlg::downloadMainKey);
  connect(ui_->ctl1153, &QPushButton::clicked, this, &PinPadDlg::updateWorkKey);
  connect(ui_->ctl1062, &QPushButton::clicked, this, &PinPadDlg::activateKey);
  connect(ui_->ctl1142, &QPushButton::clicked, this, &PinPadDlg::getPin);
  connect(ui_->ctl1156, &QPushButton::clicked, this, &PinPadDlg::getEncryptedPin);
  connect(ui_->ctl1143, &QPushButton::clicked, this, [this] { cipher(true); });
  connect(ui_->ctl1157, &QPushButton::clicked, this, [this] { cipher(false); });
  connect(ui_->ctl1145, &QPushButton::clicked, this, [this] { ui_->ctl1144->clear(); });
  connect(&worker_, &vexa::gui::DeviceWorker::busyChanged, this, &PinPadDlg::setBusy);
}

PinPadDlg::~PinPadDlg() = default;

void PinPadDlg::setBusy(bool busy) {
  for (QPushButton *b : {ui_->ctl1151, ui_->ctl1152, ui_->ctl1154, ui_->ctl1153, ui_->ctl1062, ui_->ctl1142,
                         ui_->ctl1156, ui_->ctl1143, ui_->ctl1157})
    b->setEnabled(!busy);
}

void PinPadDlg::run(std::function<Outcome()> job) {
  worker_.post<Outcome>(this, std::move(job), [this](Outcome o) {
    if (o.field) o.field->setText(o.text);
    if (!o.message.isEmpty()) prependLog(ui_->ctl1144, o.message);
  });
}

void PinPadDlg::inputError(const QString &message, QLineEdit *field, bool select) {
  setLogText(ui_->ctl1144, message);
  field->setFocus();
  if (select) field->selectAll();
}

void PinPadDlg::algorithmChanged(int algorithm) {
  const bool tripleDes = algorithm == 1;
  for (QLineEdit *f : {ui_->ctl1025, ui_->ctl1026}) f->setMaxLength(tripleDes ? 32 : 16);
  ui_->ctl1025->setText(tripleDes ? QStringLiteral("7E7E7E7E7E7E7E7E7E7E7E7E7E7E7E7E")
                                  : QStringLiteral("7E7E7E7E7E7E7E7E"));
  ui_->ctl1026->setText(tripleDes ? QStringLiteral("9D9D9D9D9D9D9D9D9D9D9D9D9D9D9D9D")
                                  : QStringLiteral("9D9D9D9D9D9D9D9D"));
}

void PinPadDlg::setTimeout() {
  const int32_t seconds = leadingNumber(ui_->ctl1029->text());
  if (seconds < 6 || seconds > 255)
    return inputError(QStringLiteral("超时时间错误(6-255)!\r\n"), ui_->ctl1029, true);
  const int32_t h = handle_;
  run([=] {
    const int16_t st = zq_kb_settimeout(h, uint8_t(seconds));
    return Outcome{st == 0 ? QStringLiteral("设置密码键盘超时时间成功!\r\n")
                           : QStringLiteral("设置密码键盘超时时间失败，错误号：%1.\r\n").arg(errorNumber(st)),
                   nullptr,
                   {}};
  });
}

void PinPadDlg::setPinLength() {
  const int32_t length = leadingNumber(ui_->ctl1095->text());
  if (length < 1 || length > 14)
    return inputError(QStringLiteral("密码长度错误(1-14)!\r\n"), ui_->ctl1095, true);
  const int32_t h = handle_;
  run([=] {
    const int16_t st = zq_kb_setpasslen(h, uint8_t(length));
    return Outcome{st == 0 ? QStringLiteral("设置密码长度成功!\r\n")
                           : QStringLiteral("设置密码长度失败，错误号：%1.\r\n").arg(errorNumber(st)),
                   nullptr,
                   {}};
  });
}

std::optional<QByteArray> PinPadDlg::keyText(QLineEdit *field, const QString &emptyMessage,
                                             const QString &desLength, const QString &tripleDesLength,
                                             bool adjustLimit) {
  const bool tripleDes = ui_->ctl1150->currentIndex() == 1;
  if (field->text().trimmed().isEmpty()) {
    inputError(emptyMessage, field);
    return std::nullopt;
  }
  const QString text = withoutWhiteSpace(field->text());
  const qsizetype bytes = text.size() / 2;
  if (bytes != (tripleDes ? 16 : 8)) {
    if (adjustLimit) field->setMaxLength(tripleDes ? 32 : 16);
    inputError(tripleDes ? tripleDesLength : desLength, field);
    return std::nullopt;
  }
  return text.toLatin1();
}

void PinPadDlg::downloadMainKey() {
  const int32_t algorithm = ui_->ctl1150->currentIndex();
  const auto mainKey = uint8_t(ui_->ctl1158->currentIndex());
  const auto key = keyText(ui_->ctl1025, QStringLiteral("主密钥不能为空!\r\n"),
                           QStringLiteral("输入的主密钥长度错误，DES加密，密钥长度为16!\r\n"),
                           QStringLiteral("输入的主密钥长度错误，3DES加密，密钥长度为32!\r\n"), true);
  if (!key) return;
  const int32_t h = handle_;
  run([=] {
    const int16_t st = zq_kb_downloadmainkey(h, algorithm, mainKey, key->constData());
    return Outcome{st == 0 ? QStringLiteral("下载主密钥成功!\r\n")
                           : QStringLiteral("下载主密钥失败，错误号：%1.\r\n").arg(errorNumber(st)),
                   nullptr,
                   {}};
  });
}

void PinPadDlg::updateWorkKey() {
  const int32_t algorithm = ui_->ctl1150->currentIndex();
  const auto mainKey = uint8_t(ui_->ctl1158->currentIndex());
  const auto workKey = uint8_t(ui_->ctl1159->currentIndex());
  const auto key = keyText(ui_->ctl1026, QStringLiteral("工作密钥不能为空!\r\n"),
                           QStringLiteral("输入的工作密钥长度错误，DES加密，密钥长度为16!\r\n"),
                           QStringLiteral("输入的工作密钥长度错误，3DES加密，密钥长度为32!\r\n"), false);
  if (!key) return;
  const int32_t h = handle_;
  run([=] {
    const int16_t st = zq_kb_downloaduserkey(h, algorithm, mainKey, workKey, key->constData());
    return Outcome{st == 0 ? QStringLiteral("更新工作密钥成功!\r\n")
                           : QStringLiteral("更新工作密钥失败，错误号：%1.\r\n").arg(errorNumber(st)),
                   nullptr,
                   {}};
  });
}

void PinPadDlg::activateKey() {
  const int32_t mainKey = ui_->ctl1158->currentIndex(), workKey = ui_->ctl1159->currentIndex();
  const int32_t h = handle_;
  run([=] {
    const int16_t st = zq_kb_activekey(h, uint8_t(mainKey), uint8_t(workKey));
    return Outcome{st == 0 ? QStringLiteral("激活主密钥工作密钥成功!\r\n")
                           : QStringLiteral("激活主密钥工作密钥失败，错误号：%1.\r\n").arg(errorNumber(st)),
                   nullptr,
                   {}};
  });
}

void PinPadDlg::getPin() {
  const int32_t prompt = ui_->ctl1128->currentIndex() + 1;
  const int32_t h = handle_;
  QLineEdit *pinField = ui_->ctl1028;
  run([=] {
    char pin[400] = {};
    const int16_t st = zq_kb_getpin(h, uint8_t(prompt), reinterpret_cast<uint8_t *>(pin));
    if (st != 0)
      return Outcome{
          QStringLiteral("获取输入的密码错误，错误号：%1.\r\n").arg(errorNumber(st)), pinField, {}};
    return Outcome{QStringLiteral("获取输入的密码成功!\r\n"), pinField, readerText(pin, sizeof pin)};
  });
}

void PinPadDlg::getEncryptedPin() {
  const int32_t prompt = ui_->ctl1128->currentIndex() + 1;
  if (ui_->ctl1066->text().trimmed().isEmpty())
    return inputError(QStringLiteral("卡号不能为空!\r\n"), ui_->ctl1066);
  const QString card = withoutWhiteSpace(ui_->ctl1066->text());
  if (card.size() / 2 != 6)
    return inputError(QStringLiteral("输入的卡号长度错误，卡号长度为12!\r\n"), ui_->ctl1066);
  const QByteArray cardText = card.toLatin1();
  const int32_t h = handle_;
  QLineEdit *blockField = ui_->ctl1023;
  run([=] {
    char block[400] = {};
    const int16_t st = zq_kb_getenpin(h, uint8_t(prompt), cardText.constData(), block);
    if (st != 0)
      return Outcome{
          QStringLiteral("获取输入的密码错误，错误号：%1.\r\n").arg(errorNumber(st)), blockField, {}};
    return Outcome{QStringLiteral("获取输入的密码成功!\r\n"), blockField, readerText(block, sizeof block)};
  });
}

void PinPadDlg::cipher(bool encrypt) {
  if (ui_->ctl1031->text().trimmed().isEmpty())
    return inputError(encrypt ? QStringLiteral("密钥不能为空!\r\n") : emptyDecryptKeyMessage(), ui_->ctl1031);
  const QString keyDigits = withoutWhiteSpace(ui_->ctl1031->text());
  const auto n = uint32_t(keyDigits.size() / 2);
  if (n != 8 && n != 16)
    return inputError(QStringLiteral("输入的密钥长度错误，密钥长度为16或32!\r\n"), ui_->ctl1031);
  const auto key = hexBytes(keyDigits, n);
  if (!key) return inputError(QStringLiteral("输入的密钥含非法字符!\r\n"), ui_->ctl1031, true);
  if (ui_->ctl1030->text().trimmed().isEmpty())
    return inputError(QStringLiteral("数据不能为空!\r\n"), ui_->ctl1030);
  const QString dataDigits = withoutWhiteSpace(ui_->ctl1030->text());
  const auto m = uint32_t(dataDigits.size() / 2);
  if (m > 16) return inputError(QStringLiteral("最多只能输入16个字节的数据!\r\n"), ui_->ctl1030, true);
  const auto data = hexBytes(dataDigits, m);
  if (!data) return inputError(QStringLiteral("输入的数据含非法字符!\r\n"), ui_->ctl1030, true);

  QLineEdit *resultField = ui_->ctl1032;
  run([=] {
    const auto *k = reinterpret_cast<const uint8_t *>(key->constData());
    const auto *d = reinterpret_cast<const uint8_t *>(data->constData());
    uint8_t out[16] = {};
    const int16_t st =
        n == 8 ? (encrypt ? des_encrypt(k, d, uint8_t(m), out) : des_decrypt(k, d, uint8_t(m), out))
               : (encrypt ? des3_encrypt(k, d, uint8_t(m), out) : des3_decrypt(k, d, uint8_t(m), out));
    // Nothing is logged either way.
    return Outcome{
        {}, resultField, st == 0 ? hexText(QByteArray(reinterpret_cast<const char *>(out), m)) : QString()};
  });
}

}  // namespace vexa::demo
