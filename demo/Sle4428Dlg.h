// SLE4428 card dialog (template 157): type check, security code, data and
// protection bits of the 1024-byte memory. The card buttons work only after
// a type check has found an SLE4428 card.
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
class QWidget;

namespace Ui {
class Sle4428Dlg;
}

namespace vexa::demo {

class Sle4428Dlg : public QDialog {
  Q_OBJECT
 public:
  Sle4428Dlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~Sle4428Dlg() override;

 private:
  struct Outcome {
    Outcome(QString m, QWidget *f = nullptr, QString t = {}, std::optional<bool> found = {})
        : message(std::move(m)), field(f), text(std::move(t)), cardFound(found) {}
    QString message;
    QWidget *field = nullptr;  // shows `text`, when set
    QString text;
    std::optional<bool> cardFound;  // a type check's verdict
  };
  struct Range {
    uint16_t address = 0;
    uint16_t length = 0;
  };
  void run(std::function<Outcome()> job);
  // An input error: the message replaces the box, or goes on top of it.
  void inputError(const QString &message, QWidget *field, bool select, bool onTop = false);
  void enableCardButtons(bool enable);
  void dataLengthChanged();
  void limitWriteField();

  std::optional<QByteArray> codeInput(QLineEdit *field, const QString &emptyMessage,
                                      const QString &lengthMessage, const QString &illegalMessage);
  std::optional<Range> rangeInput(const QString &addressMessage, const QString &lengthMessage,
                                  bool onTop = false);
  std::optional<QByteArray> writeData(uint16_t length, bool protection);

  void checkType();
  void verifyCode();
  void changeCode();
  void readData();
  void writeDataToCard();
  void readProtection();
  void writeProtection();

  std::unique_ptr<Ui::Sle4428Dlg> ui_;
  vexa::gui::DeviceWorker &worker_;
  const int32_t handle_;
  int writeLimit_ = 0;  // characters of 1025; 0 for no limit
  bool cardFound_ = false;
};

}  // namespace vexa::demo
