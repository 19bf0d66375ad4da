// Reader EEPROM dialog (template 158): reads and writes the reader's own
// EEPROM, at most 200 bytes from the start of it.
#pragma once
#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DeviceWorker.h"

class QLineEdit;
class QWidget;

namespace Ui {
class EepromDlg;
}

namespace vexa::demo {

class EepromDlg : public QDialog {
  Q_OBJECT
 public:
  EepromDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~EepromDlg() override;

 private:
  struct Outcome {
    QString message;
    std::optional<QString> data;  // 1165's new text, when it changes
  };
  void run(std::function<Outcome()> job);
  void inputError(const QString &message, QWidget *field, bool select);

  void readEeprom();
  void writeEeprom();
  void setBusy(bool busy);

  std::unique_ptr<Ui::EepromDlg> ui_;
  vexa::gui::DeviceWorker &worker_;
  const int32_t handle_;
};

}  // namespace vexa::demo
