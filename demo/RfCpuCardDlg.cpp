/*
 * Activates a contactless CPU card, exchanges commands with it and closes it, with one library
 * call behind each button. A handler takes what it needs from the form first, then gives run a job
 * that works on copies and returns the message and field texts as its result. No handler remembers
 * whether the card was activated; the status of the call decides between the failure and the
 * success message.
 */
#include "RfCpuCardDlg.h"

#include <vector>

#include "CommandText.h"
#include "FieldText.h"
#include "InfoBox.h"
#include "ui_RfCpuCardDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

RfCpuCardDlg::RfCpuCardDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : CosCommandDlg(CosCard::Contactless, worker, handle, parent), ui_(std::make_unique<Ui::RfCpuCardDlg>()) {
  // The base class is constructed before ui_, so it can be given the controls only here, once
  // setupUi has created them.
  ui_->setupUi(this);
  setUpCommandPanel({.readyMade = ui_->ctl1175,
                     .command = ui_->ctl1071,
                     .call = {.elapsed = ui_->ctl1176, .reply = ui_->ctl1073}},
                    {.infoBox = ui_->ctl1047,
                     .operations = {ui_->ctl1062, ui_->ctl1065, ui_->ctl1064},
                     .clearInfo = ui_->ctl1034});
  connect(ui_->ctl1062, &QPushButton::clicked, this, &RfCpuCardDlg::activate);
  connect(ui_->ctl1065, &QPushButton::clicked, this, &RfCpuCardDlg::sendCommand);
  connect(ui_->ctl1064, &QPushButton::clicked, this, &RfCpuCardDlg::closeCard);
}

// Defaulted here because unique_ptr needs the complete form type, which the header only declares.
RfCpuCardDlg::~RfCpuCardDlg() = default;

void RfCpuCardDlg::activate() {
  const CallFields call = callFields();
  QLineEdit *uidField = ui_->ctl1072;
  const int32_t h = handle();
  run([=] {
    uint8_t uid[100] = {};
    uint8_t ats[100] = {};
    uint8_t length = 0;
    const auto start = Clock::now();
    const int16_t st = OpenCard(h, 0, uid, ats, &length);
    if (st != 0) return call.failed(QStringLiteral("激活卡片失败，错误号：%1.\r\n").arg(errorNumber(st)));
    // The length byte can say up to 255 but ats holds 100, so a length of 120 shows 100 bytes.
    OperationResult r = call.succeeded(QStringLiteral("激活卡片成功!\r\n"), start,
                                       hexText(ats, std::min<size_t>(length, sizeof ats)));
    // The one length returned is used for ats, so the uid is shown at a fixed four bytes.
    r.fields.push_back({uidField, hexText(uid, 4)});
    return r;
  });
}

void RfCpuCardDlg::sendCommand() {
  const auto command = commandInput();
  if (!command) return;
  const CallFields call = callFields();
  const int32_t h = handle();
  run([=] {
    // ExchangePro is not told the size of this buffer, so kReplyBytes has to cover the longest
    // reply; the min below bounds only what is shown.
    std::vector<uint8_t> reply(kReplyBytes, 0);
    uint16_t length = 0;
    const auto start = Clock::now();
    const int16_t st = ExchangePro(h, reinterpret_cast<const uint8_t *>(command->constData()),
                                   uint16_t(command->size()), reply.data(), &length);
    if (st != 0)
      return call.failed(QStringLiteral("发送命令失败，错误号：%1.\r\n").arg(errorNumber(st)), true);
    return call.succeeded(QStringLiteral("发送命令成功!\r\n"), start,
                          hexText(reply.data(), std::min<size_t>(length, reply.size())));
  });
}

void RfCpuCardDlg::closeCard() {
  const CallFields call = callFields();
  const int32_t h = handle();
  run([=] {
    const auto start = Clock::now();
    const int16_t st = CloseCard(h);
    if (st != 0) return call.failed(QStringLiteral("关闭卡片失败，错误号：%1.\r\n").arg(errorNumber(st)));
    return call.succeeded(QStringLiteral("关闭卡片成功.\r\n"), start);
  });
}

}  // namespace vexa::demo
