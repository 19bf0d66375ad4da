// CPU and SAM card dialog (template 130): power-on reset, reset at a chosen
// baud rate, command exchange and power-off on the user seat or one of the
// four SAM seats. Every successful call shows how long it took.
#pragma once
#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DeviceWorker.h"

namespace Ui {
class CpuCardDlg;
}

namespace vexa::demo {

class CpuCardDlg : public QDialog {
  Q_OBJECT
 public:
  CpuCardDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~CpuCardDlg() override;

  // The rate a baud code stands for in the messages.
  static long baudRate(uint8_t code);

 private:
  struct Outcome {
    QString message;
    std::optional<int64_t> elapsedMs;  // set on success
    std::optional<QString> reply;      // 1043's new text, when it changes
  };
  void run(std::function<Outcome()> job);
  void inputError(const QString &message, bool select);

  void reset();
  void resetBaud();
  void sendCommand();
  void powerOff();
  void setBusy(bool busy);

  std::unique_ptr<Ui::CpuCardDlg> ui_;
  vexa::gui::DeviceWorker &worker_;
  const int32_t handle_;
};

}  // namespace vexa::demo
