/*
 * Takes the command typed into one text field, checks and converts it with commandText, and passes
 * the bytes to ds_command_trn. A click on the button starts sendCommand, which either stops with
 * an input error or hands the driver call to run as a job. The job's OperationResult carries the
 * status message and the text for the reply field.
 */
#include "TelecomCardDlg.h"

#include <vector>

#include "CommandText.h"
#include "FieldText.h"
#include "InfoBox.h"
#include "ui_TelecomCardDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

TelecomCardDlg::TelecomCardDlg(vexa::gui::MessageBoxes &boxes, vexa::gui::DeviceWorker &worker,
                               int32_t handle, QWidget *parent)
    : OperationDlg(worker, handle, parent), ui_(std::make_unique<Ui::TelecomCardDlg>()) {
  ui_->setupUi(this);
  wire({.infoBox = ui_->ctl1173,
        .operations = {ui_->ctl1170},
        .clearInfo = ui_->ctl1034,
        .inputErrorBoxes = &boxes});
  connect(ui_->ctl1170, &QPushButton::clicked, this, &TelecomCardDlg::sendCommand);
}

TelecomCardDlg::~TelecomCardDlg() = default;

void TelecomCardDlg::sendCommand() {
  QPlainTextEdit *commandField = ui_->ctl1171;
  const CommandText command = commandText(commandField->toPlainText());
  switch (command.kind) {
    case CommandText::Kind::Empty:
      return inputError(QStringLiteral("发送的数据不能为空!"), commandField);
    case CommandText::Kind::Illegal:
      return inputError(QStringLiteral("发送的数据含非法字符!"), commandField, Mark::Select);
    case CommandText::Kind::TooLong:
      // chopped(2) gives the message without its last two characters, so the message must have at
      // least two.
      return inputError(commandTooLongMessage().chopped(2), commandField, Mark::Select);
    case CommandText::Kind::Ok:
      break;
  }
  // The lambda below copies the bytes, the handle and the field pointer, so the job reads no
  // widget; the pointer only travels into the result.
  const QByteArray bytes = command.bytes;
  QPlainTextEdit *replyField = ui_->ctl1172;
  const int32_t h = handle();
  run([=] {
    std::vector<uint8_t> reply(kReplyBytes, 0);
    uint16_t length = 0;
    const int16_t st = ds_command_trn(h, reinterpret_cast<const uint8_t *>(bytes.constData()),
                                      uint16_t(bytes.size()), reply.data(), &length);
    // A length above the buffer is cut to reply.size(); a status other than 0 gives an empty reply
    // text.
    const QString replyText =
        st == 0 ? hexText(reply.data(), std::min<size_t>(length, reply.size())) : QString();
    return OperationResult{.message = statusMessage(st, QStringLiteral("发送命令成功!\r\n"),
                                                    QStringLiteral("发送命令失败，错误号：%1.\r\n")),
                           .fields = {{replyField, replyText}}};
  });
}

}  // namespace vexa::demo
