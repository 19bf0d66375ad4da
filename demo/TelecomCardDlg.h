// 2.4 GHz telecom card dialog (template 159): passes a raw command to the
// reader's 2.4 GHz card unit. Input errors show in message boxes.
#pragma once
#include <QDialog>
#include <cstdint>
#include <memory>

#include "DeviceWorker.h"
#include "MessageBoxes.h"

namespace Ui {
class TelecomCardDlg;
}

namespace vexa::demo {

class TelecomCardDlg : public QDialog {
  Q_OBJECT
 public:
  TelecomCardDlg(vexa::gui::MessageBoxes &boxes, vexa::gui::DeviceWorker &worker, int32_t handle,
                 QWidget *parent = nullptr);
  ~TelecomCardDlg() override;

 private:
  void inputError(const QString &message, bool select);
  void sendCommand();

  std::unique_ptr<Ui::TelecomCardDlg> ui_;
  vexa::gui::MessageBoxes &boxes_;
  vexa::gui::DeviceWorker &worker_;
  const int32_t handle_;
};

}  // namespace vexa::demo
