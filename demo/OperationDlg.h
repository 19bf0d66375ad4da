// The base of the Demo's dialogs: reader work goes to the device worker and
// its result comes back as an OperationResult; the buttons that start reader
// work are off while the worker is busy; input errors go to the info box (or
// a message box, where the dialog shows them so) and put the focus on their
// field.
#pragma once
#include <QDialog>
#include <cstdint>
#include <functional>
#include <vector>

#include "DeviceWorker.h"
#include "OperationResult.h"

class QPlainTextEdit;
class QPushButton;

namespace vexa::gui {
class MessageBoxes;
}

namespace vexa::demo {

class OperationDlg : public QDialog {
  Q_OBJECT
 protected:
  // After an input error: the focus on the field, or the focus and its text selected.
  enum class Mark { Focus, Select };
  struct Wiring {
    QPlainTextEdit *infoBox;
    std::vector<QPushButton *> operations;  // off while the worker is busy
    QPushButton *clearInfo = nullptr;
    vexa::gui::MessageBoxes *inputErrorBoxes = nullptr;  // input errors in a message box
  };

  OperationDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent);
  // Called once the form is set up.
  void wire(Wiring wiring);

  void run(std::function<OperationResult()> job);
  // A job whose result carries more than the fields and the message.
  template <typename Result>
  void run(std::function<Result()> job, std::function<void(Result)> done) {
    worker_.post<Result>(this, std::move(job), std::move(done));
  }
  void showResult(const OperationResult &result);
  void inputError(const QString &message, QWidget *field, Mark mark = Mark::Focus,
                  OperationResult::Log log = OperationResult::Log::Replace);

  virtual void setBusy(bool busy);

  vexa::gui::DeviceWorker &worker() const { return worker_; }
  int32_t handle() const { return handle_; }
  void setHandle(int32_t handle) { handle_ = handle; }
  QPlainTextEdit *infoBox() const { return wiring_.infoBox; }

 private:
  vexa::gui::DeviceWorker &worker_;
  int32_t handle_;
  Wiring wiring_{};
};

}  // namespace vexa::demo
