// CPU and SAM card dialog (template 130): power-on reset, reset at a chosen
// baud rate, command exchange and power-off on the user seat or one of the
// four SAM seats. Every successful call shows how long it took.
#pragma once
#include <cstdint>
#include <memory>

#include "CosCommandDlg.h"

namespace Ui {
class CpuCardDlg;
}

namespace vexa::demo {

class CpuCardDlg : public CosCommandDlg {
  Q_OBJECT
 public:
  CpuCardDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~CpuCardDlg() override;

  // The rate a baud code stands for in the messages.
  static long baudRate(uint8_t code);

 private:
  // The chosen seat: its number for the library and its name for the messages.
  struct Seat {
    uint8_t number;
    QString name;
  };
  Seat seat() const;

  void reset();
  void resetBaud();
  void sendCommand();
  void powerOff();

  std::unique_ptr<Ui::CpuCardDlg> ui_;
};

}  // namespace vexa::demo
