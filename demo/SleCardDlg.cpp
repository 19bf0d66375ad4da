/*
 * Runs the type check and the security code of a memory card through the function pointers in
 * Card, and checks the write field for the derived dialogs. A derived dialog builds its form and
 * then calls setUpControls, which wires the shared controls. The type check sets cardFound_, and
 * setBusy combines it with the busy state to enable the card buttons. Input is checked before a
 * job starts, and the jobs use copies of the call pointers and bytes.
 */
#include "SleCardDlg.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "FieldText.h"
#include "InfoBox.h"

namespace vexa::demo {

// The derived form does not exist yet, so controls_ stays empty and enableCardButtons has no
// button to touch.
SleCardDlg::SleCardDlg(Card card, vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : OperationDlg(worker, handle, parent), card_(std::move(card)) {}

void SleCardDlg::setUpControls(Controls controls) {
  controls_ = std::move(controls);
  const Controls &c = controls_;
  // Two hex digits make a byte: 6 characters for a 3-byte code, 4 for a 2-byte one.
  c.code->setMaxLength(2 * card_.codeBytes);
  c.newCode->setMaxLength(2 * card_.codeBytes);
  connect(c.length, &QLineEdit::textChanged, this, &SleCardDlg::dataLengthChanged);
  connect(c.write, &QPlainTextEdit::textChanged, this, &SleCardDlg::limitWriteField);
  // Takes the first limit from the text already in the length field, as no change signal has come
  // for it.
  dataLengthChanged();
  enableCardButtons(false);

  // Only the type check is passed as an operation; the card buttons are left to setBusy below,
  // because they also depend on cardFound_.
  wire({.infoBox = c.log, .operations = {c.typeCheck}, .clearInfo = c.clearLog});
  connect(c.typeCheck, &QPushButton::clicked, this, &SleCardDlg::checkType);
  connect(c.verify, &QPushButton::clicked, this, &SleCardDlg::verifyCode);
  connect(c.change, &QPushButton::clicked, this, &SleCardDlg::changeCode);
}

void SleCardDlg::setBusy(bool busy) {
  OperationDlg::setBusy(busy);
  // The end of a job alone does not enable these buttons: without a card found they stay off.
  enableCardButtons(!busy && cardFound_);
}

void SleCardDlg::enableCardButtons(bool enable) {
  for (QPushButton *b : controls_.cardButtons) b->setEnabled(enable);
}

void SleCardDlg::dataLengthChanged() {
  // Set before the text, because setPlainText fires limitWriteField, which must see the new limit.
  // A length of 16 allows 32 characters; 0 lifts the limit. Changing the length discards what was
  // typed.
  writeLimit_ = 2 * int(uint16_t(leadingNumber(controls_.length->text())));
  controls_.write->setPlainText(QStringLiteral("00"));
}

// QPlainTextEdit has no maximum length, so the excess is cut after each change. The cut fires
// textChanged again, but that call finds the text within the limit and returns.
void SleCardDlg::limitWriteField() {
  QPlainTextEdit *field = controls_.write;
  const QString text = field->toPlainText();
  if (writeLimit_ == 0 || text.size() <= writeLimit_) return;
  QTextCursor cursor = field->textCursor();
  // setPlainText moves the cursor to the start, so its place is saved first. With a limit of 4, a
  // fifth character typed at the end leaves the cursor at 4.
  const int position = std::min<int>(cursor.position(), writeLimit_);
  field->setPlainText(text.left(writeLimit_));
  cursor = field->textCursor();
  cursor.setPosition(position);
  field->setTextCursor(cursor);
}

void SleCardDlg::checkType() {
  struct TypeCheck {
    QString message;
    bool found = false;
  };
  const int32_t h = handle();
  // Copied so that the job does not reach into the dialog for the card's calls and texts.
  const Card card = card_;
  run<TypeCheck>(
      [=] {
        uint8_t answer = 0;
        const int16_t st = card.isCard(h, &answer);
        // found stays false on an error, so a failed check also locks buttons that an earlier one
        // had unlocked.
        if (st != 0) return TypeCheck{QStringLiteral("命令执行失败，错误号:%1.\r\n").arg(errorNumber(st))};
        if (answer == 0)
          return TypeCheck{QStringLiteral("命令执行成功,该卡片是%1卡!\r\n").arg(card.model), true};
        if (card.reportsNoCard && answer == 255) return TypeCheck{QStringLiteral("命令执行成功,请插卡!\r\n")};
        return TypeCheck{QStringLiteral("命令执行成功,该卡片不是%1卡!\r\n").arg(card.model)};
      },
      [this](TypeCheck t) {
        cardFound_ = t.found;
        // Done here as well as in setBusy, so the buttons follow the new answer whichever of the
        // two runs last.
        enableCardButtons(cardFound_);
        showResult({.message = t.message});
      });
}

// Reports the first problem itself, so callers just return on an empty result. For a 3-byte code,
// "A1B2C3" becomes the bytes A1 B2 C3.
std::optional<QByteArray> SleCardDlg::codeInput(QLineEdit *field, const QString &emptyMessage,
                                                const QString &lengthMessage, const QString &illegalMessage) {
  const QString text = field->text().trimmed();
  if (text.isEmpty()) {
    inputError(emptyMessage, field);
    return std::nullopt;
  }
  if (text.size() != 2 * card_.codeBytes) {
    inputError(lengthMessage.arg(card_.codeBytes), field, Mark::Select);
    return std::nullopt;
  }
  auto code = hexBytes(withoutWhiteSpace(text), uint32_t(card_.codeBytes));
  if (!code) inputError(illegalMessage, field, Mark::Select);
  return code;
}

void SleCardDlg::verifyCode() {
  const auto code = codeInput(controls_.code, QStringLiteral("校验的密码不能为空!\r\n"),
                              QStringLiteral("密码长度有误，密码应为%1字节!\r\n"),
                              QStringLiteral("校验的密码含非法字符!\r\n"));
  // A wrong code uses up one of the card's limited attempts, so malformed input is stopped before
  // the call.
  if (!code) return;
  const int32_t h = handle();
  const auto check = card_.checkCode;
  run([=] {
    const int16_t st = check(h, reinterpret_cast<const uint8_t *>(code->constData()));
    return OperationResult{.message = statusMessage(st, QStringLiteral("密码校验成功!\r\n"),
                                                    QStringLiteral("密码校验失败，错误号：%1.\r\n"))};
  });
}

// Nothing here records whether verifyCode succeeded; the status of the call picks the message.
void SleCardDlg::changeCode() {
  const auto code = codeInput(controls_.newCode, QStringLiteral("新的密码不能为空!\r\n"),
                              QStringLiteral("新密码长度有误，密码应为%1字节!\r\n"),
                              QStringLiteral("新的密码含非法字符!\r\n"));
  if (!code) return;
  const int32_t h = handle();
  const auto change = card_.changeCode;
  run([=] {
    const int16_t st = change(h, reinterpret_cast<const uint8_t *>(code->constData()));
    return OperationResult{.message = statusMessage(st, QStringLiteral("密码更改成功!\r\n"),
                                                    QStringLiteral("密码更改失败，错误号：%1.\r\n"))};
  });
}

std::optional<QByteArray> SleCardDlg::writeData(uint16_t length, bool protection, bool spacesOut,
                                                const QString &lengthMessage) {
  QPlainTextEdit *field = controls_.write;
  QString text = field->toPlainText().trimmed();
  if (spacesOut) text.remove(QLatin1Char(' '));
  if (text.isEmpty()) {
    inputError(QStringLiteral("写入的数据不能为空!\r\n"), field);
    return std::nullopt;
  }
  if (text.size() % 2 != 0) {
    inputError(QStringLiteral("写入的字符含非法字符!\r\n"), field);
    return std::nullopt;
  }
  const QString digits = withoutWhiteSpace(text);
  // With length 4, "A1 FF B2" has 8 characters but 6 digits: a data write counts 3 bytes and
  // refuses it.
  const auto half = int((protection ? text.size() : digits.size()) / 2);
  if (half != length) {
    // The wanted length fills %1 and the count %2; the length field is marked, not the data.
    inputError(lengthMessage.arg(length).arg(half), controls_.length, Mark::Select);
    return std::nullopt;
  }
  auto data = hexBytes(digits, length);
  if (!data) inputError(QStringLiteral("写入的数据含非法字符!\r\n"), field, Mark::Select);
  return data;
}

}  // namespace vexa::demo
