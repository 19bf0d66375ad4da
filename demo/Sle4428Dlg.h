// SLE4428 card dialog (template 157): type check, security code, data and
// protection bits of the 1024-byte memory. The card buttons work only after
// a type check has found an SLE4428 card.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "SleCardDlg.h"

namespace Ui {
class Sle4428Dlg;
}

namespace vexa::demo {

class Sle4428Dlg : public SleCardDlg {
  Q_OBJECT
 public:
  Sle4428Dlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~Sle4428Dlg() override;

 private:
  struct Range {
    uint16_t address = 0;
    uint16_t length = 0;
  };
  std::optional<Range> rangeInput(const QString &addressMessage, const QString &lengthMessage,
                                  OperationResult::Log log = OperationResult::Log::Replace);
  std::optional<QByteArray> writeData(uint16_t length, bool protection);

  void readData();
  void writeDataToCard();
  void readProtection();
  void writeProtection();

  std::unique_ptr<Ui::Sle4428Dlg> ui_;
};

}  // namespace vexa::demo
