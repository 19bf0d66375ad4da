#include "Sle4442Dlg.h"

#include "FieldText.h"
#include "InfoBox.h"
#include "ui_Sle4442Dlg.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {
constexpr int kCodeBytes = 3;
constexpr size_t kMemory = 256;
constexpr size_t kReplyArea = 100;  // the library's reply maximum for counters and protection

QString byteText(const uint8_t *bytes, size_t count) {
  QString out;
  for (size_t i = 0; i < count; ++i) out += QStringLiteral("%1 ").arg(bytes[i], 2, 16, QLatin1Char('0'));
  return out;
}
void selectAll(QWidget *field) {
  if (auto *line = qobject_cast<QLineEdit *>(field)) line->selectAll();
  if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) plain->selectAll();
}
}  // namespace

Sle4442Dlg::Sle4442Dlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Sle4442Dlg>()), worker_(worker), handle_(handle) {
  ui_->setupUi(this);
  ui_->ctl1024->setMaxLength(2 * kCodeBytes);
  ui_->ctl1028->setMaxLength(2 * kCodeBytes);
  connect(ui_->ctl1023, &QLineEdit::textChanged, this, &Sle4442Dlg::dataLengthChanged);
  connect(ui_->ctl1025, &QPlainTextEdit::textChanged, this, &Sle4442Dlg::limitWriteField);
  dataLengthChanged();
  enableCardButtons(false);

  connect(ui_->ctl1159, &QPushButton::clicked, this, &Sle4442Dlg::checkType);
  connect(ui_->ctl1108, &QPushButton::clicked, this, &Sle4442Dlg::verifyCode);
  connect(ui_->ctl1140, &QPushButton::clicked, this, &Sle4442Dlg::changeCode);
  connect(ui_->ctl1107, &QPushButton::clicked, this, &Sle4442Dlg::readErrorCount);
  connect(ui_->ctl1089, &QPushButton::clicked, this, &Sle4442Dlg::readData);
  connect(ui_->ctl1091, &QPushButton::clicked, this, &Sle4442Dlg::writeDataToCard);
  connect(ui_->ctl1105, &QPushButton::clicked, this, &Sle4442Dlg::readProtection);
  connect(ui_->ctl1106, &QPushButton::clicked, this, &Sle4442Dlg::writeProtection);
  connect(ui_->ctl1109, &QPushButton::clicked, this, [this] { ui_->ctl1113->clear(); });
  connect(&worker_, &vexa::gui::DeviceWorker::busyChanged, this, [this](bool busy) {
    ui_->ctl1159->setEnabled(!busy);
    enableCardButtons(!busy && cardFound_);
  });
}

Sle4442Dlg::~Sle4442Dlg() = default;

void Sle4442Dlg::enableCardButtons(bool enable) {
  for (QPushButton *b :
       {ui_->ctl1108, ui_->ctl1140, ui_->ctl1107, ui_->ctl1089, ui_->ctl1091, ui_->ctl1105, ui_->ctl1106})
    b->setEnabled(enable);
}

void Sle4442Dlg::dataLengthChanged() {
  writeLimit_ = 2 * int(uint16_t(leadingNumber(ui_->ctl1023->text())));
  ui_->ctl1025->setPlainText(QStringLiteral("00"));
}

void Sle4442Dlg::limitWriteField() {
  const QString text = ui_->ctl1025->toPlainText();
  if (writeLimit_ == 0 || text.size() <= writeLimit_) return;
  QTextCursor cursor = ui_->ctl1025->textCursor();
  const int position = std::min<int>(cursor.position(), writeLimit_);
  ui_->ctl1025->setPlainText(text.left(writeLimit_));
  cursor = ui_->ctl1025->textCursor();
  cursor.setPosition(position);
  ui_->ctl1025->setTextCursor(cursor);
}

void Sle4442Dlg::run(std::function<Outcome()> job) {
  worker_.post<Outcome>(this, std::move(job), [this](Outcome o) {
    if (auto *line = qobject_cast<QLineEdit *>(o.field)) line->setText(o.text);
    if (auto *plain = qobject_cast<QPlainTextEdit *>(o.field)) plain->setPlainText(o.text);
    if (o.cardFound) {
      cardFound_ = *o.cardFound;
      enableCardButtons(cardFound_);
    }
    prependLog(ui_->ctl1113, o.message);
  });
}

