// PIN pad dialog (template 156): PIN entry in clear and encrypted, the
// pad's time-out and PIN length, main and work keys; and a data panel that
// encrypts and decrypts with DES or triple DES in the library alone.
// PinPadDlg drives the separate PIN pad, InnerPinPadDlg the reader's own
// keypad (the main dialog picks the kind in the library before opening);
// they send the same calls and differ in one message.
#pragma once
#include <QDialog>
#include <QLineEdit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DeviceWorker.h"

namespace Ui {
class PinPadDlg;
}

namespace vexa::demo {

class PinPadDlg : public QDialog {
  Q_OBJECT
 public:
  PinPadDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~PinPadDlg() override;

 protected:
  // The message for an empty key when decrypting data.
  virtual QString emptyDecryptKeyMessage() const { return QStringLiteral("密钥不能为空!\r\n"); }

 private:
  struct Outcome {
    QString message;             // in front of the box
    QLineEdit *field = nullptr;  // shows `text`, when set
    QString text;
  };
  void run(std::function<Outcome()> job);
  void inputError(const QString &message, QLineEdit *field, bool select = false);
  // A key text for the pad: white space removed, 8 or 16 bytes by algorithm.
  std::optional<QByteArray> keyText(QLineEdit *field, const QString &emptyMessage, const QString &desLength,
                                    const QString &tripleDesLength, bool adjustLimit);

  void algorithmChanged(int algorithm);
  void setTimeout();
  void setPinLength();
  void downloadMainKey();
  void updateWorkKey();
  void activateKey();
  void getPin();
  void getEncryptedPin();
  void cipher(bool encrypt);
  void setBusy(bool busy);

  std::unique_ptr<Ui::PinPadDlg> ui_;
  vexa::gui::DeviceWorker &worker_;
  const int32_t handle_;
};

class InnerPinPadDlg : public PinPadDlg {
  Q_OBJECT
 public:
  using PinPadDlg::PinPadDlg;

 protected:
  QString emptyDecryptKeyMessage() const override { return QStringLiteral("密钥不能为空\r\n"); }
};

}  // namespace vexa::demo
