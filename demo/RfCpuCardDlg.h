// Contactless CPU card dialog (template 132): activate the card, exchange
// commands with it, close it. Every successful call shows how long it took.
#pragma once
#include <cstdint>
#include <memory>

#include "CosCommandDlg.h"

namespace Ui {
class RfCpuCardDlg;
}

namespace vexa::demo {

class RfCpuCardDlg : public CosCommandDlg {
  Q_OBJECT
 public:
  RfCpuCardDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~RfCpuCardDlg() override;

 private:
  void activate();
  void sendCommand();
  void closeCard();

  std::unique_ptr<Ui::RfCpuCardDlg> ui_;
};

}  // namespace vexa::demo
