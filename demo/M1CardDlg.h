// Mifare 1 card dialog (template 133): one button per card operation, each
// step by hand and in any order. Keeps only the copied handle; the card
// stays selected and authenticated in the reader between presses.
#pragma once
#include <QLineEdit>
#include <cstdint>
#include <memory>
#include <optional>

#include "OperationDlg.h"

namespace Ui {
class M1CardDlg;
}

namespace vexa::demo {

class M1CardDlg : public OperationDlg {
  Q_OBJECT
 public:
  M1CardDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~M1CardDlg() override;

 private:
  std::optional<uint8_t> blockInput();
  std::optional<uint32_t> valueInput(const QString &emptyMessage);

  void findCard();
  void authenticate();
  void readBlock();
  void writeBlock();
  void readValue();
  void valueOperation(int16_t (*call)(int32_t, uint8_t, uint32_t), const QString &emptyMessage,
                      const QString &success, const QString &failure);
  void blockOperation(int16_t (*call)(int32_t, uint8_t), const QString &success, const QString &failure);
  void halt();

  std::unique_ptr<Ui::M1CardDlg> ui_;
};

}  // namespace vexa::demo
