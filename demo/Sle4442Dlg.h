// SLE4442 card dialog (template 151): type check, security code, error
// counter, data and protection memory. The card buttons work only after a
// type check has found an SLE4442 card.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "SleCardDlg.h"

namespace Ui {
class Sle4442Dlg;
}

namespace vexa::demo {

class Sle4442Dlg : public SleCardDlg {
  Q_OBJECT
 public:
  Sle4442Dlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~Sle4442Dlg() override;

 private:
  std::optional<uint16_t> lengthInput(const QString &message);
  std::optional<QByteArray> writeData(uint16_t length, bool protection);

  void readErrorCount();
  void readData();
  void writeDataToCard();
  void readProtection();
  void writeProtection();

  std::unique_ptr<Ui::Sle4442Dlg> ui_;
};

}  // namespace vexa::demo
