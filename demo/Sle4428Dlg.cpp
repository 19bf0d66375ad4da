#include "Sle4428Dlg.h"

#include "FieldText.h"
#include "InfoBox.h"
#include "ui_Sle4428Dlg.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {
constexpr int kCodeBytes = 2;
constexpr uint16_t kMemory = 1024;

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

Sle4428Dlg::Sle4428Dlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::Sle4428Dlg>()), worker_(worker), handle_(handle) {
  ui_->setupUi(this);
  ui_->ctl1024->setMaxLength(2 * kCodeBytes);
  ui_->ctl1028->setMaxLength(2 * kCodeBytes);
  connect(ui_->ctl1023, &QLineEdit::textChanged, this, &Sle4428Dlg::dataLengthChanged);
  connect(ui_->ctl1025, &QPlainTextEdit::textChanged, this, &Sle4428Dlg::limitWriteField);
  dataLengthChanged();
  enableCardButtons(false);

  connect(ui_->ctl1159, &QPushButton::clicked, this, &Sle4428Dlg::checkType);
  connect(ui_->ctl1108, &QPushButton::clicked, this, &Sle4428Dlg::verifyCode);
  connect(ui_->ctl1140, &QPushButton::clicked, this, &Sle4428Dlg::changeCode);
  connect(ui_->ctl1089, &QPushButton::clicked, this, &Sle4428Dlg::readData);
  connect(ui_->ctl1091, &QPushButton::clicked, this, &Sle4428Dlg::writeDataToCard);
  connect(ui_->ctl1105, &QPushButton::clicked, this, &Sle4428Dlg::readProtection);
  connect(ui_->ctl1106, &QPushButton::clicked, this, &Sle4428Dlg::writeProtection);
  connect(ui_->ctl1109, &QPushButton::clicked, this, [this] { ui_->ctl1113->clear(); });
  connect(&worker_, &vexa::gui::DeviceWorker::busyChanged, this, [this](bool busy) {
    ui_->ctl1159->setEnabled(!busy);
    enableCardButtons(!busy && cardFound_);
  });
}

Sle4428Dlg::~Sle4428Dlg() = default;

void Sle4428Dlg::enableCardButtons(bool enable) {
  for (QPushButton *b : {ui_->ctl1108, ui_->ctl1140, ui_->ctl1089, ui_->ctl1091, ui_->ctl1105, ui_->ctl1106})
    b->setEnabled(enable);
}

void Sle4428Dlg::dataLengthChanged() {
  writeLimit_ = 2 * int(uint16_t(leadingNumber(ui_->ctl1023->text())));
  ui_->ctl1025->setPlainText(QStringLiteral("00"));
}

void Sle4428Dlg::limitWriteField() {
  const QString text = ui_->ctl1025->toPlainText();
  if (writeLimit_ == 0 || text.size() <= writeLimit_) return;
  QTextCursor cursor = ui_->ctl1025->textCursor();
  const int position = std::min<int>(cursor.position(), writeLimit_);
  ui_->ctl1025->setPlainText(text.left(writeLimit_));
  cursor = ui_->ctl1025->textCursor();
  cursor.setPosition(position);
  ui_->ctl1025->setTextCursor(cursor);
}

