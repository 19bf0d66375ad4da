// SLE4442 card dialog (template 151): type check, security code, error
// counter, data and protection memory. The card buttons work only after a
// type check has found an SLE4442 card.
#pragma once
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "DeviceWorker.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace Ui {
class Sle4442Dlg;
}

namespace vexa::demo {

class Sle4442Dlg : public QDialog {
  Q_OBJECT
 public:
  Sle4442Dlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~Sle4442Dlg() override;

 private:
  struct Outcome {
    Outcome(QString m, QWidget *f = nullptr, QString t = {}, std::optional<bool> found = {})
        : message(std::move(m)), field(f), text(std::move(t)), cardFound(found) {}
    QString message;
    QWidget *field = nullptr;  // shows `text`, when set
    QString text;
    std::optional<bool> cardFound;  // a type check's verdict
  };
  void run(std::function<Outcome()> job);
  void inputError(const QString &message, QWidget *field, bool select);
  void enableCardButtons(bool enable);
  void dataLengthChanged();
  void limitWriteField();

  std::optional<QByteArray> codeInput(QLineEdit *field, const QString &emptyMessage,
                                      const QString &lengthMessage, const QString &illegalMessage);
  std::optional<uint16_t> lengthInput(const QString &message);
  // The write field checked against `length`, in the dialog's order.
  std::optional<QByteArray> writeData(uint16_t length, bool protection);

  void checkType();
  void verifyCode();
  void changeCode();
  void readErrorCount();
  void readData();
  void writeDataToCard();
  void readProtection();
  void writeProtection();

  std::unique_ptr<Ui::Sle4442Dlg> ui_;
  vexa::gui::DeviceWorker &worker_;
  const int32_t handle_;
  int writeLimit_ = 0;  // characters of 1025; 0 for no limit
  bool cardFound_ = false;
};

}  // namespace vexa::demo
