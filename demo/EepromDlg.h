// Reader EEPROM dialog (template 158): reads and writes the reader's own
// EEPROM, at most 200 bytes from the start of it.
#pragma once
#include <cstdint>
#include <memory>

#include "OperationDlg.h"

class QLineEdit;
class QWidget;

namespace Ui {
class EepromDlg;
}

namespace vexa::demo {

class EepromDlg : public OperationDlg {
  Q_OBJECT
 public:
  EepromDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~EepromDlg() override;

 private:
  void readEeprom();
  void writeEeprom();

  std::unique_ptr<Ui::EepromDlg> ui_;
};

}  // namespace vexa::demo