void Sle4428Dlg::run(std::function<Outcome()> job) {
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

void Sle4428Dlg::inputError(const QString &message, QWidget *field, bool select, bool onTop) {
  if (onTop)
    prependLog(ui_->ctl1113, message);
  else
    setLogText(ui_->ctl1113, message);
  field->setFocus();
  if (select) selectAll(field);
}

void Sle4428Dlg::checkType() {
  const int32_t h = handle_;
  run([=] {
    uint8_t answer = 0;
    const int16_t st = sle4428_is28(h, &answer);
    if (st != 0)
      return Outcome{QStringLiteral("命令执行失败，错误号:%1.\r\n").arg(errorNumber(st)), {}, {}, false};
    if (answer == 0) return Outcome{QStringLiteral("命令执行成功,该卡片是4428卡!\r\n"), {}, {}, true};
    return Outcome{QStringLiteral("命令执行成功,该卡片不是4428卡!\r\n"), {}, {}, false};
  });
}

std::optional<QByteArray> Sle4428Dlg::codeInput(QLineEdit *field, const QString &emptyMessage,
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

void Sle4428Dlg::verifyCode() {
  const auto code = codeInput(ui_->ctl1024, QStringLiteral("校验的密码不能为空!\r\n"),
                              QStringLiteral("密码长度有误，密码应为%1字节!\r\n"),
                              QStringLiteral("校验的密码含非法字符!\r\n"));
  if (!code) return;
  const int32_t h = handle_;
  run([=] {
    const int16_t st = sle4428_pwd_check(h, reinterpret_cast<const uint8_t *>(code->constData()));
    return Outcome{st == 0 ? QStringLiteral("密码校验成功!\r\n")
                           : QStringLiteral("密码校验失败，错误号：%1.\r\n").arg(errorNumber(st))};
  });
}

void Sle4428Dlg::changeCode() {
  const auto code = codeInput(ui_->ctl1028, QStringLiteral("新的密码不能为空!\r\n"),
                              QStringLiteral("新密码长度有误，密码应为%1字节!\r\n"),
                              QStringLiteral("新的密码含非法字符!\r\n"));
  if (!code) return;
  const int32_t h = handle_;
  run([=] {
    const int16_t st = sle4428_pwd_modify(h, reinterpret_cast<const uint8_t *>(code->constData()));
    return Outcome{st == 0 ? QStringLiteral("密码更改成功!\r\n")
                           : QStringLiteral("密码更改失败，错误号：%1.\r\n").arg(errorNumber(st))};
  });
}

std::optional<Sle4428Dlg::Range> Sle4428Dlg::rangeInput(const QString &addressMessage,
                                                        const QString &lengthMessage, bool onTop) {
  const auto address = decimalField(ui_->ctl1022->text());
  if (!address || uint16_t(*address) >= kMemory) {
    inputError(addressMessage, ui_->ctl1022, true, onTop);
    return std::nullopt;
  }
  const auto length = decimalField(ui_->ctl1023->text());
  if (!length || uint16_t(*length) < 1 || uint16_t(*length) > kMemory) {
    inputError(lengthMessage, ui_->ctl1023, true, onTop);
    return std::nullopt;
  }
  return Range{uint16_t(*address), uint16_t(*length)};
}

void Sle4428Dlg::readData() {
  const auto range = rangeInput(QStringLiteral("数据地址输入有误!请输入0-1023\r\n"),
                                QStringLiteral("数据长度输入有误!请输入0-1023\r\n"), true);
  if (!range) return;
  const int32_t h = handle_;
  QPlainTextEdit *dataField = ui_->ctl1026;
  run([=] {
    uint8_t data[kMemory] = {};
    const int16_t st = sle4428_read(h, range->address, range->length, data);
    if (st != 0)
      return Outcome{QStringLiteral("读数据失败，错误号：%1.\r\n").arg(errorNumber(st)), dataField,
                     QString()};
    return Outcome{QStringLiteral("读数据成功!\r\n"), dataField, byteText(data, range->length)};
  });
}

std::optional<QByteArray> Sle4428Dlg::writeData(uint16_t length, bool protection) {
  const QString text = ui_->ctl1025->toPlainText().trimmed();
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
    const QString message = protection ? QStringLiteral("数据长度有误：%1不等于的数据长度:%2!")
                                       : QStringLiteral("数据长度有误：%1不等于写入的数据长度:%2!");
    inputError(message.arg(length).arg(half), ui_->ctl1023, true);
    return std::nullopt;
  }
  auto data = hexBytes(digits, length);
  if (!data) inputError(QStringLiteral("写入的数据含非法字符!\r\n"), ui_->ctl1025, true);
  return data;
}

void Sle4428Dlg::writeDataToCard() {
  const auto range = rangeInput(QStringLiteral("数据地址输入有误！请输入0-1023!\r\n"),
                                QStringLiteral("数据长度输入有误!\r\n"));
  if (!range) return;
  const auto data = writeData(range->length, false);
  if (!data) return;
  const int32_t h = handle_;
  run([=] {
    const int16_t st =
        sle4428_write(h, range->address, range->length, reinterpret_cast<const uint8_t *>(data->constData()));
    return Outcome{st == 0 ? QStringLiteral("写数据成功!\r\n")
                           : QStringLiteral("写数据失败，错误号:%1.\r\n").arg(errorNumber(st))};
  });
}

void Sle4428Dlg::readProtection() {
  const auto range =
      rangeInput(QStringLiteral("数据地址输入有误!\r\n"), QStringLiteral("读数据长度输入有误(1-1024)!\r\n"));
  if (!range) return;
  const int32_t h = handle_;
  QPlainTextEdit *dataField = ui_->ctl1026;
  run([=] {
    uint8_t data[2 * kMemory] = {};  // two bytes an address
    const int16_t st = sle4428_probit_readdata(h, range->address, range->length, data);
    if (st != 0)
      return Outcome{QStringLiteral("读数据失败，错误号：%1.\r\n").arg(errorNumber(st)), dataField,
                     QString()};
    return Outcome{QStringLiteral("读数据成功!\r\n"), dataField, byteText(data, 2 * size_t(range->length))};
  });
}

void Sle4428Dlg::writeProtection() {
  const auto range =
      rangeInput(QStringLiteral("数据地址输入有误!\r\n"), QStringLiteral("数据长度输入有误!\r\n"));
  if (!range) return;
  const auto data = writeData(range->length, true);
  if (!data) return;
  const int32_t h = handle_;
  run([=] {
    const int16_t st = sle4428_probit_writedata(h, range->address, range->length,
                                                reinterpret_cast<const uint8_t *>(data->constData()));
    return Outcome{st == 0 ? QStringLiteral("写数据成功!\r\n")
                           : QStringLiteral("写数据失败，错误号:%1.\r\n").arg(errorNumber(st))};
  });
}

}  // namespace vexa::demo
