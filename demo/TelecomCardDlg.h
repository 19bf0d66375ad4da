// 2.4 GHz telecom card dialog (template 159): passes a raw command to the
// reader's 2.4 GHz card unit. Input errors show in message boxes.
#pragma once
#include <cstdint>
#include <memory>

#include "MessageBoxes.h"
#include "OperationDlg.h"

namespace Ui {
class TelecomCardDlg;
}

namespace vexa::demo {

class TelecomCardDlg : public OperationDlg {
  Q_OBJECT
 public:
  TelecomCardDlg(vexa::gui::MessageBoxes &boxes, vexa::gui::DeviceWorker &worker, int32_t handle,
                 QWidget *parent = nullptr);
  ~TelecomCardDlg() override;

 private:
  void sendCommand();

  std::unique_ptr<Ui::TelecomCardDlg> ui_;
};

}  // namespace vexa::demo
