#include "RfCpuCardDlg.h"

#include <chrono>
#include <vector>

#include "CommandText.h"
#include "CosCommands.h"
#include "FieldText.h"
#include "InfoBox.h"
#include "ui_RfCpuCardDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

RfCpuCardDlg::RfCpuCardDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::RfCpuCardDlg>()), worker_(worker), handle_(handle) {
  ui_->setupUi(this);
  ui_->ctl1071->setPlainText(QStringLiteral("0084000008"));
  connect(ui_->ctl1175, &QComboBox::currentIndexChanged, this,
          [this](int item) { ui_->ctl1071->setPlainText(cosCommand(CosCard::Contactless, item)); });
  connect(ui_->ctl1062, &QPushButton::clicked, this, &RfCpuCardDlg::activate);
  connect(ui_->ctl1065, &QPushButton::clicked, this, &RfCpuCardDlg::sendCommand);
  connect(ui_->ctl1064, &QPushButton::clicked, this, &RfCpuCardDlg::closeCard);
  connect(ui_->ctl1034, &QPushButton::clicked, this, [this] { ui_->ctl1047->clear(); });
  connect(&worker_, &vexa::gui::DeviceWorker::busyChanged, this, &RfCpuCardDlg::setBusy);
}

RfCpuCardDlg::~RfCpuCardDlg() = default;

void RfCpuCardDlg::setBusy(bool busy) {
  for (QPushButton *b : {ui_->ctl1062, ui_->ctl1065, ui_->ctl1064}) b->setEnabled(!busy);
}

void RfCpuCardDlg::run(std::function<Outcome()> job) {
  worker_.post<Outcome>(this, std::move(job), [this](Outcome o) {
    if (o.elapsedMs) ui_->ctl1176->setText(QString::number(*o.elapsedMs));
    if (o.uid) ui_->ctl1072->setText(*o.uid);
    if (o.reply) ui_->ctl1073->setPlainText(*o.reply);
    prependLog(ui_->ctl1047, o.message);
  });
}

void RfCpuCardDlg::inputError(const QString &message, bool select) {
  setLogText(ui_->ctl1047, message);
  ui_->ctl1071->setFocus();
  if (select) ui_->ctl1071->selectAll();
}

void RfCpuCardDlg::activate() {
  const int32_t h = handle_;
  run([=] {
    uint8_t uid[100] = {};
    uint8_t ats[100] = {};
    uint8_t length = 0;
    const auto start = Clock::now();
    const int16_t st = OpenCard(h, 0, uid, ats, &length);
    if (st != 0)
      return Outcome{QStringLiteral("激活卡片失败，错误号：%1.\r\n").arg(errorNumber(st)), {}, {}, {}};
    return Outcome{QStringLiteral("激活卡片成功!\r\n"), msSince(start),
                   hexText(ats, std::min<size_t>(length, sizeof ats)), hexText(uid, 4)};
  });
}

void RfCpuCardDlg::sendCommand() {
  const CommandText command = commandText(ui_->ctl1071->toPlainText());
  if (const auto refusal = commandRefusal(command)) return inputError(refusal->message, refusal->select);
  const QByteArray bytes = command.bytes;
  const int32_t h = handle_;
  run([=] {
    std::vector<uint8_t> reply(kReplyBytes, 0);
    uint16_t length = 0;
    const auto start = Clock::now();
    const int16_t st = ExchangePro(h, reinterpret_cast<const uint8_t *>(bytes.constData()),
                                   uint16_t(bytes.size()), reply.data(), &length);
    if (st != 0)
      return Outcome{QStringLiteral("发送命令失败，错误号：%1.\r\n").arg(errorNumber(st)), {}, QString(), {}};
    return Outcome{QStringLiteral("发送命令成功!\r\n"),
                   msSince(start),
                   hexText(reply.data(), std::min<size_t>(length, reply.size())),
                   {}};
  });
}

void RfCpuCardDlg::closeCard() {
  const int32_t h = handle_;
  run([=] {
    const auto start = Clock::now();
    const int16_t st = CloseCard(h);
    if (st != 0)
      return Outcome{QStringLiteral("关闭卡片失败，错误号：%1.\r\n").arg(errorNumber(st)), {}, {}, {}};
    return Outcome{QStringLiteral("关闭卡片成功.\r\n"), msSince(start), {}, {}};
  });
}

}  // namespace vexa::demo
