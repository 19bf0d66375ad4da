/*
 * Sends reset, command and power-off calls to the contact card seat chosen in 1141. Each handler
 * copies the seat, the handle and the result fields, then gives run() a job that times one library
 * call and reports it through CallFields. The command list and the checks of the command field
 * come from CosCommandDlg.
 */
#include "CpuCardDlg.h"

#include <vector>

#include "CommandText.h"
#include "FieldText.h"
#include "InfoBox.h"
#include "ui_CpuCardDlg.h"
#include "vexdrv.h"

namespace vexa::demo {

CpuCardDlg::CpuCardDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent)
    : CosCommandDlg(CosCard::Contact, worker, handle, parent), ui_(std::make_unique<Ui::CpuCardDlg>()) {
  ui_->setupUi(this);
  setUpCommandPanel({.readyMade = ui_->ctl1143,
                     .command = ui_->ctl1041,
                     .call = {.elapsed = ui_->ctl1177, .reply = ui_->ctl1043}},
                    {.infoBox = ui_->ctl1069,
                     .operations = {ui_->ctl1030, ui_->ctl1033, ui_->ctl1032, ui_->ctl1031},
                     .clearInfo = ui_->ctl1034});
  connect(ui_->ctl1030, &QPushButton::clicked, this, &CpuCardDlg::reset);
  connect(ui_->ctl1033, &QPushButton::clicked, this, &CpuCardDlg::resetBaud);
  connect(ui_->ctl1032, &QPushButton::clicked, this, &CpuCardDlg::sendCommand);
  connect(ui_->ctl1031, &QPushButton::clicked, this, &CpuCardDlg::powerOff);
}

CpuCardDlg::~CpuCardDlg() = default;

// Used for the messages only; the library is given the code itself. Code 0x10 has no case and
// comes out as the default 9600.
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

// Number and name are read together, so the message names the seat the call went to even if the
// choice changes meanwhile.
CpuCardDlg::Seat CpuCardDlg::seat() const {
  return {uint8_t(ui_->ctl1141->currentIndex()), ui_->ctl1141->currentText()};
}

void CpuCardDlg::reset() {
  const Seat s = seat();
  const CallFields call = callFields();
  const int32_t h = handle();
  run([=] {
    uint8_t atr[100] = {};
    uint8_t length = 0;
    // Started inside the job, so time spent waiting for its turn is not counted.
    const auto start = Clock::now();
    const int16_t st = ICC_Reset(h, s.number, atr, &length);
    // The reply field keeps its text here, unlike after a failed reset at a rate.
    if (st != 0)
      return call.failed(s.name + QStringLiteral("上电复位失败，错误号：%1.\r\n").arg(errorNumber(st)));
    return call.succeeded(s.name + QStringLiteral("上电复位成功!\r\n"), start, hexText(atr, length));
  });
}

void CpuCardDlg::resetBaud() {
  const Seat s = seat();
  // The list index becomes the high half of the code: index 0 gives 0x10 (9600), index 1 gives
  // 0x20 (19200) and index 4 gives 0x50 (115200).
  const auto code = uint8_t((ui_->ctl1142->currentIndex() + 1) * 16);
  const long rate = baudRate(code);
  const CallFields call = callFields();
  const int32_t h = handle();
  run([=] {
    uint8_t atr[100] = {};
    uint8_t length = 0;
    const auto start = Clock::now();
    const int16_t st = ICC_Reset_Baud(h, s.number, code, atr, &length);
    if (st != 0)
      return call.failed(
          s.name + QStringLiteral("带波特率（%1）复位失败，错误号：%2.\r\n").arg(rate).arg(errorNumber(st)),
          true);
    return call.succeeded(s.name + QStringLiteral("带波特率（%1）复位成功!\r\n").arg(rate), start,
                          hexText(atr, length));
  });
}

void CpuCardDlg::sendCommand() {
  const Seat s = seat();
  const auto command = commandInput();
  // The refusal has already been shown by commandInput.
  if (!command) return;
  const CallFields call = callFields();
  const int32_t h = handle();
  run([=] {
    std::vector<uint8_t> reply(kReplyBytes, 0);
    uint16_t length = 0;
    const auto start = Clock::now();
    // The cast of the size loses nothing, as commandInput lets through at most 499 bytes.
    const int16_t st =
        ICC_CommandExchange(h, s.number, reinterpret_cast<const uint8_t *>(command->constData()),
                            uint16_t(command->size()), reply.data(), &length);
    if (st != 0)
      return call.failed(s.name + QStringLiteral("发送命令失败，错误号：%1.\r\n").arg(errorNumber(st)), true);
    // The length comes from the library, so it is capped at the buffer: a reported 1200 would
    // still show only 1000 bytes.
    return call.succeeded(s.name + QStringLiteral("发送命令成功!\r\n"), start,
                          hexText(reply.data(), std::min<size_t>(length, reply.size())));
  });
}

void CpuCardDlg::powerOff() {
  const Seat s = seat();
  const CallFields call = callFields();
  const int32_t h = handle();
  run([=] {
    const auto start = Clock::now();
    const int16_t st = ICC_PowerOff(h, s.number);
    if (st != 0)
      return call.failed(s.name + QStringLiteral("卡片下电失败，错误号：%1.\r\n").arg(errorNumber(st)));
    // No reply text is passed, so the last reply stays on display after power-off.
    return call.succeeded(s.name + QStringLiteral("卡片下电成功.\r\n"), start);
  });
}

}  // namespace vexa::demo
