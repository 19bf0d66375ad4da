// PIN pad dialog (template 156): PIN entry in clear and encrypted, the
// pad's time-out and PIN length, main and work keys; and a data panel that
// encrypts and decrypts with DES or triple DES in the library alone.
// PinPadDlg drives the separate PIN pad, InnerPinPadDlg the reader's own
// keypad (the main dialog picks the kind in the library before opening);
// they send the same calls and differ in one message. The data panel needs
// no reader, so it works while a PIN entry waits on the pad.
#pragma once
#include <QLineEdit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "OperationDlg.h"

namespace Ui {
class PinPadDlg;
}

namespace vexa::demo {

class PinPadDlg : public OperationDlg {
  Q_OBJECT
 public:
  PinPadDlg(vexa::gui::DeviceWorker &worker, int32_t handle, QWidget *parent = nullptr);
  ~PinPadDlg() override;

  // A PIN entry has been started and its answer has not come back yet.
  bool pinEntryRunning() const { return pinEntries_ > 0; }

 protected:
  // The message for an empty key when decrypting data.
  virtual QString emptyDecryptKeyMessage() const { return QStringLiteral("密钥不能为空!\r\n"); }

 private:
  // A key text for the pad: white space removed, 8 or 16 bytes by algorithm.
  std::optional<QByteArray> keyText(QLineEdit *field, const QString &emptyMessage, const QString &desLength,
                                    const QString &tripleDesLength, bool adjustLimit);

  void algorithmChanged(int algorithm);
  void setTimeout();
  void setPinLength();
  void downloadMainKey();
  void updateWorkKey();
  void activateKey();
  // Runs a PIN entry, `entry`, whose text goes to `field`.
  void enterPin(std::function<int16_t(char *pin)> entry, QLineEdit *field);
  void getPin();
  void getEncryptedPin();
  void cipher(bool encrypt);

  std::unique_ptr<Ui::PinPadDlg> ui_;
  int pinEntries_ = 0;
};

class InnerPinPadDlg : public PinPadDlg {
  Q_OBJECT
 public:
  using PinPadDlg::PinPadDlg;

 protected:
  QString emptyDecryptKeyMessage() const override { return QStringLiteral("密钥不能为空\r\n"); }
};

}  // namespace vexa::demo