void Sle4442Dlg::inputError(const QString &message, QWidget *field, bool select) {
  setLogText(ui_->ctl1113, message);
  field->setFocus();
  if (select) selectAll(field);
}

void Sle4442Dlg::checkType() {
  const int32_t h = handle_;
  run([=] {
    uint8_t answer = 0;
    const int16_t st = sle4442_is42(h, &answer);
    if (st != 0)
      return Outcome{QStringLiteral("命令执行失败，错误号:%1.\r\n").arg(errorNumber(st)), {}, {}, false};
    if (answer == 0) return Outcome{QStringLiteral("命令执行成功,该卡片是4442卡!\r\n"), {}, {}, true};
    if (answer == 255) return Outcome{QStringLiteral("命令执行成功,请插卡!\r\n"), {}, {}, false};
    return Outcome{QStringLiteral("命令执行成功,该卡片不是4442卡!\r\n"), {}, {}, false};
  });
}

std::optional<QByteArray> Sle4442Dlg::codeInput(QLineEdit *field, const QString &emptyMessage,
                                                const QString &lengthMessage, const QString &illegalMessage) {
  const QString text = field->text().trimmed();
  if (text.isEmpty()) {
    inputError(emptyMessage, field, false);
    return std::nullopt;
  }
  if (text.size() != 2 * kCodeBytes) {
    inputError(lengthMessage.arg(kCodeBytes), field, true);
    return std::nullopt;
  }
  auto code = hexBytes(withoutWhiteSpace(text), kCodeBytes);
  if (!code) inputError(illegalMessage, field, true);
  return code;
}

void Sle4442Dlg::verifyCode() {
  const auto code = codeInput(ui_->ctl1024, QStringLiteral("校验的密码不能为空!\r\n"),
                              QStringLiteral("密码长度有误，密码应为%1字节!\r\n"),
                              QStringLiteral("校验的密码含非法字符!\r\n"));
  if (!code) return;
  const int32_t h = handle_;
  run([=] {
    const int16_t st = sle4442_pwd_check(h, reinterpret_cast<const uint8_t *>(code->constData()));
    return Outcome{st == 0 ? QStringLiteral("密码校验成功!\r\n")
                           : QStringLiteral("密码校验失败，错误号：%1.\r\n").arg(errorNumber(st))};
  });
}

void Sle4442Dlg::changeCode() {
  const auto code = codeInput(ui_->ctl1028, QStringLiteral("新的密码不能为空!\r\n"),
                              QStringLiteral("新密码长度有误，密码应为%1字节!\r\n"),
                              QStringLiteral("新的密码含非法字符!\r\n"));
  if (!code) return;
  const int32_t h = handle_;
  run([=] {
    const int16_t st = sle4442_pwd_modify(h, reinterpret_cast<const uint8_t *>(code->constData()));
    return Outcome{st == 0 ? QStringLiteral("密码更改成功!\r\n")
                           : QStringLiteral("密码更改失败，错误号：%1.\r\n").arg(errorNumber(st))};
  });
}

void Sle4442Dlg::readErrorCount() {
  const int32_t h = handle_;
  QLineEdit *countField = ui_->ctl1027;
  run([=] {
    uint8_t count[kReplyArea] = {};
    const int16_t st = sle4442_errcount_read(h, count);
    if (st != 0)
      return Outcome{QStringLiteral("读取密码错误次数失败，错误号：%1.\r\n").arg(errorNumber(st)), countField,
                     QString()};
    return Outcome{QStringLiteral("读取密码错误次数成功!\r\n"), countField, QString::number(count[0])};
  });
}

std::optional<uint16_t> Sle4442Dlg::lengthInput(const QString &message) {
  const auto length = decimalField(ui_->ctl1023->text());
  if (!length || *length < 1 || *length > int32_t(kMemory)) {
    inputError(message, ui_->ctl1023, true);
    return std::nullopt;
  }
  return uint16_t(*length);
}

