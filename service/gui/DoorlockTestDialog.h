// The door-lock test dialog (door-lock mode, with a door-lock device
// installed): open, close, beep, issue a card for a room and times, read and
// erase. Issuing follows the request's issue step with the two boxes as the
// card's start and end, without the configured delays. Device work runs on
// the device worker; the buttons wait meanwhile. Issue, read and erase log
// their outcome as the requests do; a failed read empties the card number.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class DoorlockTestDialog;
}

#include "doorlock/DoorlockMessageHandler.h"

namespace vexa {
class BaseDoorlock;
}  // namespace vexa

namespace vexa::gui {

class DeviceWorker;
class MessageBoxes;

class DoorlockTestDialog final : public QDialog {
  Q_OBJECT
 public:
  DoorlockTestDialog(DoorlockParts parts, BaseDoorlock &device, DeviceWorker &worker, MessageBoxes &boxes,
                     QWidget *parent = nullptr);
  ~DoorlockTestDialog() override;

 private:
  void setButtonsEnabled(bool enabled);
  void writeCard();
  void readCard();

  std::unique_ptr<Ui::DoorlockTestDialog> ui_;
  const DoorlockParts parts_;
  BaseDoorlock &device_;
  DeviceWorker &worker_;
  MessageBoxes &boxes_;
};

}  // namespace vexa::gui
