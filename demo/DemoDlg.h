// The Demo's main dialog (template 102): connects to the reader, runs the
// reader's own commands and opens the operation dialogs. It owns the
// program's one device handle; operation dialogs get a copy.
#pragma once
#include <QButtonGroup>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "MessageBoxes.h"
#include "OperationDlg.h"

namespace Ui {
class DemoDlg;
}

namespace vexa::demo {

class DemoDlg : public OperationDlg {
  Q_OBJECT
 public:
  DemoDlg(vexa::gui::MessageBoxes &boxes, vexa::gui::DeviceWorker &worker, QWidget *parent = nullptr);
  ~DemoDlg() override;

  int32_t deviceHandle() const { return handle(); }

  // Library argument for a port list entry: "USB" -1, "COM1" 0 ... "COM10" 9.
  static int32_t portArgument(int portIndex) { return portIndex - 1; }

 private:
  // A connection made, ended or moved to another rate: what it shows, and
  // the handle and connect rate the dialog keeps from then on.
  struct Connection {
    OperationResult shown{};
    std::optional<int32_t> handle{};
    std::optional<int> connectBaudIndex{};
  };
  void runConnection(std::function<Connection()> job);
  // The card choices as one exclusive set, and the fields' first values.
  void setUpFields();

  void connectReader();
  void disconnectReader();
  void changeBaud();
  void setLed();
  void beep();
  void cardState();
  void enterOperation();
  void showAbout();

  // Operation dialogs, each shown modally with a copy of the current handle.
  // One that needs only the worker and the handle:
  template <typename Dlg>
  void openDialog() {
    Dlg dlg(worker(), handle(), this);
    dlg.exec();
  }
  void openPinPadDlg(bool innerKeypad);
  // A PIN pad dialog closed during a PIN entry: the reader is not free
  // until the pad's time-out ends the entry, and the log says so.
  void awaitPinEntry();
  void openAt88sc102Dlg();

  std::unique_ptr<Ui::DemoDlg> ui_;
  vexa::gui::MessageBoxes &boxes_;
  QButtonGroup choices_;
};

}  // namespace vexa::demo
