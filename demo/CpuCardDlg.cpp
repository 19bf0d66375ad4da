#include "CpuCardDlg.h"

#include <chrono>
#include <vector>

#include "CommandText.h"
#include "CosCommands.h"
#include "FieldText.h"
#include "InfoBox.h"
#include "ui_CpuCardDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

CpuCardDlg::CpuCardDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CpuCardDlg>()), worker_(worker), handle_(handle) {
  ui_->setupUi(this);
  ui_->ctl1041->setPlainText(QStringLiteral("0084000008"));
  connect(ui_->ctl1143, &QComboBox::currentIndexChanged, this,
          [this](int item) { ui_->ctl1041->setPlainText(cosCommand(CosCard::Contact, item)); });
  connect(ui_->ctl1030, &QPushButton::clicked, this, &CpuCardDlg::reset);
  connect(ui_->ctl1033, &QPushButton::clicked, this, &CpuCardDlg::resetBaud);
  connect(ui_->ctl1032, &QPushButton::clicked, this, &CpuCardDlg::sendCommand);
  connect(ui_->ctl1031, &QPushButton::clicked, this, &CpuCardDlg::powerOff);
  connect(ui_->ctl1034, &QPushButton::clicked, this, [this] { ui_->ctl1069->clear(); });
  connect(&worker_, &vexa::gui::DeviceWorker::busyChanged, this, &CpuCardDlg::setBusy);
}

CpuCardDlg::~CpuCardDlg() = default;

long CpuCardDlg::baudRate(uint8_t code) {
  switch (code) {
    case 0x20:
      return 19200;
    case 0x30:
      return 38400;
    case 0x40:
      return 76800;
    case 0x50:
      return 115200;
    default:
      return 9600;
  }
}

void CpuCardDlg::setBusy(bool busy) {
  for (QPushButton *b : {ui_->ctl1030, ui_->ctl1033, ui_->ctl1032, ui_->ctl1031}) b->setEnabled(!busy);
}

void CpuCardDlg::run(std::function<Outcome()> job) {
  worker_.post<Outcome>(this, std::move(job), [this](Outcome o) {
    if (o.elapsedMs) ui_->ctl1177->setText(QString::number(*o.elapsedMs));
    if (o.reply) ui_->ctl1043->setPlainText(*o.reply);
    prependLog(ui_->ctl1069, o.message);
  });
}

void CpuCardDlg::inputError(const QString &message, bool select) {
  setLogText(ui_->ctl1069, message);
  ui_->ctl1041->setFocus();
  if (select) ui_->ctl1041->selectAll();
}

void CpuCardDlg::reset() {
  const auto seat = uint8_t(ui_->ctl1141->currentIndex());
  const QString name = ui_->ctl1141->currentText();
  const int32_t h = handle_;
  run([=] {
    uint8_t atr[100] = {};
    uint8_t length = 0;
    const auto start = Clock::now();
    const int16_t st = ICC_Reset(h, seat, atr, &length);
    if (st != 0)
      return Outcome{name + QStringLiteral("上电复位失败，错误号：%1.\r\n").arg(errorNumber(st)), {}, {}};
    return Outcome{name + QStringLiteral("上电复位成功!\r\n"), msSince(start), hexText(atr, length)};
  });
}

void CpuCardDlg::resetBaud() {
  const auto seat = uint8_t(ui_->ctl1141->currentIndex());
  const QString name = ui_->ctl1141->currentText();
  const auto code = uint8_t((ui_->ctl1142->currentIndex() + 1) * 16);
  const long rate = baudRate(code);
  const int32_t h = handle_;
  run([=] {
    uint8_t atr[100] = {};
    uint8_t length = 0;
    const auto start = Clock::now();
    const int16_t st = ICC_Reset_Baud(h, seat, code, atr, &length);
    if (st != 0)
      return Outcome{
          name + QStringLiteral("带波特率（%1）复位失败，错误号：%2.\r\n").arg(rate).arg(errorNumber(st)),
          {},
          QString()};
    return Outcome{name + QStringLiteral("带波特率（%1）复位成功!\r\n").arg(rate), msSince(start),
                   hexText(atr, length)};
  });
}

void CpuCardDlg::sendCommand() {
  const auto seat = uint8_t(ui_->ctl1141->currentIndex());
  const QString name = ui_->ctl1141->currentText();
  const CommandText command = commandText(ui_->ctl1041->toPlainText());
  if (const auto refusal = commandRefusal(command)) return inputError(refusal->message, refusal->select);
  const QByteArray bytes = command.bytes;
  const int32_t h = handle_;
  run([=] {
    std::vector<uint8_t> reply(kReplyBytes, 0);
    uint16_t length = 0;
    const auto start = Clock::now();
    const int16_t st = ICC_CommandExchange(h, seat, reinterpret_cast<const uint8_t *>(bytes.constData()),
                                           uint16_t(bytes.size()), reply.data(), &length);
    if (st != 0)
      return Outcome{
          name + QStringLiteral("发送命令失败，错误号：%1.\r\n").arg(errorNumber(st)), {}, QString()};
    return Outcome{name + QStringLiteral("发送命令成功!\r\n"), msSince(start),
                   hexText(reply.data(), std::min<size_t>(length, reply.size()))};
  });
}

void CpuCardDlg::powerOff() {
  const auto seat = uint8_t(ui_->ctl1141->currentIndex());
  const QString name = ui_->ctl1141->currentText();
  const int32_t h = handle_;
  run([=] {
    const auto start = Clock::now();
    const int16_t st = ICC_PowerOff(h, seat);
    if (st != 0)
      return Outcome{name + QStringLiteral("卡片下电失败，错误号：%1.\r\n").arg(errorNumber(st)), {}, {}};
    return Outcome{name + QStringLiteral("卡片下电成功.\r\n"), msSince(start), {}};
  });
}

}  // namespace vexa::demo
