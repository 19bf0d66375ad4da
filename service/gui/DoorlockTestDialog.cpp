#include "DoorlockTestDialog.h"

#include <QGuiApplication>
#include <algorithm>
#include <optional>
#include <string>

#include "DeviceWorker.h"
#include "MessageBoxes.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "ui_DoorlockTestDialog.h"

namespace vexa::gui {

namespace {

QString formatted(DateTime t) {
  return QString::fromStdString(formatDateTime(t).value_or(std::string()));
}

}  // namespace

DoorlockTestDialog::DoorlockTestDialog(DoorlockParts parts, BaseDoorlock &device, DeviceWorker &worker,
                                       MessageBoxes &boxes, QWidget *parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::DoorlockTestDialog>()),
      parts_(parts),
      device_(device),
      worker_(worker),
      boxes_(boxes) {
  ui_->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  // Now less an hour, and now plus two days, to the second.
  LocalTime now = parts_.clock.now();
  now.second = std::min(now.second, 59);
  now.millisecond = 0;
  const DateTime t = encodeDateTime(now).value_or(0);
  ui_->CheckInDateTimeTxt->setText(formatted(t - 1.0 / 24));
  ui_->CheckOutDateTimeTxt->setText(formatted(t + 2));

  BaseDoorlock *dev = &device_;
  connect(ui_->OpenPortBtn, &QPushButton::clicked, this, [this, dev] {
    worker_.post(
        this, [dev] { dev->openPort(); }, [] {});
  });
  connect(ui_->ClosePortBtn, &QPushButton::clicked, this, [this, dev] {
    worker_.post(
        this, [dev] { dev->closePort(); }, [] {});
  });
  connect(ui_->beepBtn, &QPushButton::clicked, this, [this, dev] {
    worker_.post(
        this, [dev] { dev->beep(); }, [] {});
  });
  // The outcomes go to the log in the request handler's words: the dialog
  // shows only what the boxes hold, and a device need not log its own.
  LogFile *log = &parts_.log;
  connect(ui_->EraseCardBtn, &QPushButton::clicked, this, [this, dev, log] {
    worker_.post(
        this, [dev, log] { log->writeLog(dev->eraseCard() ? "注销卡成功" : "注销卡失败"); }, [] {});
  });
  connect(ui_->WriteCardBtn, &QPushButton::clicked, this, &DoorlockTestDialog::writeCard);
  connect(ui_->ReadCardBtn, &QPushButton::clicked, this, &DoorlockTestDialog::readCard);

  connect(&worker_, &DeviceWorker::busyChanged, this, [this](bool busy) { setButtonsEnabled(!busy); });
  setButtonsEnabled(!worker_.busy());
}

DoorlockTestDialog::~DoorlockTestDialog() = default;

void DoorlockTestDialog::setButtonsEnabled(bool enabled) {
  for (QPushButton *b : {ui_->OpenPortBtn, ui_->ClosePortBtn, ui_->beepBtn, ui_->WriteCardBtn,
                         ui_->ReadCardBtn, ui_->EraseCardBtn})
    b->setEnabled(enabled);
}

void DoorlockTestDialog::writeCard() {
  std::optional<DateTime> times[2];
  QLineEdit *boxes[2] = {ui_->CheckInDateTimeTxt, ui_->CheckOutDateTimeTxt};
  for (int i = 0; i < 2; ++i) {
    times[i] = parseDateTime(boxes[i]->text().toStdString());
    if (!times[i]) {
      boxes_.critical(this, QGuiApplication::applicationDisplayName(),
                      QStringLiteral("“%1”不是有效的日期时间").arg(boxes[i]->text()));
      boxes[i]->setFocus();
      return;
    }
  }
  RoomCardIssue issue;
  issue.buildingCode = ui_->RoomBuildingCodeTxt->text().toStdString();
  issue.floorCode = ui_->RoomFloorCodeTxt->text().toStdString();
  issue.roomCode = ui_->RoomNoTxt->text().toStdString();
  issue.guestName = "Test";
  issue.start = *times[0];
  issue.end = *times[1];
  issue.isCopy = ui_->IsCopyCheckBox->isChecked();
  worker_.post(
      this,
      [parts = parts_, issue] {
        int64_t cardNo = 0;
        const bool issued = issueRoomCard(parts, issue, cardNo);
        parts.log.writeLog("房间(" + issue.roomCode + (issued ? ")发卡成功" : ")发卡失败"));
      },
      [] {});
}

void DoorlockTestDialog::readCard() {
  BaseDoorlock *dev = &device_;
  LogFile *log = &parts_.log;
  worker_.post<std::optional<int64_t>>(
      this,
      [dev, log]() -> std::optional<int64_t> {
        int64_t cardNo = 0;
        if (!dev->readCard(cardNo)) {
          log->writeLog("读卡失败");
          return std::nullopt;
        }
        log->writeLog("读卡成功，卡号为：" + std::to_string(cardNo));
        return cardNo;
      },
      // A failed read empties the box: a 0 there would read as card number 0.
      [this](std::optional<int64_t> cardNo) {
        ui_->CardNoTxt->setText(cardNo ? QString::number(*cardNo) : QString());
      });
}

}  // namespace vexa::gui
