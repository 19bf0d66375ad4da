// The Demo's main dialog (template 102): connects to the reader, runs the
// reader's own commands and opens the operation dialogs. It owns the
// program's one device handle; operation dialogs get a copy.
#pragma once
#include <QButtonGroup>
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DeviceWorker.h"
#include "MessageBoxes.h"

namespace Ui {
class DemoDlg;
}

namespace vexa::demo {

class DemoDlg : public QDialog {
  Q_OBJECT
 public:
  DemoDlg(vexa::gui::MessageBoxes &boxes, vexa::gui::DeviceWorker &worker, QWidget *parent = nullptr);
  ~DemoDlg() override;

  int32_t deviceHandle() const { return handle_; }

  // Library argument for a port list entry: "USB" -1, "COM1" 0 ... "COM10" 9.
  static int32_t portArgument(int portIndex) { return portIndex - 1; }

 private:
  // The outcome of one device operation, applied on the GUI thread.
  struct Outcome {
    QString message;  // put in front of the log
    std::optional<int32_t> handle;
    std::optional<QString> version, serial;
    std::optional<int> connectBaudIndex;
  };
  // Runs `job` on the worker and applies its outcome: the message in front
  // of the log as it stands then, the fields and the handle.
  void runDeviceOperation(std::function<Outcome()> job);

  void connectReader();
  void disconnectReader();
  void changeBaud();
  void setLed();
  void beep();
  void cardState();
  void enterOperation();
  void showAbout();

  // Operation dialogs, each shown modally with the current handle.
  void openM1CardDlg();
  void openM1TestDlg();
  // An operation dialog that needs only the worker and a copy of the handle.
  template <typename Dlg>
  void openDialog() {
    Dlg dlg(worker_, handle_, this);
    dlg.exec();
  }
  void openPinPadDlg(bool innerKeypad);

  void setBusy(bool busy);

  std::unique_ptr<Ui::DemoDlg> ui_;
  vexa::gui::MessageBoxes &boxes_;
  vexa::gui::DeviceWorker &worker_;
  QButtonGroup choices_;
  int32_t handle_ = 0;
};

}  // namespace vexa::demo
