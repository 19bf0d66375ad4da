// Contactless CPU card dialog (template 132): activate the card, exchange
// commands with it, close it. Every successful call shows how long it took.
#pragma once
#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DeviceWorker.h"

namespace Ui {
class RfCpuCardDlg;
}

namespace vexa::demo {

class RfCpuCardDlg : public QDialog {
  Q_OBJECT
 public:
  RfCpuCardDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~RfCpuCardDlg() override;

 private:
  struct Outcome {
    QString message;
    std::optional<int64_t> elapsedMs;  // set on success
    std::optional<QString> reply;      // 1073's new text, when it changes
    std::optional<QString> uid;
  };
  void run(std::function<Outcome()> job);
  void inputError(const QString &message, bool select);

  void activate();
  void sendCommand();
  void closeCard();
  void setBusy(bool busy);

  std::unique_ptr<Ui::RfCpuCardDlg> ui_;
  vexa::gui::DeviceWorker &worker_;
  const int32_t handle_;
};

}  // namespace vexa::demo