void Sle4442Dlg::readData() {
  const auto address = decimalField(ui_->ctl1022->text());
  if (!address) return inputError(QStringLiteral("数据地址输入有误!\r\n"), ui_->ctl1022, true);
  const auto length = lengthInput(QStringLiteral("读数据长度输入有误(1-256)!\r\n"));
  if (!length) return;
  const auto start = uint8_t(*address);  // reads take the low byte of any address
  const int32_t h = handle_;
  QPlainTextEdit *dataField = ui_->ctl1026;
  run([=] {
    uint8_t data[kMemory] = {};
    const int16_t st = sle4442_read(h, start, *length, data);
    if (st != 0)
      return Outcome{QStringLiteral("读数据失败，错误号：%1.\r\n").arg(errorNumber(st)), dataField,
                     QString()};
    return Outcome{QStringLiteral("读数据成功!\r\n"), dataField, byteText(data, *length)};
  });
}

std::optional<QByteArray> Sle4442Dlg::writeData(uint16_t length, bool protection) {
  QString text = ui_->ctl1025->toPlainText().trimmed();
  if (protection) text.remove(QLatin1Char(' '));
  if (text.isEmpty()) {
    inputError(QStringLiteral("写入的数据不能为空!\r\n"), ui_->ctl1025, false);
    return std::nullopt;
  }
  if (text.size() % 2 != 0) {
    inputError(QStringLiteral("写入的字符含非法字符!\r\n"), ui_->ctl1025, false);
    return std::nullopt;
  }
  const QString digits = withoutWhiteSpace(text);
  const auto half = int((protection ? text.size() : digits.size()) / 2);
  if (half != length) {
    inputError(QStringLiteral("数据长度有误(数据长度：%1不等于写入的数据长度:%2)！").arg(length).arg(half),
               ui_->ctl1023, true);
    return std::nullopt;
  }
  auto data = hexBytes(digits, length);
  if (!data) inputError(QStringLiteral("写入的数据含非法字符!\r\n"), ui_->ctl1025, true);
  return data;
}

void Sle4442Dlg::writeDataToCard() {
  const auto address = decimalField(ui_->ctl1022->text());
  if (!address) return inputError(QStringLiteral("数据地址输入有误!\r\n"), ui_->ctl1022, true);
  const auto length = lengthInput(QStringLiteral("数据长度输入有误!\r\n"));
  if (!length) return;
  const auto data = writeData(*length, false);
  if (!data) return;
  const auto start = uint8_t(*address);
  const int32_t h = handle_;
  run([=] {
    const int16_t st = sle4442_write(h, start, *length, reinterpret_cast<const uint8_t *>(data->constData()));
    return Outcome{st == 0 ? QStringLiteral("写数据成功!\r\n")
                           : QStringLiteral("写数据失败，错误号:%1.\r\n").arg(errorNumber(st))};
  });
}

void Sle4442Dlg::readProtection() {
  const int32_t h = handle_;
  QLineEdit *field = ui_->ctl1111;
  run([=] {
    uint8_t length = 0;
    uint8_t data[kReplyArea] = {};
    const int16_t st = sle4442_probit_read(h, &length, data);
    if (st != 0)
      return Outcome{QStringLiteral("读保护位失败，错误号：%1.\r\n").arg(errorNumber(st)), field, QString()};
    return Outcome{QStringLiteral("读保护位成功!\r\n"), field,
                   byteText(data, std::min<size_t>(length, kReplyArea))};
  });
}

void Sle4442Dlg::writeProtection() {
  // The address is checked as typed: narrowed first, 256 would protect byte 0 for ever.
  const auto address = decimalField(ui_->ctl1022->text());
  if (!address || *address < 0 || *address > 31)
    return inputError(QStringLiteral("数据地址输入有误!\r\n"), ui_->ctl1022, true);
  const auto length = lengthInput(QStringLiteral("数据长度输入有误!\r\n"));
  if (!length) return;
  const auto data = writeData(*length, true);
  if (!data) return;
  const auto start = uint8_t(*address);
  const int32_t h = handle_;
  run([=] {
    const int16_t st =
        sle4442_probit_write(h, start, *length, reinterpret_cast<const uint8_t *>(data->constData()));
    return Outcome{st == 0 ? QStringLiteral("写保护位成功!\r\n")
                           : QStringLiteral("写保护位失败，错误号:%1.\r\n").arg(errorNumber(st))};
  });
}

}  // namespace vexa::demo
