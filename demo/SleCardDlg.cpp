#include "SleCardDlg.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "FieldText.h"
#include "InfoBox.h"

namespace vexa::demo {

namespace {
void selectAll(QWidget *field) {
  if (auto *line = qobject_cast<QLineEdit *>(field)) line->selectAll();
  if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) plain->selectAll();
}
}  // namespace

SleCardDlg::SleCardDlg(Card card, vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : QDialog(parent), handle_(handle), card_(std::move(card)), worker_(worker) {}

void SleCardDlg::setUpControls(Controls controls) {
  controls_ = std::move(controls);
  const Controls &c = controls_;
  c.code->setMaxLength(2 * card_.codeBytes);
  c.newCode->setMaxLength(2 * card_.codeBytes);
  connect(c.length, &QLineEdit::textChanged, this, &SleCardDlg::dataLengthChanged);
  connect(c.write, &QPlainTextEdit::textChanged, this, &SleCardDlg::limitWriteField);
  dataLengthChanged();
  enableCardButtons(false);

  connect(c.typeCheck, &QPushButton::clicked, this, &SleCardDlg::checkType);
  connect(c.verify, &QPushButton::clicked, this, &SleCardDlg::verifyCode);
  connect(c.change, &QPushButton::clicked, this, &SleCardDlg::changeCode);
  connect(c.clearLog, &QPushButton::clicked, this, [this] { controls_.log->clear(); });
  connect(&worker_, &vexa::gui::DeviceWorker::busyChanged, this, [this](bool busy) {
    controls_.typeCheck->setEnabled(!busy);
    enableCardButtons(!busy && cardFound_);
  });
}

void SleCardDlg::enableCardButtons(bool enable) {
  for (QPushButton *b : controls_.cardButtons) b->setEnabled(enable);
}

void SleCardDlg::dataLengthChanged() {
  writeLimit_ = 2 * int(uint16_t(leadingNumber(controls_.length->text())));
  controls_.write->setPlainText(QStringLiteral("00"));
}

void SleCardDlg::limitWriteField() {
  QPlainTextEdit *field = controls_.write;
  const QString text = field->toPlainText();
  if (writeLimit_ == 0 || text.size() <= writeLimit_) return;
  QTextCursor cursor = field->textCursor();
  const int position = std::min<int>(cursor.position(), writeLimit_);
  field->setPlainText(text.left(writeLimit_));
  cursor = field->textCursor();
  cursor.setPosition(position);
  field->setTextCursor(cursor);
}

void SleCardDlg::run(std::function<Outcome()> job) {
  worker_.post<Outcome>(this, std::move(job), [this](Outcome o) {
    if (auto *line = qobject_cast<QLineEdit *>(o.field)) line->setText(o.text);
    if (auto *plain = qobject_cast<QPlainTextEdit *>(o.field)) plain->setPlainText(o.text);
    if (o.cardFound) {
      cardFound_ = *o.cardFound;
      enableCardButtons(cardFound_);
    }
    prependLog(controls_.log, o.message);
  });
}

void SleCardDlg::inputError(const QString &message, QWidget *field, bool select, bool onTop) {
  if (onTop)
    prependLog(controls_.log, message);
  else
    setLogText(controls_.log, message);
  field->setFocus();
  if (select) selectAll(field);
}

void SleCardDlg::checkType() {
  const int32_t h = handle_;
  const Card card = card_;
  run([=] {
    uint8_t answer = 0;
    const int16_t st = card.isCard(h, &answer);
    if (st != 0)
      return Outcome{QStringLiteral("命令执行失败，错误号:%1.\r\n").arg(errorNumber(st)), {}, {}, false};
    if (answer == 0)
      return Outcome{QStringLiteral("命令执行成功,该卡片是%1卡!\r\n").arg(card.model), {}, {}, true};
    if (card.reportsNoCard && answer == 255)
      return Outcome{QStringLiteral("命令执行成功,请插卡!\r\n"), {}, {}, false};
    return Outcome{QStringLiteral("命令执行成功,该卡片不是%1卡!\r\n").arg(card.model), {}, {}, false};
  });
}

std::optional<QByteArray> SleCardDlg::codeInput(QLineEdit *field, const QString &emptyMessage,
                                                const QString &lengthMessage, const QString &illegalMessage) {
  const QString text = field->text().trimmed();
  if (text.isEmpty()) {
    inputError(emptyMessage, field, false);
    return std::nullopt;
  }
  if (text.size() != 2 * card_.codeBytes) {
    inputError(lengthMessage.arg(card_.codeBytes), field, true);
    return std::nullopt;
  }
  auto code = hexBytes(withoutWhiteSpace(text), uint32_t(card_.codeBytes));
  if (!code) inputError(illegalMessage, field, true);
  return code;
}

void SleCardDlg::verifyCode() {
  const auto code = codeInput(controls_.code, QStringLiteral("校验的密码不能为空!\r\n"),
                              QStringLiteral("密码长度有误，密码应为%1字节!\r\n"),
                              QStringLiteral("校验的密码含非法字符!\r\n"));
  if (!code) return;
  const int32_t h = handle_;
  const auto check = card_.checkCode;
  run([=] {
    const int16_t st = check(h, reinterpret_cast<const uint8_t *>(code->constData()));
    return Outcome{st == 0 ? QStringLiteral("密码校验成功!\r\n")
                           : QStringLiteral("密码校验失败，错误号：%1.\r\n").arg(errorNumber(st))};
  });
}

void SleCardDlg::changeCode() {
  const auto code = codeInput(controls_.newCode, QStringLiteral("新的密码不能为空!\r\n"),
                              QStringLiteral("新密码长度有误，密码应为%1字节!\r\n"),
                              QStringLiteral("新的密码含非法字符!\r\n"));
  if (!code) return;
  const int32_t h = handle_;
  const auto change = card_.changeCode;
  run([=] {
    const int16_t st = change(h, reinterpret_cast<const uint8_t *>(code->constData()));
    return Outcome{st == 0 ? QStringLiteral("密码更改成功!\r\n")
                           : QStringLiteral("密码更改失败，错误号：%1.\r\n").arg(errorNumber(st))};
  });
}

std::optional<QByteArray> SleCardDlg::writeData(uint16_t length, bool protection, bool spacesOut,
                                                const QString &lengthMessage) {
  QPlainTextEdit *field = controls_.write;
  QString text = field->toPlainText().trimmed();
  if (spacesOut) text.remove(QLatin1Char(' '));
  if (text.isEmpty()) {
    inputError(QStringLiteral("写入的数据不能为空!\r\n"), field, false);
    return std::nullopt;
  }
  if (text.size() % 2 != 0) {
    inputError(QStringLiteral("写入的字符含非法字符!\r\n"), field, false);
    return std::nullopt;
  }
  const QString digits = withoutWhiteSpace(text);
  const auto half = int((protection ? text.size() : digits.size()) / 2);
  if (half != length) {
    inputError(lengthMessage.arg(length).arg(half), controls_.length, true);
    return std::nullopt;
  }
  auto data = hexBytes(digits, length);
  if (!data) inputError(QStringLiteral("写入的数据含非法字符!\r\n"), field, true);
  return data;
}

}  // namespace vexa::demo
