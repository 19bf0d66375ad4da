// Reader display dialog (template 165): one line of text at a row and
// column of the reader's display, and clearing it.
#pragma once
#include <cstdint>
#include <memory>

#include "MessageBoxes.h"
#include "OperationDlg.h"

namespace Ui {
class LcdDlg;
}

namespace vexa::demo {

class LcdDlg : public OperationDlg {
  Q_OBJECT
 public:
  LcdDlg(vexa::gui::MessageBoxes &boxes, vexa::gui::DeviceWorker &worker, int32_t handle,
         QWidget *parent = nullptr);
  ~LcdDlg() override;

 private:
  // Copies the fields into the members; a field that is not an unsigned
  // number is reported and its member keeps its value.
  void takeFields();
  // Draws the line as the display would show it, and what refresh would refuse.
  void updatePreview();
  void refresh();
  void clearDisplay();

  std::unique_ptr<Ui::LcdDlg> ui_;
  vexa::gui::MessageBoxes &boxes_;
  uint32_t row_ = 0;
  uint32_t column_ = 0;
  QString text_ = QStringLiteral("请输入密码:");
};

}  // namespace vexa::demo
