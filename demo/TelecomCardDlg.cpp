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
    : QDialog(parent),
      ui_(std::make_unique<Ui::TelecomCardDlg>()),
      boxes_(boxes),
      worker_(worker),
      handle_(handle) {
  ui_->setupUi(this);
  connect(ui_->ctl1170, &QPushButton::clicked, this, &TelecomCardDlg::sendCommand);
  connect(ui_->ctl1034, &QPushButton::clicked, this, [this] { ui_->ctl1173->clear(); });
  connect(&worker_, &vexa::gui::DeviceWorker::busyChanged, this,
          [this](bool busy) { ui_->ctl1170->setEnabled(!busy); });
}

TelecomCardDlg::~TelecomCardDlg() = default;

void TelecomCardDlg::inputError(const QString &message, bool select) {
  boxes_.warning(this, windowTitle(), message);
  ui_->ctl1171->setFocus();
  if (select) ui_->ctl1171->selectAll();
}

void TelecomCardDlg::sendCommand() {
  const CommandText command = commandText(ui_->ctl1171->toPlainText());
  switch (command.kind) {
    case CommandText::Kind::Empty:
      return inputError(QStringLiteral("发送的数据不能为空!"), false);
    case CommandText::Kind::Illegal:
      return inputError(QStringLiteral("发送的数据含非法字符!"), true);
    case CommandText::Kind::TooLong:
      return inputError(commandTooLongMessage().chopped(2), true);
    case CommandText::Kind::Ok:
      break;
  }
  struct Outcome {
    QString message;
    QString reply;
  };
  const QByteArray bytes = command.bytes;
  const int32_t h = handle_;
  worker_.post<Outcome>(
      this,
      [=] {
        std::vector<uint8_t> reply(kReplyBytes, 0);
        uint16_t length = 0;
        const int16_t st = ds_command_trn(h, reinterpret_cast<const uint8_t *>(bytes.constData()),
                                          uint16_t(bytes.size()), reply.data(), &length);
        if (st != 0) return Outcome{QStringLiteral("发送命令失败，错误号：%1.\r\n").arg(errorNumber(st)), {}};
        return Outcome{QStringLiteral("发送命令成功!\r\n"),
                       hexText(QByteArray(reinterpret_cast<const char *>(reply.data()),
                                          qsizetype(std::min<size_t>(length, reply.size()))))};
      },
      [this](Outcome o) {
        ui_->ctl1172->setPlainText(o.reply);
        prependLog(ui_->ctl1173, o.message);
      });
}

}  // namespace vexa::demo
